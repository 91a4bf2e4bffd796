# The R functions on T threads against one thread, with all their checks:
# stability_score() at n = 10^5, K = 8, B = 100 (target: a speed-up of at
# least 0.6 T) and at n = 10^6, K = 8, B = 20 (its baselines one at a time
# over the threads, in one shuffled copy; under permute_all each baseline's
# exchanges run in order on one thread), point_stability() at n = 10^6,
# K = 8 and cluster_distances()
# at n = 2 x 10^4, K = 5, both methods (no target: the distances are bound
# by memory bandwidth; below 10^8 pairs a call runs on one thread). Wall-clock, fastest of three; run it when the machine is quiet.
#
#   R_LIBS=build/Rlib Rscript bench/threads_from_r.R   (also in make bench)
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
    point_stability(kernel_d, threads = t)),
  list("cluster_distances(), n = 2 x 10^4, K = 5", FALSE, function(t)
    cluster_distances(dd, dist_labels, threads = t)),
  list("  the same, method = \"medoid\"", FALSE, function(t)
    cluster_distances(dd, dist_labels, "medoid", threads = t)))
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
