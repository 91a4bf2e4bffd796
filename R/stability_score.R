#' Score a clustering against shuffled baselines
#'
#' Computes every point's stability in every cluster
#' (\code{\link{point_stability}}) and compares the mean stability of the
#' points in their own clusters with shuffled copies of the same distances:
#' each baseline shuffles the distance matrix by \code{scheme}, computes the
#' copy's stabilities and scores the clustering as its own-cluster mean
#' stability minus the copy's mean of each point's largest stability.  A
#' positive score says that the points sit more firmly in their own clusters
#' than the points of a shuffled copy sit in any cluster; it does not say
#' that the data have clusters (see How to read the score).
#'
#' The baselines come from the library's own seeded random stream, not from
#' R's: the same \code{seed} gives the same object in every session and on
#' every platform, and asking for more baselines with the same seed extends
#' the earlier ones.  With \code{seed = NULL} the seed is drawn from R's
#' random number generator, so \code{set.seed()} makes the call reproducible;
#' the seed used is kept in the result.
#'
#' The shuffle schemes: \code{"permute_by_column"} permutes each cluster's
#' column of distances among the points; \code{"permute_all"} permutes all
#' entries of the matrix; \code{"resample_by_column"} draws each entry's row
#' with replacement, keeping its column; \code{"resample_all"} draws every
#' entry with replacement from the whole matrix.  (The resampling schemes
#' never draw the last row, or the last entry, of the matrix.)
#'
#' @section How to read the score:
#' \describe{
#'   \item{\code{own_stability}}{from 0 to 1: how firmly the points sit in
#'     their own clusters (1 when every point is at distance 0 from its
#'     own cluster; near 1/K when a point is as near to every cluster).}
#'   \item{\code{score}}{the own-cluster stability minus that of shuffled
#'     copies of the same distances.  Above 0 the clustering fits its
#'     distances better than a shuffle does; the spread of
#'     \code{baseline_scores} says by how much it may move between
#'     shuffles.  What it does not say is whether the data have clusters:
#'     any partition of points into compact pieces fits its own distances
#'     better than a shuffle of them, so a clustering of structureless
#'     data scores above 0 as well, with every baseline above 0, and the
#'     score grows with K.  K-means at K = 3 on 200 points drawn uniformly
#'     in the unit square scores about 0.09 (baselines from 0.065 to
#'     0.11), as high as the two clusters of the scaled Old Faithful data
#'     (0.10) and above the three of iris (0.07).  Use the score to
#'     compare clusterings of the same data and to find the clusters and
#'     points that waver, not as a test of structure, nor to choose K.}
#'   \item{the per-cluster figures}{(\code{summary}, \code{plot}): a cluster
#'     with a low own stability, or whose points spread their stability
#'     over another cluster, is the one to question (merge, or look at its
#'     points).}
#' }
#' What to do next: to ask whether there are clusters at all, or to choose
#' K, use \code{\link{stability_scan}}, which calibrates the own-cluster
#' stability against reference data without clusters (on the uniform data
#' above it finds none, K = 1): its \code{gap} is
#' the own-cluster stability minus that of the reference data clustered at
#' the same K, read in units of its standard error \code{gap_se}.
#'
#' One call scores the clusterings R users already have: give the fit and
#' its data, \code{stability_score(fit, x)}.  A \code{kmeans} fit is scored
#' on the Euclidean distances to its centres; a \code{cluster::pam} fit on
#' those to its medoids, in the metric it used and, when it standardised
#' the data (\code{stand = TRUE}), over the standardised data, whether
#' \code{x} is the raw data or left out (pam keeps the standardised data);
#' with \code{x} a \code{dist} object when pam got one, on the dist's own
#' distances to the medoids.  An \code{mclust::Mclust} fit (its
#' \code{$classification} as labels) is scored in the mixture's own metric:
#' the distance from point i to component k is
#' \deqn{\sqrt{(x_i - \mu_k)' \Sigma_k^{-1} (x_i - \mu_k) + \log\det\Sigma_k
#'   - 2 \log \pi_k - c},}{sqrt((x_i - mu_k)' Sigma_k^-1 (x_i - mu_k) +
#'   log det Sigma_k - 2 log pi_k - c),}
#' the Mahalanobis distance under the component's covariance
#' (\code{$parameters$variance$sigma}, or \code{sigmasq} in one
#' dimension) with the component's volume and proportion \eqn{\pi_k}
#' added, \eqn{c} being the smallest \eqn{\log\det\Sigma_k - 2\log\pi_k}
#' (so that no distance is below the Mahalanobis distance).  Up to \eqn{c}
#' it is \eqn{-2 \log(\pi_k \phi_k(x_i))}, so each point's nearest
#' component is the one the model assigns it to, whatever the covariance
#' model; Euclidean distances to the means would not be (on iris, Mclust's
#' three components put 11 points nearer another component's mean).  A
#' \code{cluster::clara} fit is scored as a pam fit, on the distances to
#' its medoids in its metric, standardised when it standardised.  A
#' \code{cluster::fanny} fit is scored on its hard clustering
#' (\code{$clustering}), its membership ignored (print says so), on the
#' average-linkage distances of its dissimilarities.  A tree
#' (\code{hclust}, \code{cluster::agnes}, \code{cluster::diana}) needs
#' \code{k}: it is cut as \code{cutree(as.hclust(tree), k)} and scored on
#' the average-linkage distances of its dissimilarities; a
#' \code{factoextra::hcut} fit is scored on its own cut (\code{$cluster})
#' unless \code{k} is given.  Those dissimilarities are the fit's: an
#' agnes, diana or fanny fit's \code{$diss} when it kept them, else
#' \code{dist(x)} in the metric of its call, over the standardised data
#' when it standardised; for an hclust tree \code{dist(x)} by its
#' \code{$dist.method}; with \code{x} a \code{dist} object, that dist.  A
#' \code{dbscan::dbscan}, \code{hdbscan} or \code{optics} fit is scored on
#' the average-linkage distances of \code{dist(x)}, its noise points left
#' out.  Labels with a \code{dist} object,
#' \code{stability_score(dist(x), labels)} (or
#' \code{stability_score(labels, dist(x))}), are scored on
#' \code{\link{cluster_distances}} by \code{method}.  Pam and Mclust fits
#' keep their data, so \code{x} may then be left out; so do clara,
#' fanny, agnes, diana and hcut fits that kept it.
#'
#' The score depends on the distances it is computed from: the same
#' labels score differently on the distances to their centres and on the
#' average-linkage distances of \code{dist(x)} (iris k-means at K = 3,
#' \code{set.seed(1)}, 10 starts, 100 baselines of seed 1: 0.073 and 0.069).  The result keeps the route in
#' \code{$distances}, and \code{print} says it; compare scores computed
#' the same way (\code{\link{stability_scan}} with a list of clusterings
#' scores every one on \code{dist(x)} by \code{method}).
#'
#' The data must be the fit's: a fit's centres and the columns of \code{x}
#' are matched by name where both have column names (the same names in
#' another order are put in the fit's order; other names are refused), a
#' different number of columns is refused, and data on which most points
#' are nearer another centre than their own cluster's are warned about.
#'
#' Noise: points whose label is in \code{noise} are left out of the score
#' (and a column of \code{d} named after a noise label is dropped); the
#' result keeps their positions in \code{$noise}, and \code{print} says how
#' many were left out.  The density-based fits mark noise with 0, which is
#' then the default; for every other input it is \code{NULL} (none).
#'
#' A data matrix passed where \code{d} is meant is refused: distances are
#' never negative, so a \code{d} with negative values (such as
#' \code{scale(x)}) stops with a message saying what to pass instead.
#'
#' Results that hold NaN (all-\code{Inf} rows of distances, \code{Inf} with
#' \code{beta <= 0}, distances beyond the range of doubles, or an
#' overflowing \code{exp(beta)} with tied distances) come with a warning
#' that says why and what to change.
#'
#' @param d The distances from each point (row) to each cluster (column),
#'   an n-by-K numeric matrix or data frame (for example from
#'   \code{\link{centre_distances}} or \code{\link{cluster_distances}});
#'   or a \code{dist} object, with \code{labels}; or a clustering fit from
#'   \code{kmeans()}, \code{cluster::pam()}, \code{cluster::clara()},
#'   \code{cluster::fanny()}, \code{mclust::Mclust()},
#'   \code{dbscan::dbscan()}, \code{dbscan::hdbscan()} or
#'   \code{dbscan::extractDBSCAN()}, or a tree (\code{hclust()},
#'   \code{cluster::agnes()}, \code{cluster::diana()},
#'   \code{factoextra::hcut()}) with \code{k}, with its data \code{x}.
#' @param labels The cluster of each point: a factor (its levels are the
#'   clusters), or integer, numeric or character labels.  When \code{d} has
#'   column names, every label must name a column, or the labels must be
#'   whole numbers in \code{1..ncol(d)}, which name columns by number;
#'   without column names, whole numbers in \code{1..ncol(d)} name columns
#'   and other labels are taken in the order of their sorted unique values
#'   and must name exactly \code{ncol(d)} clusters.  A column without
#'   points is warned about.  With a \code{dist} object, unused factor levels
#'   are dropped (see \code{\link{cluster_distances}}).
#' @param x For a fit, the data it was made from (a numeric matrix or data
#'   frame, points as rows, or a \code{dist} object over the same points);
#'   for the \code{print} and \code{as.data.frame} methods, a result of
#'   \code{stability_score()}, or for \code{print}, its summary.
#' @param beta A single number, the sharpness of the stabilities (see
#'   \code{\link{point_stability}}).
#' @param baselines The number of shuffled baselines, a whole number, 1 or
#'   more.  A count whose buffers this R session cannot hold is refused
#'   before any work starts.
#' @param seed \code{NULL}, or a whole number (negative values allowed) used
#'   as the library's seed as given.
#' @param scheme How a baseline shuffles the distances; see Details.
#' @param noise \code{NULL}, or the labels of noise points, which are left
#'   out of the score.  For \code{as.data.frame}: \code{FALSE} for one row
#'   per scored point; \code{TRUE} for one row per point of the input, in
#'   its order, the noise points among them (their \code{cluster} their
#'   noise label, their stabilities and neighbour \code{NA}), so that the
#'   table lines up with the data, as in
#'   \code{cbind(x, as.data.frame(s, noise = TRUE))}.
#' @param method For a \code{dist} object and for fits without centres, the
#'   point-cluster distances: \code{"average"} or \code{"medoid"}, as in
#'   \code{\link{cluster_distances}}.
#' @param threads The number of threads, a whole number from 1 to 1024;
#'   the results are the same on any number. The default is
#'   \code{\link{perturbix_threads}()}.  Threads share the baselines out.
#'   On one thread the score holds no copy of \code{d} beyond its
#'   stability matrix, which the baselines use first.  Under the
#'   permutation schemes with a \code{d} of 2^22 entries or more (32 MB)
#'   the baselines run together over all the threads, and no thread
#'   holds a copy of its own (\code{"permute_all"} then makes each
#'   baseline's exchanges on one thread, in order, and shares out the rest;
#'   \code{"permute_by_column"}, from two baselines, holds one copy of
#'   \code{d} for the call, in which the next baseline's columns are
#'   shuffled while the kernel of the one before runs);
#'   otherwise, under the permutation schemes each thread past the first
#'   holds its own shuffled copy of the distances (as large as \code{d}).
#'   Where this session cannot hold those copies but can hold the call
#'   without them, the baselines run one per call instead, with the same
#'   results, for about twice the kernel's work.
#' @param parallel \code{NULL} (the default: the baselines run in this
#'   session, over \code{threads}), a cluster made with
#'   \code{parallel::makeCluster()}, or \code{"future"} (over
#'   \code{future::plan()}, which needs the future.apply package): the
#'   baselines are then cut into one contiguous range per worker, each
#'   worker receives the distances and labels once and computes its range
#'   on one thread, and the stabilities are computed here.  The result is
#'   identical to the call without \code{parallel}: baseline b has the same
#'   seed whichever worker computes it.  perturbix must be installed where
#'   the workers run.
#' @param ... For a fit, the arguments of the default method
#'   (\code{beta}, \code{baselines}, \code{seed}, \code{scheme},
#'   \code{noise}, \code{method}, \code{threads}, \code{parallel}); other
#'   arguments are refused.  Ignored
#'   by the \code{print}, \code{summary} and \code{as.data.frame}
#'   methods.
#' @return An object of class \code{perturbix_score}, a list with
#'   \item{score}{the mean baseline score (summed in baseline order, exactly
#'     as the library's own mean);}
#'   \item{baseline_scores}{the score of every baseline;}
#'   \item{own_stability}{the mean stability of the points in their own
#'     clusters;}
#'   \item{stability}{the n-by-K stability matrix, points as rows (named
#'     after the row names of \code{d}), clusters as columns;}
#'   \item{cluster_stability}{the K-by-K matrix whose row k is the mean
#'     stability row of the points in cluster k (a row of 0 for a cluster
#'     without points);}
#'   \item{labels}{the labels as a factor whose levels are the clusters;}
#'   \item{sizes}{the number of points in each cluster;}
#'   \item{noise}{the positions of the points left out as noise (an empty
#'     integer vector when none were);}
#'   \item{noise_labels}{the labels of those points, as strings;}
#'   \item{beta, baselines, seed, scheme}{the arguments used, with the seed
#'     that was drawn when \code{seed = NULL};}
#'   \item{distances}{the distances the score was computed from, in words
#'     (\code{"as given in d"} for a matrix; for a fit, the metric and
#'     what the points are measured to).}
#'   \code{print}, \code{summary}, \code{as.data.frame} and \code{plot}
#'   methods are provided; see \code{\link{plot.perturbix_score}}.
#' @examples
#' x <- scale(faithful)
#' set.seed(1)
#' fit <- kmeans(x, centers = 2, nstart = 10)
#' s <- stability_score(fit, x, baselines = 50, seed = 42)
#' s
#' summary(s)
#' head(as.data.frame(s))
#' # The same from the distances to the centres
#' d <- centre_distances(x, fit$centers)
#' identical(s$baseline_scores,
#'           stability_score(d, fit$cluster, baselines = 50, seed = 42)$baseline_scores)
#'
#' # Data without clusters score above 0 too; the scan tells structure
#' # from none (see stability_scan)
#' set.seed(3)
#' noise <- matrix(runif(400), 200)
#' stability_score(kmeans(noise, 3, nstart = 10), noise, baselines = 20, seed = 1)
#'
#' # Labels with a dist object: average-linkage distances
#' labels <- cutree(hclust(dist(x), "average"), 3)
#' stability_score(dist(x), labels, baselines = 20, seed = 1)
#'
#' # Fits of other packages, when they are installed
#' if (requireNamespace("cluster", quietly = TRUE)) {
#'   stability_score(cluster::pam(x, 3), baselines = 20, seed = 1)
#'   stability_score(cluster::clara(x, 3), baselines = 20, seed = 1)
#'   # A tree is cut at k
#'   stability_score(cluster::agnes(x), k = 2, baselines = 20, seed = 1)
#' }
#' if (requireNamespace("dbscan", quietly = TRUE)) {
#'   db <- dbscan::dbscan(x, eps = 0.3, minPts = 5)
#'   sd <- stability_score(db, x, baselines = 20, seed = 1)   # noise left out
#'   # One row per point of x, the noise points with NA stabilities
#'   head(cbind(x, as.data.frame(sd, noise = TRUE)))
#' }
#' @export
stability_score <- function(d, ...) UseMethod("stability_score")

