# Ctrl-C latency: a child R starts a long call, is sent SIGINT, and reports
# when the interrupt reached its handler; the latency is the time from the
# signal to the handler (target: at most 0.25 s). stability_score() at
# n = 10^6, K = 20, B = 60, on one thread and on the default number;
# cluster_distances() on a dist of n = 20000 points
# and sort_stability() on a 10^7-by-8 stability matrix, each called over and
# over (a call may end before the signal), the signal landing at a random
# moment.
#
#   R_LIBS=build/Rlib Rscript bench/interrupt_latency.R   (also in make bench)
lib <- .libPaths()[1]

child <- function(setup, call, delay) {
  dir <- tempfile("latency")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  script <- file.path(dir, "child.R")
  started <- file.path(dir, "started")
  report <- file.path(dir, "report")
  writeLines(c(
    sprintf(".libPaths(c(%s, .libPaths()))", deparse(lib)),
    "suppressPackageStartupMessages(library(perturbix))",
    setup,
    sprintf("file.create(%s)", deparse(started)),
    sprintf(paste0("got <- tryCatch({ %s; NA_real_ }, interrupt = function(e) ",
                   "as.numeric(Sys.time()))"), call),
    sprintf("writeLines(format(got, digits = 17), %s)", deparse(report))
  ), script)
  pid_file <- file.path(dir, "pid")
  system(sprintf("%s --vanilla %s >/dev/null 2>&1 & echo $! > %s",
                 shQuote(file.path(R.home("bin"), "Rscript")), shQuote(script),
                 shQuote(pid_file)))
  pid <- as.integer(readLines(pid_file))
  while (!file.exists(started)) Sys.sleep(0.02)
  Sys.sleep(delay)
  sent <- as.numeric(Sys.time())
  tools::pskill(pid, tools::SIGINT)
  waited <- 0
  while (!file.exists(report) || length(readLines(report)) == 0) {
    Sys.sleep(0.01)
    waited <- waited + 0.01
    if (waited > 300) break
  }
  as.numeric(readLines(report)) - sent
}

score_setup <- c("set.seed(1)", "n <- 1e6; k <- 20",
                 "d <- matrix(runif(n * k), n, k)",
                 "labels <- sample.int(k, n, TRUE)")
dist_setup <- c("set.seed(1)", "n <- 20000",
                "dd <- structure(runif(n * (n - 1) / 2), Size = n, class = 'dist')",
                "labels <- sample.int(5, n, TRUE)")
sort_setup <- c("set.seed(1)", "n <- 1e7; k <- 8",
                "s <- matrix(runif(n * k), n, k)",
                "labels <- sample.int(k, n, TRUE)")
cases <- list(
  list("stability_score(), n = 10^6, K = 20, B = 60, 1 thread", score_setup,
       "repeat stability_score(d, labels, baselines = 60, threads = 1)"),
  list("stability_score(), n = 10^6, K = 20, B = 60, default threads", score_setup,
       "repeat stability_score(d, labels, baselines = 60)"),
  list("cluster_distances(), n = 20000, 1 thread", dist_setup,
       "repeat cluster_distances(dd, labels, threads = 1)"),
  list("cluster_distances(), n = 20000, medoid, default threads", dist_setup,
       "repeat cluster_distances(dd, labels, 'medoid')"),
  list("sort_stability(), n = 10^7, K = 8", sort_setup,
       "repeat sort_stability(s, labels)"))
set.seed(2)
cat("Ctrl-C latency (signal to handler), three signals each, at 1 to 4 s:\n")
for (case in cases) {
  lat <- vapply(1:3, function(i) child(case[[2]], case[[3]], runif(1, 1, 4)),
                numeric(1))
  cat(sprintf("  %-58s worst %.3f s (target <= 0.25)%s\n", case[[1]], max(lat),
              if (max(lat) <= 0.25) "" else "  MISSED"))
}
