#' Stability of every point in every cluster
#'
#' Turns a matrix of point-to-cluster distances into a matrix of
#' stabilities: for each point, one value per cluster, non-negative and
#' summing to 1, largest at the nearest cluster.  \code{beta} sets how
#' sharply a row concentrates on its nearest cluster: at \code{beta <= 0} a
#' point's stabilities are the reciprocals of its distances divided by their
#' sum; as \code{beta} grows they tend to 1 at the nearest cluster and 0
#' elsewhere.  A distance of 0 is a hard assignment: the row shares 1 among
#' its clusters at distance 0.  Every stability lies in [0, 1]: where a
#' row's smallest distance is below about 1e-16, rounding could carry its
#' nearest cluster's value to 1 + 2^-52, and that value is 1.
#'
#' Negative distances count as 0.  \code{Inf} is allowed: with
#' \code{beta > 0} an infinitely distant cluster gets stability 0 (a row of
#' \code{Inf} only, or any \code{Inf} with \code{beta <= 0}, gives
#' \code{NaN}).  \code{NA} and \code{NaN} are refused.  A result that holds
#' \code{NaN} (all-\code{Inf} rows, \code{Inf} with \code{beta <= 0},
#' distances that differ by more than the range of doubles, an overflowing
#' \code{exp(beta)} with tied distances) comes with a warning that says why.
#'
#' @param d An n-by-K numeric matrix (or data frame) of distances from each
#'   point (row) to each cluster (column), for example the distances to
#'   k-means centres or the result of \code{\link{cluster_distances}}.
#' @param beta A single number, the sharpness of the stabilities.
#' @param threads The number of threads, a whole number from 1 to 1024;
#'   the results are the same on any number. The default is
#'   \code{\link{perturbix_threads}()}.
#' @return The n-by-K matrix of stabilities, with the dimnames of \code{d}.
#' @seealso \code{\link{stability_score}}, which computes the same matrix
#'   and scores the clustering against shuffled baselines.
#' @examples
#' d <- rbind(c(1, 2, 4), c(3, 3, 3), c(0, 5, 1))
#' point_stability(d)
#' point_stability(d, beta = 0)   # reciprocals of the distances, normalised
#' rowSums(point_stability(d, beta = 5))
#' @export
point_stability <- function(d, beta = 1, threads = perturbix_threads()) {
  # NA and NaN in d are found by the kernel's own pass over d (which looks
  # over its stabilities for NaN too), on all the threads, rather than by
  # two more passes here on one. d is still refused before any other
  # argument is.
  d <- as_distance_matrix(d, check_na = FALSE)
  args <- tryCatch(list(beta = as_number(beta, "beta", finite = FALSE),
                        threads = as_threads(threads)),
                   error = function(e) {
                     if (anyNA(d)) refuse_na_distances(d)
                     stop(e)
                   })
  n <- nrow(d)
  k <- ncol(d)
  if (k == 0L) return(d)
  # Read and written in R's column layout: no transposed copies.
  seen <- double(2)
  out <- native("_stability_matrix_columns_run", d, n, k, args$beta,
                args$threads, seen)
  if (seen[1L] != 0) refuse_na_distances(d)
  dimnames(out) <- dimnames(d)
  warn_nan_stability(out, d, args$beta, any_nan = seen[2L] != 0)
  out
}
