# One large score's baselines spread over future workers (multisession, on
# this machine): stability_score() at n = 10^6, K = 8, B = 400 on 1 and on 4
# workers, against the same call in this session on one thread; each result
# checked identical to the one-session score. Target: 4 workers at least 3
# times as fast as 1. Wall-clock, fastest of `times`.
#
#   R_LIBS=build/Rlib Rscript bench/score_over_workers.R [n] [baselines] [times]
#   (also in make bench)
suppressPackageStartupMessages(library(perturbix))
args <- commandArgs(trailingOnly = TRUE)
n <- if (length(args) >= 1L) as.numeric(args[[1]]) else 1e6
baselines <- if (length(args) >= 2L) as.integer(args[[2]]) else 400L
times <- if (length(args) >= 3L) as.integer(args[[3]]) else 2L
for (p in c("future", "future.apply")) {
  if (!requireNamespace(p, quietly = TRUE)) {
    cat(sprintf("score_over_workers: %s is not installed; skipping\n", p))
    quit(status = 0)
  }
}
set.seed(1)
k <- 8L
d <- matrix(runif(n * k, 0.5, 4), ncol = k)
labels <- max.col(-d)
score <- function(parallel) {
  stability_score(d, labels, baselines = baselines, seed = 1, threads = 1,
                  parallel = parallel)
}
fastest <- function(f) {
  out <- NULL
  t <- min(vapply(seq_len(times), function(i) {
    system.time(out <<- f())[["elapsed"]]
  }, 1))
  list(time = t, result = out)
}
here <- fastest(function() score(NULL))
cat(sprintf("stability_score(), n = %g, K = %d, B = %d, over future workers\n",
            n, k, baselines))
cat(sprintf("%-34s %10s %12s %10s\n", "", "seconds", "identical", "vs 1 worker"))
cat(sprintf("%-34s %10.2f %12s %10s\n", "this session, 1 thread", here$time, "-", "-"))
one <- NULL
for (w in c(1L, 4L)) {
  future::plan(future::multisession, workers = w)
  # A first call starts the workers and loads the package on them.
  invisible(suppressWarnings(stability_score(d[1:10, ], labels[1:10],
                                             baselines = w, seed = 1,
                                             parallel = "future")))
  run <- fastest(function() score("future"))
  if (is.null(one)) one <- run$time
  cat(sprintf("%-34s %10.2f %12s %10.2f\n",
              sprintf("plan(multisession, workers = %d)", w), run$time,
              identical(run$result, here$result), one / run$time))
  future::plan(future::sequential)
}
cat("target: 4 workers at least 3 times as fast as 1\n")
