# The scan's own units: data whose scale would overflow or underflow are
# divided by a power of two (see scan_scale()), and its results are brought
# back to the user's units exactly.

# The power of two the scan's data were divided by (0: none; see
# scan_scale()).
scale_of <- function(task) task$scale %||% 0L

# x times 2^e: exact in binary floating point, short of overflow and
# underflow; x itself for e = 0 (and for NULL). In two steps, so that each
# power of two is a normal double for any e the scan uses.
in_units <- function(x, e) {
  if (is.null(x) || e == 0L) return(x)
  half <- e %/% 2L
  x * 2^half * 2^(e - half)
}

# What the clustering is called on: the data in the user's units for a
# clustering function, the scan's own data for k-means.
clustering_input <- function(task, data) {
  if (is.null(task$clustering)) data else in_units(data, scale_of(task))
}

# A k-means fit on the data divided by 2^e, in the data's units.
kmeans_in_units <- function(fit, e) {
  if (e == 0L || !inherits(fit, "kmeans")) return(fit)
  fit$centers <- in_units(fit$centers, e)
  for (a in c("totss", "withinss", "tot.withinss", "betweenss")) {
    fit[[a]] <- in_units(in_units(fit[[a]], e), e)
  }
  fit
}
