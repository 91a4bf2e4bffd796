# The clusterings R users already have, read as labels and centres: kmeans
# ($cluster, $centers), cluster::pam ($clustering, $medoids), mclust::Mclust
# ($classification, $parameters$mean), dbscan::dbscan, hdbscan and optics
# ($cluster, 0 for noise), and plain label vectors. stability_score() and
# stability_scan() both read fits through these.

# The cluster of each point in a fit, or the fit itself when it is a vector
# of labels.
fit_labels <- function(fit) {
  labels <- labels_of(fit)
  if (!is.null(labels)) return(labels)
  abort(paste0("the clustering function must return a vector of labels, or a ",
               "fit holding them in $cluster (as kmeans() and dbscan::dbscan() ",
               "do), $clustering (as cluster::pam() does) or $classification ",
               "(as mclust::Mclust() does)"))
}

labels_of <- function(fit) {
  if (is.factor(fit) || (is.atomic(fit) && is.null(dim(fit)))) return(fit)
  if (is.list(fit)) {
    for (field in c("cluster", "clustering", "classification")) {
      labels <- fit[[field]]
      if (!is.null(labels)) return(labels)
    }
  }
  NULL
}

# The label a fit gives its noise points: 0 for the density-based fits that
# mark noise so, NULL for every other.
fit_noise <- function(fit) {
  if (inherits(fit, c("dbscan", "hdbscan", "optics"))) 0 else NULL
}

# The data a fit keeps (Mclust always, pam unless it got dissimilarities),
# or NULL.
fit_data <- function(fit) {
  if (inherits(fit, "Mclust") && is.matrix(fit[["data"]])) return(fit[["data"]])
  if (inherits(fit, "pam") && !is.null(fit[["data"]])) return(fit[["data"]])
  NULL
}

# A fit's centres, one row per cluster: a k-means fit's $centers, a pam
# fit's medoids (its $medoids when they are coordinates, else the rows
# $id.med of `data`), an Mclust fit's component means. NULL for any other
# fit, and for a pam fit to dissimilarities without data.
centres_of <- function(fit, data = NULL) {
  if (!is.list(fit)) return(NULL)
  centres <- NULL
  if (is.matrix(fit[["centers"]])) {
    centres <- fit[["centers"]]
  } else if (inherits(fit, "pam")) {
    if (is.matrix(fit[["medoids"]])) {
      centres <- fit[["medoids"]]
    } else if (!is.null(data) && is.numeric(fit[["id.med"]]) &&
               all(fit[["id.med"]] %in% seq_len(nrow(data)))) {
      centres <- data[fit[["id.med"]], , drop = FALSE]
    }
    if (!is.null(centres)) rownames(centres) <- NULL
  } else if (inherits(fit, "Mclust") && is.numeric(fit[["parameters"]][["mean"]])) {
    means <- fit[["parameters"]][["mean"]]
    centres <- if (is.matrix(means)) t(means) else matrix(means, ncol = 1L)
    rownames(centres) <- NULL
  }
  if (!is.null(centres) && is.null(rownames(centres))) {
    rownames(centres) <- seq_len(nrow(centres))
  }
  centres
}

# The centres of a fit over the columns of `data`, named after the labels
# they belong to; NULL without data, for a fit without centres, and for a
# fit whose labels are not the rows of its centres.
fit_centres <- function(fit, data) {
  if (is.null(data)) return(NULL)
  centres <- centres_of(fit, data)
  labels <- labels_of(fit)
  if (is.null(centres) || ncol(centres) != ncol(data) || !is.numeric(labels) ||
      !all(labels %in% seq_len(nrow(centres)))) {
    return(NULL)
  }
  centres
}

