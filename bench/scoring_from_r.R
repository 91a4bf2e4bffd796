# stability_score() as users call it, all checks included, against its
# floor: the 21 kernel calls it makes (one on the real distances, one per
# baseline), each timed as point_stability() on the same matrix. K = 8,
# B = 20 baselines, one thread, at n = 10^5 and 10^6, under each scheme:
# the median ratio of 5 alternating runs in this process; and at n = 10^6
# under permute_by_column, 8 threads against one.
#
#   R_LIBS=build/Rlib Rscript bench/scoring_from_r.R   (also in make bench)
suppressPackageStartupMessages(library(perturbix))
k <- 8
schemes <- c("resample_all", "resample_by_column", "permute_all",
             "permute_by_column")
cat(sprintf("%-42s %8s %13s %8s\n", "stability_score(), K = 8, B = 20, 1 thread",
            "median", "range", "target"))
for (n in c(1e5, 1e6)) {
  set.seed(1)
  d <- matrix(runif(n * k, 0.5, 4), n)
  labels <- max.col(-d)
  floor_time <- function() system.time(
    for (i in 1:21) point_stability(d, threads = 1))[["elapsed"]]
  for (scheme in schemes) {
    score_time <- function() system.time(
      stability_score(d, labels, baselines = 20, seed = 1, scheme = scheme,
                      threads = 1))[["elapsed"]]
    ratios <- replicate(5, score_time() / floor_time())
    cat(sprintf("%-42s %8.2f %13s %8s\n",
                sprintf("n = 10^%d, %s", log10(n), scheme),
                stats::median(ratios),
                sprintf("%.2f..%.2f", min(ratios), max(ratios)), if (n == 1e6) "<= 1.6" else "<= 1.5"))
  }
}

# The same score at n = 10^6 under permute_by_column on 8 threads against
# one thread (its baselines one at a time over the threads, the next one's
# columns shuffled while this one's kernel runs): the time ratio, fastest
# against fastest of 3 alternating runs [smallest and largest ratio of the
# i-th runs]; target at most 1 / (0.8 T).
n <- 1e6
set.seed(1)
d <- matrix(runif(n * k, 0.5, 4), n)
labels <- max.col(-d)
on <- function(threads) system.time(
  stability_score(d, labels, baselines = 20, seed = 1,
                  scheme = "permute_by_column", threads = threads))[["elapsed"]]
times <- vapply(1:3, function(i) c(one = on(1), eight = on(8)), c(0, 0))
ratios <- times[2, ] / times[1, ]
cat(sprintf("%-42s %8.3f %13s %8s\n",
            "n = 10^6, permute_by_column, T = 8 / T = 1",
            min(times[2, ]) / min(times[1, ]),
            sprintf("%.3f..%.3f", min(ratios), max(ratios)), "<= 0.156"))
