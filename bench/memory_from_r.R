# The R functions' peak memory and time as users meet them, all checks
# included, at n = 10^6, K = 8 on one thread: the rise of the process's peak
# resident memory over the live input (Linux: VmHWM, reset before each call
# through /proc/self/clear_refs), in units of the n-by-K input; the target
# is at most 1 plus the output (plus the copy stability_score() holds on
# several threads under permute_by_column). Then the time of the sorted heatmap of a
# million points on a PNG device.
#
#   R_LIBS=build/Rlib Rscript bench/memory_from_r.R   (also in make bench)
suppressPackageStartupMessages(library(perturbix))
status <- "/proc/self/status"
if (!file.exists(status) || !file.exists("/proc/self/clear_refs")) {
  cat("memory_from_r: needs Linux's /proc/self; skipping\n")
  quit(status = 0)
}
kb <- function(key) {
  line <- grep(paste0("^", key, ":"), readLines(status), value = TRUE)
  as.numeric(sub("[^0-9]*([0-9]+).*", "\\1", line))
}
rise <- function(f) {
  gc(); gc()
  base <- kb("VmRSS")
  cat("5", file = "/proc/self/clear_refs")
  f()
  (kb("VmHWM") - base) * 1024
}
n <- 1e6
k <- 8
set.seed(1)
d <- matrix(runif(n * k), n)
labels <- max.col(-d)
s <- point_stability(d, threads = 1)
input <- 8 * n * k
cases <- list(
  list("point_stability()", 1, function() point_stability(d, threads = 1)),
  list("sort_stability()", 1, function() sort_stability(s, labels, threads = 1)),
  list("stability_score(), permute_by_column", 1, function()
    stability_score(d, labels, baselines = 5, seed = 1, threads = 1)),
  list("stability_score(), resample_all", 1, function()
    stability_score(d, labels, baselines = 5, seed = 1, threads = 1,
                    scheme = "resample_all")),
  # (its output and a second copy, in which the next baseline's columns
  # are shuffled while the kernel of the one before runs)
  list("stability_score(), permute_by_column, 4 threads", 2, function()
    stability_score(d, labels, baselines = 5, seed = 1, threads = 4)),
  list("stability_score(), permute_all, 4 threads", 1, function()
    stability_score(d, labels, baselines = 5, seed = 1, threads = 4,
                    scheme = "permute_all")))
cat(sprintf("%-50s %10s %8s\n", "peak rise over the input, n = 10^6, K = 8",
            "x input", "target"))
for (case in cases) {
  cat(sprintf("%-50s %10.2f %8s\n", case[[1]], rise(case[[3]]) / input,
              sprintf("<= %g", 1 + case[[2]])))
}
score <- stability_score(d, labels, baselines = 1, seed = 1, threads = 1)
png(tempfile(fileext = ".png"), width = 900, height = 560)
t <- min(vapply(1:3, function(i) system.time(plot(score))[["elapsed"]], 1))
invisible(dev.off())
cat(sprintf("plot() of the sorted heatmap of 10^6 points: %.2f s (fastest of 3)\n", t))
