#' Order a stability matrix for display
#'
#' Rearranges a stability matrix so that each cluster's points stand
#' together: the clusters in the chosen order, and within each cluster its
#' points from the most to the least stable in their own cluster.  The
#' columns follow the same cluster order, so that points sitting firmly in
#' their clusters show as a diagonal of dark blocks (as any partition into
#' compact pieces does, of data without clusters too; see
#' \code{\link{plot.perturbix}}).
#'
#' @param s An n-by-K stability matrix (points as rows), as
#'   \code{\link{point_stability}} returns it, or a \code{perturbix_score}
#'   object, whose stability matrix and labels are then used.
#' @param labels The cluster of each point, as \code{\link{stability_score}}
#'   takes them; taken from \code{s} when it is a \code{perturbix_score}.
#' @param order The cluster order: \code{"size"} (largest first),
#'   \code{"index"} (by the mean position of their points in \code{s},
#'   earliest first) or \code{"natural"} (the column order of \code{s}).
#'   Ties keep no guaranteed order.
#' @param threads Accepted as by the other functions; the ordering itself
#'   runs on one thread (it takes one pass and one sort per cluster).
#' @return An object of class \code{perturbix_sorted}, a list with
#'   \item{matrix}{the reordered n-by-K matrix; its rows are named after the
#'     points it shows, its columns after the clusters;}
#'   \item{order}{the point shown in each row (1-based row numbers of
#'     \code{s});}
#'   \item{rank}{each cluster's column in \code{matrix} (1-based), named
#'     after the clusters in their original order;}
#'   \item{labels}{the cluster of each row of \code{matrix}, a factor whose
#'     levels are in display order;}
#'   \item{sizes}{the cluster sizes in display order;}
#'   \item{stability}{each row's stability in its own cluster.}
#'   Its \code{plot} method draws the heatmap with the cluster boundaries.
#' @examples
#' x <- scale(faithful)
#' labels <- cutree(hclust(dist(x), "average"), 3)
#' s <- point_stability(cluster_distances(dist(x), labels))
#' sorted <- sort_stability(s, labels)
#' sorted
#' plot(sorted)
#' @export
sort_stability <- function(s, labels, order = c("size", "index", "natural"),
                           threads = perturbix_threads()) {
  call <- sys.call()
  score <- inherits(s, "perturbix_score")
  if (score) {
    if (missing(labels)) labels <- s$labels
    s <- s$stability
  }
  order <- as_choice(order, c("size", "index", "natural"), "order", call)
  threads <- as_threads(threads, call = call)
  if (inherits(s, "dist")) {
    abort(paste0("s must be an n-by-K stability matrix, not a \"dist\" object; ",
                 "compute one with point_stability(cluster_distances(d, labels))"),
          "argument", call)
  }
  s <- as_numeric_matrix(s, "s", call)
  if (anyNA(s)) refuse_na_stability(s, score, call)
  n <- nrow(s)
  k <- ncol(s)
  if (missing(labels)) labels <- NULL
  cl <- as_clusters(labels, n, k = k, columns = colnames(s), where = "s",
                    call = call)
  sort_engine(s, cl, switch(order, size = 1L, index = 2L, natural = 0L),
              threads)
}

# The sorted display of a checked n-by-K stability matrix and its encoded
# labels `cl` (ordering: 1 by size, 2 by index, 0 natural).
sort_engine <- function(s, cl, ordering, threads) {
  n <- nrow(s)
  k <- ncol(s)
  # Every entry of `sorted` is written by the call: no zeros first.
  sorted <- call_large_page_doubles(as.double(n) * k)
  point_order <- integer(n)
  rank <- integer(k)
  own <- double(n)
  row_codes <- integer(n)
  # In R's own layout: no transposed copy in, none out. Each row's own
  # stability and cluster come from the same call, so that nothing of the
  # size of n runs in R after it (R's indexing does not stop on Ctrl-C).
  call_sort_stability(sorted, point_order, rank, s, cl$codes, n, k, ordering,
                      threads, own, row_codes)

  clusters <- cl$names[match(seq_len(k), rank)]
  dim(sorted) <- c(n, k)
  dimnames(sorted) <- list(rownames(s)[point_order], clusters)
  row_labels <- codes_factor(row_codes, clusters)
  structure(list(
    matrix = sorted,
    order = point_order,
    rank = stats::setNames(rank, cl$names),
    labels = row_labels,
    sizes = codes_table(row_codes, clusters),
    stability = own
  ), class = "perturbix_sorted")
}

# The sorted display of a score's stabilities, for its plots (a score's
# stabilities and labels are the package's own, and checked finite by the
# plot).
sort_score <- function(x, order) {
  s <- x$stability
  cl <- list(codes = as.integer(x$labels), names = levels(x$labels),
             k = nlevels(x$labels))
  sort_engine(s, cl, switch(order, size = 1L, index = 2L, natural = 0L),
              perturbix_threads())
}

#' @rdname sort_stability
#' @param x,object A result of \code{sort_stability()}, or its summary.
#' @param digits The number of significant digits to print.
#' @param ... Ignored by the \code{print} and \code{summary} methods.
#' @export
print.perturbix_sorted <- function(x, digits = 3, ...) {
  cat(sprintf("Stability matrix of %s in %s, sorted for display\n",
              counted(nrow(x$matrix), "point"), counted(ncol(x$matrix), "cluster")))
  cat("Clusters in display order (size):\n")
  sizes <- x$sizes
  cat(paste0("  ", names(sizes), " (", as.integer(sizes), ")", collapse = ""),
      "\n")
  invisible(x)
}

#' @rdname sort_stability
#' @export
summary.perturbix_sorted <- function(object, ...) {
  by_cluster <- split(object$stability, object$labels)
  stat <- function(f) vapply(by_cluster, function(v)
    if (length(v)) f(v) else NA_real_, numeric(1))
  out <- data.frame(
    position = seq_along(object$sizes),
    size = as.integer(object$sizes),
    mean_stability = stat(mean),
    min_stability = stat(min),
    max_stability = stat(max),
    row.names = names(object$sizes)
  )
  class(out) <- c("summary.perturbix_sorted", "data.frame")
  out
}

#' @rdname sort_stability
#' @export
print.summary.perturbix_sorted <- function(x, digits = 3, ...) {
  cat("Own-cluster stability of each cluster's points, in display order:\n")
  print(structure(x, class = "data.frame"), digits = digits)
  invisible(x)
}

# The points are ordered by their stabilities, which NA and NaN have none
# of: say which rows, and the two ways out (leave them out, or make their
# stabilities finite where they came from).
refuse_na_stability <- function(s, score = FALSE, call) {
  bad <- !stats::complete.cases(s)
  what <- if (score) "the stabilities of the score s" else "s"
  abort(sprintf(paste0("%s hold%s NA or NaN in %s (the first at %s), and points ",
                       "are sorted by their stabilities; %s"),
                what, if (score) "" else "s", counted(sum(bad), "row"),
                first_cell(is.na(s)),
                if (score) {
                  paste0("score again without those points, or on distances ",
                         "whose stabilities are finite (the warning of ",
                         "stability_score() said why they were NaN: rescale ",
                         "the distances, or replace Inf by a large finite ",
                         "value)")
                } else {
                  paste0("leave those rows out, keep <- complete.cases(s); ",
                         "sort_stability(s[keep, ], labels[keep]), or compute ",
                         "s from distances whose stabilities are finite (the ",
                         "warning of point_stability() said why they were NaN)")
                }), "data", call)
}
