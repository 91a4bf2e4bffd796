# Calls an entry point of the installed package by its plain name.
entry <- function(name, ...) .Call(name, ..., PACKAGE = "perturbix")

# Row-major point-cluster matrix (the library's layout) from an R matrix with
# points as rows, and back.
to_rows <- function(m) as.double(t(m))
from_rows <- function(v, n, k) matrix(v, nrow = n, ncol = k, byrow = TRUE)

# Reference stability kernel in R, written from the definition (one row).
ref_stability_row <- function(x, beta) {
  k <- length(x)
  x[x < 0] <- 0
  m <- x[1]
  for (j in seq_len(k)[-1]) if (!is.na(x[j]) && !is.na(m) && x[j] < m) m <- x[j]
  if (!is.na(m) && m == 0) {
    z <- sum(x == 0, na.rm = TRUE)
    return(ifelse(!is.na(x) & x == 0, 1 / z, 0))
  }
  lambda <- max(exp(beta) - 1, 0)
  a <- x / (m + 1e-32)
  o <- order(a)
  a <- a[o]
  S <- cumsum(1 / a)
  E <- numeric(k); E[1] <- 1
  for (kk in seq_len(k - 1)) {
    t <- kk - a[kk + 1] * S[kk]
    if (t > 0) t <- 0
    E[kk + 1] <- exp(t * lambda)
  }
  Tt <- numeric(k)
  for (kk in rev(seq_len(k - 1))) {
    Tt[kk] <- E[kk + 1] / ((a[kk + 1] * S[kk] + 1) * S[kk]) + Tt[kk + 1]
  }
  out <- numeric(k)
  out[o] <- (E / S - Tt) / a
  out
}

# A small clustering problem: n points, K clusters, distances row-major.
make_problem <- function(n = 30L, k = 3L, seed = 1) {
  set.seed(seed)
  labels <- rep_len(seq_len(k), n)
  d <- matrix(runif(n * k, 0.1, 3), n, k)
  d[cbind(seq_len(n), labels)] <- d[cbind(seq_len(n), labels)] * 0.3
  list(n = as.integer(n), k = as.integer(k), labels = as.integer(labels),
       d = d, rows = to_rows(d))
}

scores_call <- function(p, seed = 1L, b = 5L, beta = 1, permute = TRUE,
                        by_column = TRUE) {
  out <- list(scores = double(b), cluster = double(p$k * p$k),
              stability = double(p$n * p$k))
  res <- entry("_calculateScores", out$scores, out$cluster, out$stability,
               p$rows, p$labels, p$n, p$k, as.integer(seed), as.integer(b),
               as.double(beta), permute, by_column)
  c(out, list(result = res))
}

# Runs `setup` and then `body` (lines of R code) in a fresh Rscript whose
# address space is capped a little above what `setup` left in use, so that
# a call's own buffers cannot be allocated. Returns the child's output lines.
# Skips where the cap cannot work: no prlimit, or under AddressSanitizer,
# which reserves far more address space than any cap would allow.
run_with_memory_cap <- function(setup, body) {
  skip_on_os("windows")
  skip_if(nzchar(Sys.getenv("PERTURBIX_SANITIZE")),
          "an address-space cap cannot work under ASan")
  skip_if(Sys.which("prlimit") == "", "prlimit is not available")
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(c(
    sprintf(".libPaths(c(%s, .libPaths()))", deparse(.libPaths()[1])),
    "library(perturbix)",
    setup,
    "invisible(gc())",
    "vm <- as.numeric(sub('[^0-9]*([0-9]+).*', '\\\\1', grep('^VmSize', readLines('/proc/self/status'), value = TRUE))) * 1024",
    "system(sprintf('prlimit --pid %d --as=%.0f:', Sys.getpid(), vm + 64 * 2^20))",
    body
  ), script)
  system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", script),
          stdout = TRUE, stderr = TRUE)
}