# Each method checks its arguments once, in the order its parameters are
# documented, and hands them to the engine (score_engine.R). Every condition
# names the call the user made (method_call(): the generic's call when the
# method was dispatched), which is looked up only when one is raised.

#' @rdname stability_score
#' @export
stability_score.default <- function(d, labels, beta = 1, baselines = 100,
                                    seed = NULL, scheme = shuffle_schemes,
                                    noise = NULL, threads = perturbix_threads(),
                                    parallel = NULL, ...) {
  # The call, found only when a condition names it.
  delayedAssign("call", method_call())
  # Labels first and their dist second: a dist can only be the distances.
  if (!missing(labels) && inherits(labels, "dist") && is.null(dim(d)) &&
      (is.atomic(d) || is.factor(d))) {
    return(score_dist(labels, d, beta, baselines, seed, scheme, noise, threads,
                      parallel, ..., call = call))
  }
  if (...length()) no_dots(..., call = call)
  threads <- check_scalars(threads = list("threads", threads), call = call)$threads
  if (!is.null(parallel)) check_backend(parallel, call)
  if (inherits(d, "hclust")) {
    abort(paste0("d is a tree from hclust(); cut it into clusters first and ",
                 "score the labels with the distances, as in ",
                 "stability_score(dist(x), cutree(tree, k))"), "argument", call)
  }
  if (is.list(d) && !is.data.frame(d)) {
    abort(sprintf(paste0("d must be a matrix of distances from points to ",
                         "clusters, a \"dist\" object, or a fit of kmeans(), ",
                         "cluster::pam(), mclust::Mclust() or dbscan ",
                         "(stability_score(fit, x)), not %s; for another ",
                         "fit pass its distances and labels"), describe(d)),
          "argument", call)
  }
  d <- as_distance_matrix(d, negative = FALSE, call = call)
  if (missing(labels)) labels <- NULL
  inputs <- score_inputs(d, labels, noise, call)
  settings <- check_scalars(
    beta = list("number", beta, finite = FALSE),
    baselines = list("count", baselines, min = 1L),
    scheme = list("choice", scheme, choices = shuffle_schemes),
    seed = list("seed", seed), call = call)
  settings <- score_memory(nrow(inputs$d), ncol(inputs$d), settings, threads,
                           call)
  score_engine(inputs, settings, threads, parallel, call)
}

