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
  if (inherits(fit, "hcut") && (is.matrix(fit[["data"]]) ||
                                 is.data.frame(fit[["data"]]) ||
                                 inherits(fit[["data"]], "dist"))) {
    return(fit[["data"]])
  }
  if (inherits(fit, c("pam", "clara", "fanny", "twins")) &&
      !is.null(fit[["data"]])) {
    data <- fit[["data"]]
    # pam's standardisation leaves a constant column NA throughout (its
    # spread is 0), and pam then measures without it; so does the score.
    blank <- is.matrix(data) && anyNA(data) && nrow(data) > 0L
    if (blank) blank <- colSums(!is.na(data)) == 0L
    if (any(blank)) data[, blank] <- 0
    return(data)
  }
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
  } else if (inherits(fit, c("pam", "clara"))) {
    if (is.matrix(fit[["medoids"]])) {
      centres <- fit[["medoids"]]
    } else if (!is.null(data) && is.numeric(medoid_rows(fit)) &&
               all(medoid_rows(fit) %in% seq_len(nrow(data)))) {
      centres <- data[medoid_rows(fit), , drop = FALSE]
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
# fit whose labels are not the rows of its centres. The columns are matched
# to the data's by centres_over(), which refuses data that cannot be the
# fit's.
fit_centres <- function(fit, data, arg = "x") {
  if (is.null(data)) return(NULL)
  centres <- centres_of(fit, data)
  labels <- labels_of(fit)
  if (is.null(centres) || !is.numeric(labels) ||
      !all(labels %in% seq_len(nrow(centres)))) {
    return(NULL)
  }
  centres_over(centres, data, arg, what = "the fit's centres")
}

# Centres (K rows) over the columns of the data, in the data's column
# order. Where both name their columns the names decide: the same names in
# another order reorder the centres' columns, other names are refused
# (distances over columns matched by position would be distances between
# different coordinates). A different number of columns is refused. With
# labels (whole numbers naming rows of the centres), data whose points are
# mostly nearer another centre than their own are warned about.
centres_over <- function(centres, data, arg = "x", what = "centres",
                         labels = NULL) {
  p <- ncol(data)
  if (ncol(centres) != p) {
    if (identical(what, "centres")) {
      abort(sprintf(paste0("centres must have the %d columns of %s, one per ",
                           "coordinate, but it has %d"), p, arg, ncol(centres)))
    }
    abort(sprintf(paste0("%s has %d columns but %s have %d: pass the data the ",
                         "fit was made from"), arg, p, what, ncol(centres)))
  }
  have <- colnames(data)
  want <- colnames(centres)
  if (!is.null(have) && !is.null(want) && !identical(have, want)) {
    at <- match(have, want)
    if (anyNA(at) || anyDuplicated(at) || anyDuplicated(have)) {
      abort(sprintf(paste0("the columns of %s (%s) are not those of %s (%s): ",
                           "pass the data the fit was made from, its columns ",
                           "named as when it was fitted"),
                    arg, quoted(have), what, quoted(want)))
    }
    centres <- centres[, at, drop = FALSE]
  }
  if (!is.null(labels)) {
    warn_far_labels(euclidean_to_centres(as_data_matrix(data, arg), centres),
                    labels, arg, what)
  }
  centres
}

# Warns when most points' labels are not their nearest column of d: the
# data are then not those the fit was made from, or not in its
# coordinates. Labels that do not name columns by number are not checked.
warn_far_labels <- function(d, labels, arg = "x", what = "the fit's centres") {
  k <- ncol(d)
  if (k < 2L || !is.numeric(labels) || length(labels) != nrow(d) ||
      !nrow(d) || !in_one_to(labels, k)) {
    return(invisible())
  }
  nearest <- max.col(-d, ties.method = "first")
  far <- sum(nearest != labels)
  if (2 * far > length(labels)) {
    warn(sprintf(paste0("%d of the %d points of %s are nearer another of %s ",
                        "than their own cluster's: %s may not be the data the ",
                        "fit was made from, or its columns may be in another ",
                        "order; pass that data"),
                 far, length(labels), arg, what, arg))
  }
  invisible()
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
#' The columns of \code{centres} are those of \code{x}: where both have
#' column names they are matched by name (the same names in another order
#' are put in the order of \code{x}; other names are refused), and a
#' different number of columns is refused; \code{\link{stability_image}}
#' and \code{\link{stability_score}} match a fit to its data the same way.
#' For a fit, data on which most points are nearer another centre than
#' their own cluster's are warned about: they are not the fit's data, or
#' not in its coordinates.  The distances are Euclidean for every fit (a
#' fit's score uses the fit's own metric; see \code{\link{stability_score}}).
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
  labels <- NULL
  if (is.list(centres) && !is.data.frame(centres)) {
    fit <- centres
    centres <- fit_centres(fit, x)
    if (is.null(centres)) {
      abort(paste0("centres must be a matrix of centres, one row per cluster, ",
                   "or a fit with centres over the columns of x (kmeans(), ",
                   "cluster::pam(), mclust::Mclust()), not ", describe(fit)))
    }
    labels <- labels_of(fit)
  }
  centres <- centres_over(as_data_matrix(centres, "centres"), x)
  if (is.null(rownames(centres))) rownames(centres) <- seq_len(nrow(centres))
  d <- euclidean_to_centres(x, centres)
  if (!is.null(labels)) warn_far_labels(d, labels)
  d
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

# The point-cluster distances of a fit over its data, and the route they
# took in words (kept in the score and printed): to its centres when it has
# them, in the metric of the fit (a pam fit's, over its standardised data
# when it standardised; a Gaussian mixture's own quadratic distances), else
# from dist(x) by `method`. `x` is the data matrix or a dist object over
# the same points.
fit_distances <- function(fit, x, labels, method) {
  linkage <- if (method == "medoid") "to the medoids of" else
    "average linkage of"
  if (inherits(x, "dist")) {
    if (inherits(fit, c("pam", "clara")) && is.numeric(medoid_rows(fit))) {
      return(list(d = dist_columns(x, medoid_rows(fit)),
                  how = "the dist's own, to the medoids"))
    }
    return(list(d = cluster_distances(x, labels, method),
                how = paste(linkage, "the dist")))
  }
  centres <- fit_centres(fit, x)
  if (is.null(centres)) {
    own <- own_dissimilarities(fit, x)
    if (is.null(own)) own <- list(dd = stats::dist(x), how = "dist(x)")
    return(list(d = cluster_distances(own$dd, labels, method),
                how = paste(linkage, own$how)))
  }
  out <- if (inherits(fit, c("pam", "clara"))) {
    pam_distances(fit, x, centres)
  } else if (inherits(fit, "Mclust")) {
    list(d = mixture_distances(fit, x, centres),
         how = paste0("the mixture's own (Mahalanobis to each component, ",
                      "with its volume and proportion)"))
  } else {
    list(d = euclidean_to_centres(x, centres),
         how = if (inherits(fit, "kmeans")) "Euclidean, to the k-means centres"
               else "Euclidean, to the centres")
  }
  warn_far_labels(out$d, labels)
  out
}

# The rows of the data that are a pam or clara fit's medoids.
medoid_rows <- function(fit) {
  if (inherits(fit, "clara")) fit[["i.med"]] else fit[["id.med"]]
}

# A pam (or clara) fit's distances to its medoids, in its metric, over the data as
# pam saw them: standardised (centred on the column means, scaled by the
# mean absolute deviations) when it was asked to. The data pam keeps are
# standardised already (they carry the centre and scale pam used) and its
# $medoids are rows of the data it was given, so both are brought to the
# standardised coordinates once: standardising the kept data again, or
# leaving the medoids raw, would measure the points and their medoids in
# different coordinates.
pam_distances <- function(fit, x, centres) {
  called <- fit[["call"]][["metric"]]
  if (is.character(called) && !called[1L] %in% c("euclidean", "manhattan")) {
    abort(sprintf(paste0("d is a %s fit in the metric \"%s\", whose distances ",
                         "to its medoids are not computed here; score its ",
                         "labels with its dissimilarities, as in ",
                         "stability_score(<dist in that metric>, fit$clustering)"),
                  class(fit)[1L], called[1L]))
  }
  kept <- fit[["data"]]
  stand <- pam_standardised(fit)
  if (stand) {
    spread <- attr(kept, "scaled:scale")
    if (!is.null(spread) && identical(attr(x, "scaled:scale"), spread)) {
      centre <- attr(kept, "scaled:center")  # x is pam's own, standardised
    } else {
      centre <- colMeans(x)
      spread <- colMeans(abs(sweep(x, 2L, centre)))
      x <- scale(x, centre, spread)
    }
    centres <- scale(centres, centre, spread)
  }
  # Constant columns (spread 0) count for nothing, as in pam, which then
  # scales the distances up by the share of the columns it measured.
  flat <- if (stand) !(is.finite(spread) & spread > 0) else logical(ncol(x))
  if (any(flat)) {
    x[, flat] <- 0
    centres[, flat] <- 0
  }
  share <- ncol(x) / max(sum(!flat), 1L)
  d <- euclidean_to_centres(x, centres)
  if (share != 1) d <- d * sqrt(share)
  metric <- "Euclidean"
  manhattan <- if (is.character(called)) identical(called, "manhattan") else
    !is.null(called) &&
      pam_objective_is(fit, manhattan_to_centres(x, centres) * share) &&
      !pam_objective_is(fit, d)
  if (manhattan) {
    d <- manhattan_to_centres(x, centres) * share
    metric <- "Manhattan"
  }
  list(d = d, how = paste0(metric, ", to the medoids",
                           if (stand) " of the standardised data"))
}

# Whether pam standardised the data: stand = TRUE in its call or, for a
# call that named stand by a variable, kept data whose columns have mean 0
# and mean absolute deviation 1, as pam's standardisation leaves them.
# (Kept data carry "scaled:scale" whenever the input came from scale(),
# standardised by pam or not, so that attribute alone does not tell.)
pam_standardised <- function(fit) {
  stand <- fit[["call"]][["stand"]]
  if (is.logical(stand) || is.null(stand)) return(isTRUE(stand))
  kept <- fit[["data"]]
  if (!is.matrix(kept) || !is.numeric(kept) || nrow(kept) < 2L) return(FALSE)
  centred <- abs(colMeans(kept)) < 1e-8
  spread <- abs(colMeans(abs(kept)) - 1) < 1e-8
  all(centred & spread)
}

# Whether distances to the medoids give pam's objective, the mean distance
# of the points to their medoids: tells the metric of a call that named it
# by a variable.
pam_objective_is <- function(fit, d) {
  objective <- fit[["objective"]]
  labels <- fit[["clustering"]]
  if (!is.numeric(objective) || !length(objective) ||
      !in_one_to(labels, ncol(d))) {
    return(FALSE)
  }
  mean_distance <- mean(d[cbind(seq_len(nrow(d)), labels)])
  goal <- objective[[length(objective)]]
  isTRUE(abs(mean_distance - goal) <= 1e-8 * max(abs(goal), 1e-300))
}

# Each point's distance to each component of a Gaussian mixture, in the
# model's own terms: the square root of its quadratic discriminant,
#   (x - mu_k)' S_k^-1 (x - mu_k) + log det S_k - 2 log p_k - c,
# that is -2 log(p_k phi_k(x)) up to a constant, with c the smallest
# log det S_k - 2 log p_k over the components, so that it is never below
# the squared Mahalanobis distance and never negative. The nearest
# component is then the one the model assigns the point to; the
# Euclidean distance to the means ignores the components' shapes, and the
# Mahalanobis distance alone ignores their volumes and proportions (on
# iris, faithful, banknote, diabetes and USArrests at G = 2 to 4, up to 93
# and 22 points are nearer another component than their own by those two,
# at most 1 by this one). With equal volumes and proportions it is the
# Mahalanobis distance. The quadratic form goes through the Cholesky factor
# of S_k.
mixture_distances <- function(fit, x, centres) {
  variance <- fit[["parameters"]][["variance"]]
  k <- nrow(centres)
  p <- ncol(x)
  sigma <- variance[["sigma"]]
  if (p == 1L && is.null(sigma)) {
    sigma <- array(rep_len(as.double(variance[["sigmasq"]]), k), c(1L, 1L, k))
  }
  if (!is.numeric(sigma) || length(sigma) != p * p * k) {
    abort(sprintf(paste0("the Mclust fit holds no covariance matrices for its ",
                         "%d components in $parameters$variance$sigma; pass ",
                         "the fit as mclust::Mclust() returned it"), k))
  }
  names <- dimnames(sigma)[[1]]
  dim(sigma) <- c(p, p, k)
  if (!is.null(colnames(x)) && !is.null(names)) {
    at <- match(colnames(x), names)
    if (!anyNA(at)) sigma <- sigma[at, at, , drop = FALSE]
  }
  pro <- fit[["parameters"]][["pro"]]
  pro <- if (is.numeric(pro) && length(pro) >= k) pro[seq_len(k)] else
    rep(1 / k, k)
  tx <- t(x)
  quad <- matrix(0, nrow(x), k)
  penalty <- double(k)
  for (j in seq_len(k)) {
    r <- tryCatch(chol(sigma[, , j]), error = function(e) NULL)
    if (is.null(r) || !all(is.finite(r)) || pro[j] <= 0) {
      abort(sprintf(paste0("component %d of the Mclust fit has no positive ",
                           "definite covariance matrix or no weight, so ",
                           "its distances are not defined"), j))
    }
    z <- backsolve(r, tx - centres[j, ], transpose = TRUE)
    quad[, j] <- colSums(z^2)
    penalty[j] <- 2 * sum(log(diag(r))) - 2 * log(pro[j])
  }
  d <- sqrt(sweep(quad, 2L, penalty - min(penalty), "+"))
  dimnames(d) <- list(rownames(x), rownames(centres))
  d
}
