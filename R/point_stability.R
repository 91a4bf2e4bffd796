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
#' @section The formula:
#' Each row (one point's K distances) is computed on its own.  Negative
#' distances count as 0; a row with distances of 0 shares 1 equally among
#' the clusters at distance 0 and gives the others 0.  Otherwise, with the
#' row's distances sorted from the nearest cluster,
#' \eqn{a_1 \le a_2 \le \dots \le a_K}{a[1] <= a[2] <= ... <= a[K]}, their
#' running sums of reciprocals
#' \eqn{S_k = 1/a_1 + \dots + 1/a_k}{S[k] = 1/a[1] + ... + 1/a[k]}, the
#' sharpness \eqn{\lambda = \max(e^\beta - 1, 0)}{lambda = max(exp(beta) - 1, 0)}
#' and the weights
#' \deqn{w_k = \exp\Big(-\lambda \sum_{j < k} \big(a_k / a_j - 1\big)\Big),
#'   \qquad w_1 = 1,}{w[k] = exp(-lambda * sum over j < k of (a[k] / a[j] - 1)),  w[1] = 1,}
#' the stability of the k-th nearest cluster is
#' \deqn{p_k = \frac{1}{a_k} \Big( \frac{w_k}{S_k} - \sum_{j > k}
#'   \frac{w_j}{a_j S_j S_{j-1}} \Big).}{p[k] = (w[k] / S[k] - sum over j > k of w[j] / (a[j] * S[j] * S[j-1])) / a[k].}
#' The row sums to 1, is largest at the nearest cluster, and depends on the
#' distances only through their ratios: multiplying a row by a positive
#' number leaves it unchanged (the library first divides each row by its
#' smallest distance plus 1e-32, which changes only the rounding).
#'
#' How \code{beta} acts: a cluster's weight falls exponentially, at rate
#' \eqn{\lambda}{lambda}, in how much farther it is than each nearer
#' cluster, relative to that cluster's distance.  At \code{beta <= 0}
#' (\eqn{\lambda = 0}{lambda = 0}) every weight is 1 and
#' \eqn{p_k = (1/a_k) / S_K}{p[k] = (1/a[k]) / S[K]}: the reciprocals of
#' the distances over their sum.  As \code{beta} grows the weights of all
#' but the nearest cluster go to 0, and the row to 1 at the nearest cluster
#' and 0 elsewhere.  For two clusters at distances \eqn{x}{x} and
#' \eqn{r x}{r * x} (\eqn{r \ge 1}{r >= 1}) the farther one gets
#' \eqn{e^{-\lambda (r - 1)} / (r + 1)}{exp(-lambda * (r - 1)) / (r + 1)}:
#' at the default \code{beta = 1} and \eqn{r = 2}{r = 2}, 0.060 (against
#' 1/3 at \code{beta = 0}).  The library evaluates the sums by a recursion
#' over k, each operation rounded on its own, so that the same distances
#' give the same bits on every call; the formula above holds up to that
#' rounding.
#'
#' @details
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
#' # Two clusters, the second twice as far: exp(-(exp(1) - 1)) / 3 there
#' point_stability(rbind(c(1, 2)))
#' rowSums(point_stability(d, beta = 5))
#' @export
point_stability <- function(d, beta = 1, threads = perturbix_threads()) {
  call <- sys.call()
  # NA and NaN in d are found by the kernel's own pass over d (which looks
  # over its stabilities for NaN too), on all the threads, rather than by
  # two more passes here on one. d is still refused before any other
  # argument is.
  d <- as_distance_matrix(d, check_na = FALSE, call = call)
  args <- tryCatch(list(beta = as_number(beta, "beta", finite = FALSE, call = call),
                        threads = as_threads(threads, call = call)),
                   error = function(e) {
                     if (anyNA(d)) refuse_na_distances(d, call = call)
                     stop(e)
                   })
  stability_engine(d, args$beta, args$threads, call)
}

# The stabilities of a checked n-by-K distance matrix, read and written in
# R's column layout (no transposed copies), named as d is. NA in d is
# refused; NaN in the result warned about.
stability_engine <- function(d, beta, threads, call) {
  n <- nrow(d)
  k <- ncol(d)
  if (k == 0L) return(d)
  seen <- double(2)
  out <- call_stability_matrix(d, n, k, beta, threads, seen)
  if (seen[1L] != 0) refuse_na_distances(d, call = call)
  dimnames(out) <- dimnames(d)
  if (seen[2L] != 0) warn_nan_stability(out, d, beta, TRUE, call)
  out
}
