#' Point-to-cluster distances from pairwise distances
#'
#' Builds the n-by-K matrix of distances from every point to every cluster
#' from a \code{dist} object and the points' labels, without forming the
#' n-by-n matrix: \code{"average"} gives the mean distance from a point to
#' the members of the cluster other than itself (0 for a cluster without
#' such members), \code{"medoid"} the distance from a point to the cluster's
#' medoid, the member whose summed distance to the other members is
#' smallest (ties go to the member that comes first).
#'
#' The \code{dist} object reaches the library as it is, without a copy.
#' \code{Inf} distances are allowed; \code{NA} is refused, and so is a
#' \code{dist} object that does not hold numbers, or whose \code{Labels}
#' do not name its \code{Size} points.  Negative dissimilarities (such as
#' correlations passed as distances) are refused where they make a point's
#' distance to a cluster negative, with what to pass instead: no distance
#' is below 0, and \code{\link{stability_score}} refuses a matrix with
#' negative entries as data passed in place of distances, so the two agree
#' on the same input.  Unused factor levels
#' (clusters without points, as \code{subset()} leaves them) are dropped
#' with a message naming them: an empty cluster's average-linkage column
#' would be 0 for every point and pull every point into it.
#'
#' @param d A \code{dist} object, from \code{\link[stats]{dist}} or
#'   \code{\link[stats]{as.dist}}.
#' @param labels The cluster of each point: a factor (its levels are the
#'   clusters, unused levels dropped) or integer, numeric or character
#'   labels (their sorted unique values are the clusters).
#' @param method \code{"average"} (average linkage) or \code{"medoid"}.
#' @param threads The number of threads, a whole number from 1 to 1024;
#'   the results are the same on any number. The default is
#'   \code{\link{perturbix_threads}()}.  The work is bound by how fast
#'   memory reads the \code{dist}, and a call takes one thread per
#'   2.5 x 10^7 pairs at most: below four threads' worth (a \code{dist} of
#'   10^8 pairs, about 14,000 points) it runs on one, the fastest walk for
#'   a single thread.  Above that it shares the walk out, and gains as far
#'   as the memory's bandwidth lets it (the medoids, whose walk does more
#'   per pair, take a thread per 1.25 x 10^7 pairs).
#' @return The n-by-K distance matrix, rows named after the points
#'   (\code{attr(d, "Labels")}), columns after the clusters; it is the
#'   \code{d} that \code{\link{point_stability}} and
#'   \code{\link{stability_score}} take.
#' @examples
#' x <- scale(faithful)
#' labels <- cutree(hclust(dist(x), "average"), 3)
#' d <- cluster_distances(dist(x), labels)
#' head(d)
#' head(cluster_distances(dist(x), labels, method = "medoid"))
#' stability_score(d, labels, baselines = 20, seed = 1)
#' @export
cluster_distances <- function(d, labels, method = c("average", "medoid"),
                              threads = perturbix_threads()) {
  call <- sys.call()
  d <- as_dist_input(d, check_na = FALSE, call = call)
  method <- as_choice(method, c("average", "medoid"), "method", call)
  threads <- as_threads(threads, call = call)
  n <- dist_size(d)
  if (missing(labels)) labels <- NULL
  cl <- as_clusters(labels, n, where = sprintf("d (a \"dist\" over %d points)", n),
                    call = call)
  distances_engine(d, cl, n, method == "medoid", threads, call)
}

# The n-by-K point-cluster distances of a checked dist over n points and
# encoded labels `cl` (codes 1..k and names), named after the points and
# the clusters. Negative point-cluster distances are refused, and NaN ones
# warned about. A dist holding NA or NaN is refused as `arg`.
distances_engine <- function(d, cl, n, medoid, threads, call, arg = "d") {
  k <- cl$k
  # The library writes R's column layout: the vector becomes the matrix
  # in place, with no copy.
  out <- linkage_columns(d, cl$codes, n, k, medoid, threads, arg, call)
  dim(out) <- c(n, k)
  dimnames(out) <- list(dist_names(d), cl$names)
  nan <- anyNA(out)
  if (!nan && length(out) && min(out) < 0) {
    refuse_negative_distances(out, medoid, call)
  }
  if (nan) {
    at <- which(is.na(out), arr.ind = TRUE)[1, ]
    warn(sprintf(paste0("%d distances from points to clusters are NaN, point %d ",
                        "to cluster '%s' first: d holds both +Inf and -Inf, or ",
                        "sums that overflow; give d finite, non-negative ",
                        "distances"), sum(is.na(out)), at[[1]],
                 cl$names[at[[2]]]), "nan", call)
  }
  out
}

# No distance is negative, and stability_score() refuses a matrix with
# negative entries as data passed in place of distances. Negative
# dissimilarities that leave a point-to-cluster distance below 0 are
# refused here, where the message can say where they come from; it takes
# a look at the n-by-K result only, not another pass over d.
refuse_negative_distances <- function(out, medoid, call) {
  at <- which(out < 0, arr.ind = TRUE)[1, ]
  abort(sprintf(paste0("d holds negative dissimilarities, which make the %s ",
                       "distance from point %d to cluster '%s' %s; ",
                       "dissimilarities are 0 or more (correlations or ",
                       "similarities are not): for correlations r pass ",
                       "as.dist(1 - r), for similarities s as.dist(max(s) - s), ",
                       "or clamp the negative ones with d[d < 0] <- 0"),
                if (medoid) "medoid" else "average", at[[1]],
                colnames(out)[at[[2]]], format(out[at[[1]], at[[2]]], digits = 3)),
        "data", call)
}

# The point-cluster distances of a checked dist and labels (codes 1..k),
# column after column (an n-by-k matrix's data), on `threads` threads; a
# dist holding NA or NaN is refused (as `arg`).
linkage_columns <- function(d, codes, n, k, medoid, threads, arg, call) {
  out <- double(as.double(n) * k)
  seen <- double(1)
  call_cluster_distances(out, codes, n, k, d, medoid, threads, seen)
  # A NaN distance leaves NaN in both of its points' average-linkage rows, so
  # that output holds NaN whenever d holds NA or NaN; the medoid pass, which
  # may hide a NaN, reports one it read. Only then is d searched.
  if (seen[1L] != 0 || anyNA(out)) refuse_na_dist(d, arg, call)
  out
}
