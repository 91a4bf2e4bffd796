# Average-linkage distances against cluster::silhouette() (which computes the
# same per-cluster average distances) on the same dist and labels, timed in
# one R session: the entry points, cluster_distances() and silhouette_widths()
# as users call them, with every check, on one thread and on the default number; then the peak
# memory of the entry points and of cluster_distances() on a dist of
# n = 20000 points (1.6 GB).
#
#   make bench  (or: R_LIBS=build/Rlib Rscript bench/distances_vs_silhouette.R)
#
# Times are the fastest of several runs (at n = 20000, of three, all inside
# the peak-memory window); the figure that matters is the ratio, as the
# machine may be shared.
suppressPackageStartupMessages({
  library(perturbix)
  library(cluster)
})

fastest <- function(times, f) {
  t <- numeric(times)
  for (r in seq_len(times)) t[r] <- system.time(f())[["elapsed"]]
  structure(min(t), runs = t)
}
# The spread of a ratio of two such times: its smallest and largest value
# over the runs of each.
spread <- function(num, den) {
  sprintf("[%.1f, %.1f]", min(attr(num, "runs")) / max(attr(den, "runs")),
          max(attr(num, "runs")) / min(attr(den, "runs")))
}

# Resident memory of this process in MB, and its peak since the last reset.
status_mb <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"),
               value = TRUE)
  as.numeric(sub("[^0-9]*([0-9]+).*", "\\1", line)) / 1024
}
reset_peak <- function() {
  ok <- tryCatch({
    cat("5", file = "/proc/self/clear_refs")
    TRUE
  }, error = function(e) FALSE)
  ok && abs(status_mb("VmHWM") - status_mb("VmRSS")) < 1
}

al_call <- function(out, labels, n, k, d)
  .Call("_calculateAverageLinkageDistances", out, labels, n, k, d,
        PACKAGE = "perturbix")
rep_call <- function(out, labels, n, k, d)
  .Call("_calculateRepresentativeDistances", out, labels, n, k, d,
        PACKAGE = "perturbix")

# ---- speed against silhouette -------------------------------------------
set.seed(1)
n <- 10000L
k <- 5L
x <- matrix(rnorm(n * 2), n)
d <- dist(x)
labels <- sample(rep_len(seq_len(k), n))
out <- double(n * k)

t_al <- fastest(15, function() al_call(out, labels, n, k, d))
t_rep <- fastest(15, function() rep_call(double(n * k), labels, n, k, d))
t_sil <- fastest(3, function() cluster::silhouette(labels, d))
t_r1 <- fastest(15, function() cluster_distances(d, labels, threads = 1))
t_rt <- fastest(15, function() cluster_distances(d, labels))
t_w1 <- fastest(15, function() silhouette_widths(labels, d, threads = 1))
# From the data, as a user holding only the data would: the widths formed
# pair by pair without a dist, against dist() then cluster::silhouette().
t_wx <- fastest(15, function() silhouette_widths(labels, x, threads = 1))
t_dsil <- fastest(3, function() cluster::silhouette(labels, dist(x)))

# The two agree: silhouette widths from the average-linkage matrix.
al <- matrix(out, n, k, byrow = TRUE)
own <- al[cbind(seq_len(n), labels)]
al[cbind(seq_len(n), labels)] <- Inf
b <- apply(al, 1, min)
sil <- cluster::silhouette(labels, d)
agree <- max(abs((b - own) / pmax(own, b) - sil[, "sil_width"]))

cat(sprintf("n = %d, K = %d, dist of %.0f MB\n", n, k,
            object.size(d) / 2^20))
cat(sprintf("  _calculateAverageLinkageDistances  %8.1f ms\n", 1e3 * t_al))
cat(sprintf("  _calculateRepresentativeDistances  %8.1f ms\n", 1e3 * t_rep))
cat(sprintf("  cluster::silhouette()              %8.1f ms\n", 1e3 * t_sil))
cat(sprintf("  average linkage is %.1f %s times faster than silhouette (target >= 3)%s\n",
            t_sil / t_al, spread(t_sil, t_al), if (t_sil / t_al >= 3) "" else "  MISSED"))
