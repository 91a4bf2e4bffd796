# The R functions on T threads against one thread, with all their checks:
# stability_score() at n = 10^5, K = 8, B = 100 (target: a speed-up of at
# least 0.6 T) and at n = 10^6, K = 8, B = 20 (its baselines together over
# the threads, the next shuffled in a second copy while the kernel of the
# one before runs; under permute_all each baseline's exchanges run in
# order on one thread, in one copy), point_stability() at n = 10^6,
# K = 8 and cluster_distances() at n = 14,200 (10^8 pairs) and
# 2 x 10^4, K = 5, both methods (no target: the distances are bound by
# memory bandwidth; a call takes one thread per 2.5 x 10^7 pairs, the
# medoids per 1.25 x 10^7), then cluster_distances() on the default
# threads (perturbix_threads()) against one. Wall-clock, fastest of three;
# run it when the machine is quiet.
#
#   R_LIBS=build/Rlib Rscript bench/threads_from_r.R   (also in make bench)
#   R_LIBS=build/Rlib Rscript bench/threads_from_r.R distances   (those only)
suppressPackageStartupMessages(library(perturbix))
timed <- function(f, times = 3) {
  vapply(seq_len(times), function(i) system.time(f())[["elapsed"]], 1)
}
set.seed(1)
score_d <- matrix(runif(1e5 * 8, 0.5, 4), ncol = 8)
score_labels <- sample.int(8, 1e5, TRUE)
kernel_d <- matrix(runif(1e6 * 8, 0.5, 4), ncol = 8)
kernel_labels <- max.col(-kernel_d)
x <- matrix(rnorm(4e4), ncol = 2)
dd <- dist(x)
dist_labels <- sample.int(5, 2e4, TRUE)
x_1e8 <- matrix(rnorm(2 * 14200), ncol = 2)
dd_1e8 <- dist(x_1e8)
labels_1e8 <- sample.int(5, 14200, TRUE)
distance_cases <- list(
  list("cluster_distances(), n = 14,200, K = 5", FALSE, function(t)
    cluster_distances(dd_1e8, labels_1e8, threads = t)),
  list("  the same, method = \"medoid\"", FALSE, function(t)
    cluster_distances(dd_1e8, labels_1e8, "medoid", threads = t)),
  list("cluster_distances(), n = 2 x 10^4, K = 5", FALSE, function(t)
    cluster_distances(dd, dist_labels, threads = t)),
  list("  the same, method = \"medoid\"", FALSE, function(t)
    cluster_distances(dd, dist_labels, "medoid", threads = t)))
only_distances <- identical(commandArgs(TRUE), "distances")
cases <- list(
  list("stability_score(), n = 10^5, K = 8, B = 100", TRUE, function(t)
    stability_score(score_d, score_labels, seed = 1, threads = t)),
  list("stability_score(), n = 10^6, K = 8, B = 20", FALSE, function(t)
    stability_score(kernel_d, kernel_labels, baselines = 20, seed = 1,
                    threads = t)),
  list("  the same, scheme = \"permute_all\"", FALSE, function(t)
    stability_score(kernel_d, kernel_labels, baselines = 20, seed = 1,
                    scheme = "permute_all", threads = t)),
  list("point_stability(), n = 10^6, K = 8", FALSE, function(t)
    point_stability(kernel_d, threads = t)))
cases <- c(if (!only_distances) cases, distance_cases)
cat("speed-up over 1 thread: fastest against fastest [smallest, largest",
    "ratio of the i-th runs]\n")
cat(sprintf("%-46s %18s %18s %18s %8s\n", "", "T = 2", "T = 4",
            "T = 8", "target"))
for (case in cases) {
  one <- timed(function() case[[3]](1))
  many <- lapply(c(2, 4, 8), function(t) timed(function() case[[3]](t)))
  up <- vapply(many, function(m) min(one) / min(m), 1)
  cells <- vapply(many, function(m) {
    r <- one / m
    sprintf("%5.2f [%4.2f, %4.2f]", min(one) / min(m), min(r), max(r))
  }, "")
  met <- !case[[2]] || all(up >= 0.6 * c(2, 4, 8))
  cat(sprintf("%-46s %18s %18s %18s %8s%s\n", case[[1]], cells[1], cells[2],
              cells[3], if (case[[2]]) ">= 0.6 T" else "-",
              if (met) "" else "  MISSED"))
}

default <- perturbix_threads()
cat(sprintf("\ncluster_distances() on the default %d threads against one:",
            default), "time ratio, fastest against fastest [smallest,",
    "largest ratio of the i-th runs]\n")
for (case in distance_cases) {
  one <- timed(function() case[[3]](1))
  many <- timed(function() case[[3]](default))
  r <- many / one
  cat(sprintf("%-46s %7.1f ms %7.1f ms  %5.2f [%4.2f, %4.2f]\n", case[[1]],
              1e3 * min(one), 1e3 * min(many), min(many) / min(one), min(r),
              max(r)))
}