#' @rdname stability_score
#' @export
stability_score.dist <- function(d, labels, beta = 1, baselines = 100,
                                 seed = NULL, scheme = shuffle_schemes,
                                 noise = NULL, method = c("average", "medoid"),
                                 threads = perturbix_threads(),
                                 parallel = NULL, ...) {
  # The call, found only when a condition names it.
  delayedAssign("call", method_call())
  if (missing(labels)) labels <- NULL
  score_dist(d, labels, beta, baselines, seed, scheme, noise, threads,
             parallel, method, ..., call = call)
}

# A dist with labels: the point-cluster distances by `method`, then the
# score of those.
score_dist <- function(d, labels, beta, baselines, seed, scheme, noise, threads,
                       parallel, method = c("average", "medoid"), ..., call) {
  if (...length()) no_dots(..., call = call)
  # The scalars at once, then the backend.
  settings <- score_settings(threads, method, beta, baselines, scheme, seed,
                             call)
  threads <- settings$threads
  method <- settings$method
  if (!is.null(parallel)) check_backend(parallel, call)
  d <- as_dist_input(d, check_na = FALSE, call = call)
  n <- dist_size(d)
  cl <- as_clusters(labels, n, where = sprintf("d (a \"dist\" over %d points)", n),
                    call = call)
  # As for a fit: the score's buffers are known to fit before the distances
  # are built (noise included, a bound).
  settings <- score_memory(n, cl$k, settings, threads, call)
  distances <- distances_engine(d, cl, n, method == "medoid", threads, call)
  # The distances dropped unused levels (with a message); so does the score.
  if (is.factor(labels)) labels <- droplevels(labels)
  inputs <- score_inputs(distances, labels, noise, call)
  s <- score_engine(inputs, settings, threads, parallel, call)
  s$distances <- if (method == "medoid") "to the medoids of the dist" else
    "average linkage of the dist"
  s
}

