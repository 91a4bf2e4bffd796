# Euclidean (and Manhattan) distances from points to centres, the centres'
# columns matched to the data's.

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
  call <- sys.call()
  x <- as_data_matrix(x, "x", call)
  labels <- NULL
  if (is.list(centres) && !is.data.frame(centres)) {
    fit <- centres
    centres <- fit_centres(fit, x, call = call)
    if (is.null(centres)) {
      abort(paste0("centres must be a matrix of centres, one row per cluster, ",
                   "or a fit with centres over the columns of x (kmeans(), ",
                   "cluster::pam(), mclust::Mclust()), not ", describe(fit)),
            "argument", call)
    }
    labels <- labels_of(fit)
  }
  centres <- centres_over(as_data_matrix(centres, "centres", call), x,
                          call = call)
  if (is.null(rownames(centres))) rownames(centres) <- seq_len(nrow(centres))
  d <- euclidean_to_centres(x, centres)
  if (!is.null(labels)) warn_far_labels(d, labels, call = call)
  d
}

# Centres (K rows) over the columns of the data, in the data's column
# order. Where both name their columns the names decide: the same names in
# another order reorder the centres' columns, other names are refused
# (distances over columns matched by position would be distances between
# different coordinates). A different number of columns is refused. With
# labels (whole numbers naming rows of the centres), data whose points are
# mostly nearer another centre than their own are warned about.
centres_over <- function(centres, data, arg = "x", what = "centres",
                         labels = NULL, call) {
  p <- ncol(data)
  if (ncol(centres) != p) {
    if (identical(what, "centres")) {
      abort(sprintf(paste0("centres must have the %d columns of %s, one per ",
                           "coordinate, but it has %d"), p, arg, ncol(centres)),
            "argument", call)
    }
    abort(sprintf(paste0("%s has %d columns but %s have %d: pass the data the ",
                         "fit was made from"), arg, p, what, ncol(centres)),
          "argument", call)
  }
  have <- colnames(data)
  want <- colnames(centres)
  if (!is.null(have) && !is.null(want) && !identical(have, want)) {
    at <- match(have, want)
    if (anyNA(at) || anyDuplicated(at) || anyDuplicated(have)) {
      abort(sprintf(paste0("the columns of %s (%s) are not those of %s (%s): ",
                           "pass the data the fit was made from, its columns ",
                           "named as when it was fitted"),
                    arg, quoted(have), what, quoted(want)), "argument", call)
    }
    centres <- centres[, at, drop = FALSE]
  }
  if (!is.null(labels)) {
    warn_far_labels(euclidean_to_centres(as_data_matrix(data, arg, call), centres),
                    labels, arg, what, call)
  }
  centres
}

# Warns when most points' labels are not their nearest column of d: the
# data are then not those the fit was made from, or not in its
# coordinates. Labels that do not name columns by number are not checked.
warn_far_labels <- function(d, labels, arg = "x", what = "the fit's centres",
                            call) {
  k <- ncol(d)
  if (k < 2L || !is.numeric(labels) || length(labels) != nrow(d) ||
      !nrow(d) || !all(labels == round(labels) & labels >= 1 & labels <= k)) {
    return(invisible())
  }
  nearest <- max.col(-d, ties.method = "first")
  far <- sum(nearest != labels)
  if (2 * far > length(labels)) {
    warn(sprintf(paste0("%d of the %d points of %s are nearer another of %s ",
                        "than their own cluster's: %s may not be the data the ",
                        "fit was made from, or its columns may be in another ",
                        "order; pass that data"),
                 far, length(labels), arg, what, arg), "data", call)
  }
  invisible()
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
