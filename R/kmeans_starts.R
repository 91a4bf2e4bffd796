# The scan's k-means: stats::kmeans() with its starts drawn here.
#
# With nstart >= 2, stats::kmeans() draws each start's centres from
# unique(x), and unique() of a matrix compares its rows one by one, on every
# call: in a scan, which runs k-means at every K of the data and of each
# reference set, that was a fifth to two fifths of the time. Where the rows
# of x are distinct, unique(x) is x itself, so the same starts are the same
# draws from x: sample.int(nrow(x), k) rows, one start after another. Each
# start then runs as kmeans(x, centres) with those rows, which draws
# nothing more, and the first start of the least total within-cluster sum
# of squares is kept, as kmeans() keeps it: the same random stream, the
# same fit, the same warnings, in the same order. Elsewhere (rows that
# repeat, one start, more clusters than points) kmeans() runs as it is.

# Whether no two rows of a numeric matrix are equal, as duplicated() of a
# matrix compares them (value by value, 0 equal to -0). Distinct values in
# the first column settle it without comparing whole rows.
rows_distinct <- function(x) {
  if (nrow(x) < 2L) return(TRUE)
  if (!anyDuplicated(x[, 1L])) return(TRUE)
  !anyDuplicated(x)
}

# kmeans(x, centers = k, ...) for the scan. `args` holds k-means' further
# arguments by their full names (see kmeans_args()); `distinct` is
# rows_distinct(x), computed once per data set.
scan_kmeans <- function(x, k, args, distinct) {
  nstart <- args$nstart %||% 1L
  if (!isTRUE(distinct) || nstart < 2L || k > nrow(x)) {
    return(do.call(stats::kmeans, c(list(x, centers = k), args)))
  }
  rest <- args[names(args) != "nstart"]
  m <- nrow(x)
  best <- NULL
  for (i in seq_len(nstart)) {
    centres <- x[sample.int(m, k), , drop = FALSE]
    fit <- do.call(stats::kmeans, c(list(x, centers = centres), rest))
    if (is.null(best) || fit$tot.withinss < best$tot.withinss) best <- fit
  }
  best
}
