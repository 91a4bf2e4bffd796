# stability_scan() as users call it on a larger data set: 20,000 points in
# two dimensions (two Gaussian clusters), k-means at K = 1..8 against its
# reference sets (20, more where the choice is close), on one thread and
# with its default use of the machine
# (its tasks perturbix_threads() at a time in forked processes), with the
# speed-up; the two scans must agree.
#
#   R_LIBS=build/Rlib Rscript bench/scan_from_r.R   (also in make bench)
suppressPackageStartupMessages(library(perturbix))
set.seed(1)
x <- rbind(matrix(rnorm(10000 * 2), ncol = 2),
           matrix(rnorm(10000 * 2, 6), ncol = 2))
scan_with <- function(threads) {
  suppressWarnings(stability_scan(x, seed = 1, verbose = FALSE, threads = threads))
}
one <- system.time(serial <- scan_with(1))[["elapsed"]]
t <- perturbix_threads()
many <- system.time(spread <- scan_with(t))[["elapsed"]]
cat(sprintf(paste0("stability_scan(), 20,000 points, K = 1..8: %.1f s on one thread, ",
                   "%.1f s with threads = %d (%.1f times faster); K = %d, same result: %s\n"),
            one, many, t, one / many, attr(serial, "best"), identical(serial, spread)))
