# The cost of choosing K: the calibrated stability_scan() against
# fpc::prediction.strength (M = 20) and cluster::clusGap (B = 50), with the
# same k-means (20 starts, at most 100 iterations) and K from 1..8, on three
# Gaussian clusters in two dimensions at n = 500 and n = 5,000. Each ratio
# is the median over `runs` alternating runs in this process: the scan on
# one core, and the scan with its default use of the machine (its tasks in
# forked processes), over the peer on one core. Run by `make bench-k`.
#
#   R_LIBS=build/Rlib Rscript bench/scan_cost.R [runs] [sizes] [clusgap]
#
# `sizes` is a comma-separated list of n (default 500,5000); `clusgap` 0
# leaves clusGap out (a minute or more at n = 5,000).

suppressMessages(library(perturbix))
for (p in c("cluster", "fpc")) {
  if (!requireNamespace(p, quietly = TRUE)) {
    cat(sprintf("scan cost: %s is not installed; skipping\n", p))
    quit(status = 0)
  }
}
args <- commandArgs(trailingOnly = TRUE)
runs <- if (length(args) >= 1L) as.integer(args[[1]]) else 3L
sizes <- if (length(args) >= 2L) as.integer(strsplit(args[[2]], ",")[[1]]) else
  c(500L, 5000L)
with_gap <- length(args) < 3L || args[[3]] != "0"

kmax <- 8L
nstart <- 20L
km <- function(x, k) stats::kmeans(x, k, nstart = nstart, iter.max = 100L)

three_clusters <- function(n) {
  g <- rep(1:3, length.out = n)
  centres <- rbind(c(0, 0), c(0, 5), c(5, -3))
  centres[g, ] + matrix(stats::rnorm(2 * n), n)
}

elapsed <- function(expr) system.time(expr)[["elapsed"]]

cost_at <- function(n) {
  set.seed(n)
  x <- three_clusters(n)
  # Quietly: k-means on the structureless reference sets warns at some K.
  scan <- function(threads, reference = "pca") {
    suppressWarnings(stability_scan(x, k = 1:kmax, seed = 1, verbose = FALSE,
                                    nstart = nstart, iter.max = 100L,
                                    threads = threads, reference = reference))
  }
  times <- replicate(runs, c(
    scan = elapsed(scan(1)),
    box = elapsed(scan(1, "box")),
    default = elapsed(scan(perturbix_threads())),
    ps = elapsed(suppressWarnings(fpc::prediction.strength(
      x, Gmin = 2, Gmax = kmax, M = 20, clustermethod = fpc::kmeansCBI,
      runs = nstart, cutoff = 0.8)))))
  # clusGap once: at n = 5,000 it takes a minute or more.
  gap <- if (with_gap) {
    elapsed(suppressWarnings(cluster::clusGap(x, km, K.max = kmax, B = 50,
                                              verbose = FALSE)))
  } else NA_real_
  med <- function(v) stats::median(v)
  cat(sprintf(paste0(
    "n = %5d: scan on one core / prediction.strength = %.2f, ",
    "with default threads (%d) = %.2f; scan on one core / clusGap(B = 50) = %.2f ",
    "(medians of %d: scan %.2f s, default threads %.2f s, ",
    "prediction.strength %.2f s; clusGap once, %.2f s)\n",
    "           with reference = \"box\" (20 reference sets over the ",
    "columns' ranges), on one core / prediction.strength = %.2f\n"),
    n, med(times["scan", ] / times["ps", ]), perturbix_threads(),
    med(times["default", ] / times["ps", ]), med(times["scan", ]) / gap,
    runs, med(times["scan", ]), med(times["default", ]), med(times["ps", ]),
    gap, med(times["box", ] / times["ps", ])))
}

cat(sprintf(paste0("Cost of choosing K in 1..%d (k-means, %d starts; the scan with ",
                   "100 baselines and its default reference sets):\n"),
            kmax, nstart))
for (n in sizes) cost_at(n)
