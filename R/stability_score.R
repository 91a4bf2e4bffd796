#' Score a clustering against shuffled baselines
#'
#' Computes every point's stability in every cluster
#' (\code{\link{point_stability}}) and compares the mean stability of the
#' points in their own clusters with shuffled copies of the same distances:
#' each baseline shuffles the distance matrix by \code{scheme}, computes the
#' copy's stabilities and scores the clustering as its own-cluster mean
#' stability minus the copy's mean of each point's largest stability.  A
#' positive score says that the points sit more firmly in their own clusters
#' than the points of a shuffled copy sit in any cluster.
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
#' @inheritParams point_stability
#' @param labels The cluster of each point: a factor (its levels are the
#'   clusters, unused levels included), or integer, numeric or character
#'   labels.  Whole numbers in \code{1..ncol(d)} name columns of \code{d};
#'   labels that match the column names of \code{d} name those columns;
#'   other labels are taken in the order of their sorted unique values and
#'   must name exactly \code{ncol(d)} clusters.
#' @param baselines The number of shuffled baselines, a whole number.
#' @param seed \code{NULL}, or a whole number (negative values allowed) used
#'   as the library's seed as given.
#' @param scheme How a baseline shuffles the distances; see Details.
#' @param threads The number of threads, a whole number from 1 to 1024;
#'   the results are the same on any number. The default is
#'   \code{\link{perturbix_threads}()}.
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
#'   \item{beta, baselines, seed, scheme}{the arguments used, with the seed
#'     that was drawn when \code{seed = NULL}.}
#'   \code{print}, \code{summary} and \code{plot} methods are provided; see
#'   \code{\link{plot.perturbix_score}}.
#' @examples
#' x <- scale(faithful)
#' set.seed(1)
#' fit <- kmeans(x, centers = 2, nstart = 10)
#' d <- sqrt(sapply(1:2, function(j) colSums((t(x) - fit$centers[j, ])^2)))
#' s <- stability_score(d, fit$cluster, baselines = 50, seed = 42)
#' s
#' summary(s)
#' identical(s, stability_score(d, fit$cluster, baselines = 50, seed = 42))
#' @export
stability_score <- function(d, labels, beta = 1, baselines = 100, seed = NULL,
                            scheme = c("permute_by_column", "permute_all",
                                       "resample_by_column", "resample_all"),
                            threads = perturbix_threads()) {
  d <- as_distance_matrix(d)
  n <- nrow(d)
  k <- ncol(d)
  if (n == 0L || k == 0L) {
    stop("d must have at least one row (point) and one column (cluster)",
         call. = FALSE)
  }
  if (missing(labels)) labels <- NULL
  cl <- as_clusters(labels, n, k = k, columns = colnames(d), where = "d")
  beta <- as_number(beta, "beta", finite = FALSE)
  baselines <- as_count(baselines, "baselines")
  scheme <- match.arg(scheme)
  seed <- as_seed(seed)
  flags <- scheme_flags(scheme)
  threads <- as_threads(threads)

  scores <- double(baselines)
  cluster <- double(as.double(k) * k)
  stability <- double(as.double(n) * k)
  native("_calculateScores_run", scores, cluster, stability, to_rows(d),
         cl$codes, n, k, seed, baselines, beta, flags$permute,
         flags$by_column, threads)

  points <- rownames(d)
  stability <- from_rows(stability, n, k)
  dimnames(stability) <- list(points, cl$names)
  cluster <- from_rows(cluster, k, k)
  dimnames(cluster) <- list(cl$names, cl$names)
  labels <- factor(cl$names[cl$codes], levels = cl$names)
  names(labels) <- points
  own <- stability[cbind(seq_len(n), cl$codes)]

  structure(list(
    score = sum_in_order(scores) / baselines,
    baseline_scores = scores,
    own_stability = sum(own) / n,
    stability = stability,
    cluster_stability = cluster,
    labels = labels,
    sizes = table(labels, dnn = NULL),
    beta = beta,
    baselines = baselines,
    seed = seed,
    scheme = scheme
  ), class = "perturbix_score")
}

#' @rdname stability_score
#' @param x,object A result of \code{stability_score()}, or its summary.
#' @param digits The number of significant digits to print.
#' @param ... Ignored by the \code{print} and \code{summary} methods.
#' @export
print.perturbix_score <- function(x, digits = 4, ...) {
  cat(sprintf("Stability score of %d points in %d clusters\n",
              length(x$labels), length(x$sizes)))
  cat(sprintf("  mean baseline score  %s  (%d baselines, %s, seed %d, beta %s)\n",
              format(x$score, digits = digits), x$baselines, x$scheme, x$seed,
              format(x$beta, digits = digits)))
  cat(sprintf("  own-cluster stability %s\n",
              format(x$own_stability, digits = digits)))
  cat("Mean stability of each cluster's points in their own cluster:\n")
  print(own_cluster_means(x), digits = digits)
  invisible(x)
}

own_cluster_means <- function(x) {
  means <- diag(x$cluster_stability)
  means[x$sizes == 0] <- NA
  stats::setNames(means, names(x$sizes))
}

#' @rdname stability_score
#' @export
summary.perturbix_score <- function(object, ...) {
  own <- object$stability[cbind(seq_along(object$labels),
                                as.integer(object$labels))]
  by_cluster <- split(own, object$labels)
  clusters <- data.frame(
    size = as.integer(object$sizes),
    own_stability = own_cluster_means(object),
    min_stability = vapply(by_cluster, function(v)
      if (length(v)) min(v) else NA_real_, numeric(1)),
    row.names = names(object$sizes)
  )
  structure(list(
    score = object$score,
    baselines = stats::quantile(object$baseline_scores,
                                c(0, 0.05, 0.5, 0.95, 1), names = TRUE,
                                na.rm = TRUE),
    own_stability = object$own_stability,
    clusters = clusters,
    settings = object[c("beta", "baselines", "seed", "scheme")]
  ), class = "summary.perturbix_score")
}

#' @rdname stability_score
#' @export
print.summary.perturbix_score <- function(x, digits = 4, ...) {
  s <- x$settings
  cat(sprintf("Stability score %s against %d baselines (%s, seed %d, beta %s)\n",
              format(x$score, digits = digits), s$baselines, s$scheme, s$seed,
              format(s$beta, digits = digits)))
  if (s$baselines > 0L) {
    cat("Baseline scores:\n")
    print(x$baselines, digits = digits)
  }
  cat(sprintf("Own-cluster stability %s\n",
              format(x$own_stability, digits = digits)))
  cat("Clusters:\n")
  print(x$clusters, digits = digits)
  invisible(x)
}
