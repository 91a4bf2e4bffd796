#' Silhouette widths from the library's average-linkage distances
#'
#' A drop-in for \code{cluster::silhouette(x, dist)}: the same object (a
#' matrix of class \code{"silhouette"} with columns \code{cluster},
#' \code{neighbor} and \code{sil_width}, attributes \code{Ordered} and
#' \code{call}, and \code{codes} when the labels are not 1..K), with the
#' same values to the bit, so that \code{summary()}, \code{plot()},
#' \code{cluster::sortSilhouette()} and the pictures of other packages
#' take it.  The per-cluster mean distances come from
#' \code{\link{cluster_distances}}: each pair of points is read once, on
#' \code{threads} threads, and nothing of the size of the \code{dist} is
#' allocated.  From data, each pair's distance is formed twice (once for
#' each of its points) and never stored: besides the result, the call holds
#' a few small buffers per thread.
#'
#' A point's width is \eqn{(b - a) / \max(a, b)}, where \eqn{a} is its
#' mean distance to the other members of its cluster and \eqn{b} the
#' smallest mean distance to the members of another cluster (its
#' \code{neighbor}; ties go to the cluster that comes first); a point alone
#' in its cluster, or with \eqn{a = b}, has width 0.  As
#' \code{cluster::silhouette()} does, one cluster, or as many clusters as
#' points, gives \code{NA} (with a warning here).
#'
#' @param x The cluster of each point: whole numbers or a factor (its
#'   codes are used), or a fit holding them in \code{$clustering} or
#'   \code{$cluster}.
#' @param dist A \code{dist} object over the same points, or a numeric
#'   data matrix or data frame (points as rows, finite), whose Euclidean
#'   distances are used: each formed from the data as \code{dist()} forms
#'   it, where it is needed, so that no \code{dist} of \eqn{n(n-1)/2}
#'   values is built; the widths are those of \code{dist(x)} to the bit.
#' @param threads The number of threads, a whole number from 1 to 1024;
#'   the results are the same on any number.  The default is
#'   \code{\link{perturbix_threads}()}.
#' @return An object of class \code{"silhouette"}, as
#'   \code{cluster::silhouette()} returns it (its methods come with the
#'   cluster package, which is loaded when it is installed), or \code{NA}.
#' @examples
#' x <- scale(faithful)
#' set.seed(1)
#' km <- kmeans(x, 2, nstart = 10)
#' sil <- silhouette_widths(km$cluster, dist(x))
#' head(sil)
#' if (requireNamespace("cluster", quietly = TRUE)) {
#'   summary(sil)$avg.width
#' }
#' @export
silhouette_widths <- function(x, dist, threads = perturbix_threads()) {
  call <- match.call()
  here <- sys.call()
  if (is.list(x) && !is.factor(x)) {
    x <- if (!is.null(x$clustering)) x$clustering else x$cluster
    if (is.null(x)) {
      abort(paste0("x must be cluster labels, or a fit holding them in ",
                   "$clustering or $cluster"), "labels", here)
    }
  }
  threads <- as_threads(threads, call = here)
  if (missing(dist)) {
    abort("dist is missing: pass a \"dist\" object, or the data, with the labels",
          "argument", here)
  }
  data <- NULL
  if (inherits(dist, "dist")) {
    dist <- as_dist_input(dist, "dist", check_na = FALSE, call = here)
    n <- dist_size(dist)
  } else {
    data <- as_data_matrix(dist, "dist", here)
    n <- nrow(data)
  }
  clusters <- silhouette_codes(x, n, here)
  k <- clusters$k
  if (k <= 1L || k >= n) {
    warn(sprintf(paste0("the labels name %d cluster%s for %d points; a ",
                        "silhouette needs from 2 to n - 1 clusters, so the ",
                        "result is NA (as cluster::silhouette() gives)"),
                 k, if (k == 1L) "" else "s", n), "argument", here)
    return(NA)
  }
  codes <- clusters$codes
  widths <- if (is.null(data)) {
    out <- linkage_columns(dist, codes, n, k, FALSE, threads, "dist", here)
    dim(out) <- c(n, k)
    silhouette_from_distances(out, codes, k)
  } else {
    silhouette_from_data(data, codes, n, k, threads, here)
  }
  values <- clusters$values
  wds <- cbind(cluster = if (is.null(values)) codes else values[codes],
               neighbor = if (is.null(values)) widths$neighbor
                          else values[widths$neighbor],
               sil_width = widths$width)
  if (!is.null(values)) attr(wds, "codes") <- values
  attr(wds, "Ordered") <- FALSE
  attr(wds, "call") <- call
  class(wds) <- "silhouette"
  # The methods of the class (print, summary, plot) live in cluster.
  requireNamespace("cluster", quietly = TRUE)
  wds
}

# The codes 1..K of the labels and, when the labels are whole numbers other
# than 1..K, their values in code order (NULL otherwise), as
# cluster::silhouette() recodes them.
silhouette_codes <- function(x, n, call) {
  if (length(x) != n) {
    abort(sprintf(paste0("x must give one cluster per point: dist has %d ",
                         "points, x has %d entries"), n, length(x)),
          "labels", call)
  }
  if (is.factor(x)) {
    x <- droplevels(x)
    return(list(codes = as.integer(x), k = nlevels(x), values = NULL))
  }
  if (!is.numeric(x) || anyNA(x) || any(!is.finite(x)) || any(x != round(x)) ||
      any(abs(x) > .Machine$integer.max)) {
    abort(paste0("x must hold whole numbers or be a factor, without NA: ",
                 "one cluster label per point"), "labels", call)
  }
  x <- as.integer(x)
  values <- sort(unique(x))
  k <- length(values)
  if (values[1L] >= 1L && values[k] <= k) {
    return(list(codes = x, k = k, values = NULL))
  }
  list(codes = match(x, values), k = k, values = values)
}

# Each point's width and neighbour from finite data (a double matrix, points
# as rows), their Euclidean distances formed pair by pair in the library as
# dist() forms them and never stored: the bits of the widths from dist(x).
silhouette_from_data <- function(data, codes, n, k, threads, call) {
  p <- ncol(data)
  if (p == 0L) {
    abort("dist is a data matrix without columns: give each point at least one coordinate",
          "data", call)
  }
  width <- double(n)
  neighbor <- integer(n)
  call_silhouette_from_data(width, neighbor, codes, n, k, data, p, threads)
  list(width = width, neighbor = neighbor)
}

# Each point's width and neighbour from its n-by-K average-linkage row, as
# cluster::silhouette() computes them: the neighbour starts at the first
# other cluster and moves on only to a strictly smaller mean distance.
silhouette_from_distances <- function(d, codes, k) {
  n <- nrow(d)
  rows <- seq_len(n)
  own <- d[cbind(rows, codes)]
  neighbor <- ifelse(codes == 1L, 2L, 1L)
  b <- d[cbind(rows, neighbor)]
  for (l in seq_len(k)) {
    v <- d[, l]
    nearer <- l != codes & b > v
    nearer[is.na(nearer)] <- FALSE
    b[nearer] <- v[nearer]
    neighbor[nearer] <- l
  }
  alone <- tabulate(codes, k)[codes] == 1L
  width <- (b - own) / pmax(own, b)
  width[alone | b == own] <- 0
  list(width = width, neighbor = neighbor)
}