#' @rdname stability_score
#' @export
stability_score.kmeans <- function(d, x, ...) score_fit(d, x, ..., call = method_call())

#' @rdname stability_score
#' @export
stability_score.pam <- function(d, x, ...) score_fit(d, x, ..., call = method_call())

#' @rdname stability_score
#' @export
stability_score.Mclust <- function(d, x, ...) score_fit(d, x, ..., call = method_call())

#' @rdname stability_score
#' @export
stability_score.dbscan <- function(d, x, ...) score_fit(d, x, ..., call = method_call())

#' @rdname stability_score
#' @export
stability_score.hdbscan <- function(d, x, ...) score_fit(d, x, ..., call = method_call())

#' @rdname stability_score
#' @export
stability_score.optics <- function(d, x, ...) score_fit(d, x, ..., call = method_call())

#' @rdname stability_score
#' @export
stability_score.clara <- function(d, x, ...) score_fit(d, x, ..., call = method_call())

#' @rdname stability_score
#' @export
stability_score.fanny <- function(d, x, ...) score_fit(d, x, ..., call = method_call())

#' @rdname stability_score
#' @param k For a tree (\code{hclust}, \code{cluster::agnes},
#'   \code{cluster::diana}), the number of clusters to cut it into, as
#'   \code{cutree(tree, k)}; needed but for a \code{factoextra::hcut} fit,
#'   which holds its cut in \code{$cluster}.
#' @export
stability_score.hclust <- function(d, x, k = NULL, ...) {
  score_tree(d, x, k, ..., call = method_call())
}