#' Distances from every point to every centre
#'
#' The Euclidean distance from each point (row of \code{x}) to each centre
#' (row of \code{centres}): the \code{d} that \code{\link{stability_score}}
#' and \code{\link{point_stability}} take for a clustering with centres,
#' such as a k-means fit.  Data whose scale would overflow or underflow the
#' squared distances (coordinates beyond about 1e150 or all below 1e-150)
#' are rescaled for the computation, so that the distances stay finite and
#' exact to rounding.
#'
#' @param x The data: a numeric matrix or data frame, points as rows.
#' @param centres The centres: a numeric matrix or data frame with one row
#'   per cluster over the columns of \code{x}, such as a \code{kmeans} fit's
#'   \code{$centers}; or a fit itself (\code{kmeans}, \code{cluster::pam},
#'   \code{mclust::Mclust}), whose centres, medoids or means are then used.
#' @return The n-by-K distance matrix, rows named after the rows of
#'   \code{x}, columns after the rows of \code{centres} (1..K when they have
#'   no names).
#' @examples
#' x <- scale(faithful)
#' set.seed(1)
#' fit <- kmeans(x, centers = 3, nstart = 10)
#' d <- centre_distances(x, fit$centers)
#' head(d)
#' stability_score(d, fit$cluster, baselines = 20, seed = 1)
#' @export
centre_distances <- function(x, centres) {
  x <- as_data_matrix(x, "x")
  if (is.list(centres) && !is.data.frame(centres)) {
    fit <- centres
    centres <- fit_centres(fit, x)
    if (is.null(centres)) {
      abort(paste0("centres must be a matrix of centres, one row per cluster, ",
                   "or a fit with centres over the columns of x (kmeans(), ",
                   "cluster::pam(), mclust::Mclust()), not ", describe(fit)))
    }
  }
  centres <- as_data_matrix(centres, "centres")
  if (ncol(centres) != ncol(x)) {
    abort(sprintf(paste0("centres must have the %d columns of x, one per ",
                         "coordinate, but it has %d"), ncol(x), ncol(centres)))
  }
  if (is.null(rownames(centres))) rownames(centres) <- seq_len(nrow(centres))
  euclidean_to_centres(x, centres)
}

# Euclidean distances from every point to every centre, points as rows;
# both checked finite. Rescaled by the largest magnitude when squares would
# leave the range of doubles; otherwise the plain formula, so that the
# distances have its bits.
euclidean_to_centres <- function(x, centres) {
  n <- nrow(x)
  size <- max(abs(range(x)), abs(range(centres)), 0)
  scale <- if (size > 1e150 || (size > 0 && size < 1e-150)) size else 1
  tx <- t(x)
  if (scale != 1) {
    tx <- tx / scale
    centres <- centres / scale
  }
  d <- vapply(seq_len(nrow(centres)), function(j)
    sqrt(colSums((tx - centres[j, ])^2)), numeric(n))
  d <- matrix(d, n, nrow(centres))
  if (scale != 1) d <- d * scale
  dimnames(d) <- list(rownames(x), rownames(centres))
  d
}

# Manhattan distances to centres, for pam fits made with that metric.
manhattan_to_centres <- function(x, centres) {
  tx <- t(x)
  d <- vapply(seq_len(nrow(centres)), function(j)
    colSums(abs(tx - centres[j, ])), numeric(nrow(x)))
  d <- matrix(d, nrow(x), nrow(centres))
  dimnames(d) <- list(rownames(x), rownames(centres))
  d
}

# Columns `cols` of the full matrix of a dist object, read from the packed
# lower triangle without forming the n-by-n matrix: n-by-length(cols).
dist_columns <- function(d, cols) {
  n <- dist_size(d)
  out <- matrix(0, n, length(cols))
  i <- seq_len(n)
  for (c in seq_along(cols)) {
    j <- cols[[c]]
    lo <- pmin(i, j)
    hi <- pmax(i, j)
    at <- (lo - 1) * n - lo * (lo - 1) / 2 + hi - lo
    v <- d[ifelse(i == j, 1, at)]
    v[i == j] <- 0
    out[, c] <- v
  }
  dimnames(out) <- list(dist_names(d), as.character(seq_along(cols)))
  out
}

# The point-cluster distances of a fit over its data: to its centres when it
# has them (in the metric a pam fit used), else from dist(x) by `method`.
# `x` is the data matrix or a dist object over the same points.
fit_distances <- function(fit, x, labels, method) {
  if (inherits(x, "dist")) {
    if (inherits(fit, "pam") && is.numeric(fit[["id.med"]])) {
      return(dist_columns(x, fit[["id.med"]]))
    }
    return(cluster_distances(x, labels, method))
  }
  centres <- fit_centres(fit, x)
  if (is.null(centres)) return(cluster_distances(stats::dist(x), labels, method))
  if (inherits(fit, "pam")) {
    metric <- fit[["call"]][["metric"]]
    stand <- isTRUE(fit[["call"]][["stand"]])
    if (stand) {
      # pam's standardisation: centred on the means, scaled by the mean
      # absolute deviations.
      centre <- colMeans(x)
      spread <- colMeans(abs(sweep(x, 2L, centre)))
      x <- scale(x, centre, spread)
      centres <- scale(centres, centre, spread)
    }
    if (identical(metric, "manhattan")) return(manhattan_to_centres(x, centres))
  }
  euclidean_to_centres(x, centres)
}
