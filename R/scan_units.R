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

# The scan computes on its data divided by a power of two where their scale
# would overflow or underflow squared distances and sums of squares
# (coordinates beyond 2^256, about 1e77, or all below 2^-256): the largest
# coordinate then lies in [1, 2). Every figure of the table is free of the
# data's scale: k-means, the distances to centres and between points are
# scaled by that power of two exactly, stabilities depend on ratios of
# distances alone (beta sharpens those ratios), and the dispersion gaps are
# differences of logarithms. Data within that range are left as they are.
# Returns the exponent (0: no rescaling).
scan_scale <- function(data) {
  if (is.null(data)) return(0L)
  s <- max(abs(data))
  if (!is.finite(s) || s == 0 || (s >= 2^-256 && s <= 2^256)) return(0L)
  as.integer(floor(log2(s)))
}