#' @rdname stability_score
#' @export
stability_score.agnes <- function(d, x, k = NULL, ...) {
  score_tree(d, x, k, ..., call = method_call())
}

#' @rdname stability_score
#' @export
stability_score.diana <- function(d, x, k = NULL, ...) {
  score_tree(d, x, k, ..., call = method_call())
}

# A fit with its data: its labels, its point-cluster distances, the score.
score_fit <- function(fit, x, beta = 1, baselines = 100, seed = NULL,
                      scheme = shuffle_schemes,
                      noise = if (inherits(fit, noise_fits)) 0,
                      method = c("average", "medoid"),
                      threads = perturbix_threads(), parallel = NULL, ...,
                      call) {
  if (...length()) no_dots(..., call = call)
  # The scalars at once, then the backend.
  settings <- score_settings(threads, method, beta, baselines, scheme, seed,
                             call)
  threads <- settings$threads
  method <- settings$method
  if (!is.null(parallel)) check_backend(parallel, call)
  labels <- labels_of(fit)
  if (is.null(labels)) {
    abort(sprintf(paste0("d is %s without labels in $cluster, $clustering or ",
                         "$classification; pass its distances and labels"),
                  describe(fit)), "fit", call)
  }
  if (missing(x) || is.null(x)) x <- fit_data(fit)
  if (is.null(x)) {
    abort(sprintf(paste0("x is missing: pass the data the %s fit was made ",
                         "from, as in stability_score(fit, x)"), class(fit)[1]),
          "argument", call)
  }
  if (!inherits(x, "dist")) {
    x <- as_data_matrix(x, "x", call)
    n <- nrow(x)
  } else {
    x <- as_dist_input(x, "x", call = call)
    n <- dist_size(x)
  }
  if (length(labels) != n) {
    abort(sprintf(paste0("x must hold the %d points the fit clustered, but it ",
                         "has %d; pass the data the fit was made from"),
                  length(labels), n), "fit", call)
  }
  # The score's buffers are known to fit before the distances are built
  # (for one column per cluster of the labels, noise included: a bound).
  settings <- score_memory(n, length(unique(labels)), settings, threads, call)
  distances <- fit_distances(fit, x, labels, method, threads, call)
  inputs <- score_inputs(distances$d, labels, noise, call)
  s <- score_engine(inputs, settings, threads, parallel, call)
  s$distances <- distances$how
  if (inherits(fit, "fanny")) {
    s$distances <- paste0(s$distances, "; fanny's hard clustering, its ",
                          "membership ignored")
  }
  s
}
