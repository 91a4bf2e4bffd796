# The scan's k-means: stats::kmeans() as it is, spared one repeated step.
#
# With nstart >= 2, stats::kmeans() draws each start's centres from
# unique(x), and unique() of a matrix compares its rows one by one, on every
# call: in a scan, which runs k-means at every K of the data and of each
# reference set, that was a fifth to two fifths of the time. Where the rows
# of x are distinct, unique(x) is x itself. The scan then hands kmeans() its
# data marked as such (class "perturbix_distinct_rows" before "matrix"),
# and unique() of such a matrix returns the matrix without looking: the
# same draws from the same rows, the same fit, the same warnings. Nothing
# else in kmeans() sees the mark (every other generic it calls finds the
# matrix methods; subsets drop the class), and elsewhere (rows that repeat,
# one start) kmeans() runs on the plain data.
#
# Calling kmeans() once per start with centres drawn in the scan would
# also spare unique(x), but each call repeats kmeans()' own set-up (the
# total sum of squares, the checks of the centres). Measured on uniform
# data in two dimensions with 20 starts, K from 2 to 8: one call per start
# took 0.7 to 1.0 times as long as kmeans() at 5,000 points and 1.2 to 2.1
# times at 200 to 500; the mark takes 0.5 to 0.9 times, at every size.

# Whether no two rows of a numeric matrix are equal, as duplicated() of a
# matrix compares them (value by value, 0 equal to -0). Distinct values in
# the first column settle it without comparing whole rows.
rows_distinct <- function(x) {
  if (nrow(x) < 2L) return(TRUE)
  if (!anyDuplicated(x[, 1L])) return(TRUE)
  !anyDuplicated(x)
}

# kmeans(x, centers = k, ...) for the scan. `args` holds k-means' further
# arguments by their full names (see clustering_args()); `distinct` is
# rows_distinct(x), computed once per data set.
scan_kmeans <- function(x, k, args, distinct) {
  nstart <- args$nstart %||% 1L
  if (isTRUE(distinct) && nstart >= 2L) {
    class(x) <- c("perturbix_distinct_rows", "matrix", "array")
  }
  do.call(stats::kmeans, c(list(x, centers = k), args))
}

# unique() of a matrix whose rows are known to be distinct: the matrix, as
# unique() of a matrix would return it.
#' @export
#' @noRd
unique.perturbix_distinct_rows <- function(x, incomparables = FALSE, ...) {
  class(x) <- NULL
  x
}