cat(sprintf("  cluster_distances(), 1 thread       %8.1f ms: %.1f %s times faster than silhouette\n",
            1e3 * t_r1, t_sil / t_r1, spread(t_sil, t_r1)))
cat(sprintf("  cluster_distances(), %2d threads      %8.1f ms: %.1f %s times faster than silhouette (target >= 15)%s\n",
            perturbix_threads(), 1e3 * t_rt, t_sil / t_rt, spread(t_sil, t_rt),
            if (t_sil / t_rt >= 15) "" else "  MISSED"))
cat(sprintf("  silhouette_widths(), 1 thread      %8.1f ms: %.1f %s times faster than silhouette (target >= 15)%s\n",
            1e3 * t_w1, t_sil / t_w1, spread(t_sil, t_w1), if (t_sil / t_w1 >= 15) "" else "  MISSED"))
same <- function(a, b) {
  attr(a, "call") <- attr(b, "call") <- NULL
  identical(a, b)
}
cat(sprintf("  silhouette_widths() from data, 1 thread %6.1f ms: %.1f %s times faster than dist() + silhouette\n",
            1e3 * t_wx, t_dsil / t_wx, spread(t_dsil, t_wx)))
cat(sprintf("  silhouette_widths() identical to cluster::silhouette(): %s (from the data: %s)\n",
            same(silhouette_widths(labels, d, threads = 1), sil),
            same(silhouette_widths(labels, x, threads = 1), sil)))
cat(sprintf("  largest difference of the silhouette widths: %.2g\n", agree))
rm(d, x, sil, al)
invisible(gc())

# ---- peak memory at n = 20000 -----------------------------------------------
n <- 20000L
d <- dist(matrix(rnorm(n * 2), n))
labels <- sample(rep_len(seq_len(k), n))
out <- double(n * k)
invisible(gc())
cat(sprintf("\nn = %d, K = %d, dist of %.0f MB (an n-by-n matrix would be %.0f MB)\n",
            n, k, object.size(d) / 2^20, 8 * as.numeric(n)^2 / 2^20))
if (!reset_peak()) {
  cat("  the peak resident size cannot be reset here (/proc/self/clear_refs)\n")
} else {
  for (call in list(list("_calculateAverageLinkageDistances", al_call),
                    list("_calculateRepresentativeDistances", rep_call))) {
    invisible(reset_peak())
    before <- status_mb("VmHWM")
    t <- fastest(3, function() call[[2]](out, labels, n, k, d))
    after <- status_mb("VmHWM")
    cat(sprintf("  %-34s %7.1f ms, peak resident %6.0f MB -> %6.0f MB (+%.2f MB)\n",
                call[[1]], 1e3 * t, before, after, after - before))
  }
  for (threads in unique(c(1L, perturbix_threads()))) {
    invisible(reset_peak())
    before <- status_mb("VmHWM")
    t <- fastest(3, function() cluster_distances(d, labels, threads = threads))
    after <- status_mb("VmHWM")
    cat(sprintf("  %-34s %7.1f ms, peak resident %6.0f MB -> %6.0f MB (+%.2f MB; output %.2f MB)\n",
                sprintf("cluster_distances(), %d thread%s", threads,
                        if (threads > 1) "s" else ""),
                1e3 * t, before, after, after - before, 8 * n * k / 2^20))
  }
  invisible(reset_peak())
  before <- status_mb("VmHWM")
  t <- system.time(cluster::silhouette(labels, d))[["elapsed"]]
  after <- status_mb("VmHWM")
  cat(sprintf("  %-34s %7.1f ms, peak resident %6.0f MB -> %6.0f MB (+%.1f MB)\n",
              "cluster::silhouette()", 1e3 * t, before, after, after - before))
}
