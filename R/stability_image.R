#' Stability image around cluster centres
#'
#' Lays a grid of \code{nx} by \code{ny} cells over a rectangle of the plane
#' and gives every cell the largest stability that a point at its centre
#' would have, its distances to the K centres being Euclidean distances.
#' Cells where one centre clearly dominates are close to 1; cells near the
#' boundaries between clusters fall towards \code{1/K}.  The cell nearest
#' each centre is set to 1.
#'
#' \code{centres} is a matrix of centres or a fit that holds them: a
#' \code{kmeans()} fit (its \code{centers} and \code{cluster}), a
#' \code{cluster::pam()} fit (its \code{medoids} and \code{clustering}; for a
#' fit to a \code{dist}, the medoids are taken from \code{data}) or an
#' \code{mclust::Mclust()} fit (its component means and
#' \code{classification}).  Any other clustering of \code{data} is drawn
#' around its clusters' centroids (the means of their points): give its
#' labels, as \code{stability_image(labels, data)} or
#' \code{stability_image(data = x, labels = labels)}, or a fit that holds
#' labels without centres (\code{cluster::fanny}, \code{factoextra::hcut},
#' \code{dbscan::dbscan}, whose noise points are then left out).  With
#' \code{data}, the points are kept in the
#' result and drawn over the image, coloured by their cluster when the
#' labels are known (from the fit, or \code{labels}).
#'
#' Data of more than two dimensions are shown on their first two principal
#' components (\code{\link[stats]{prcomp}} of \code{data}, centred, not
#' scaled), and the centres are projected the same way; the distances of
#' the image are then distances in that plane.  The plot says so on its
#' axes.
#'
#' Without \code{xlim} (\code{ylim}) the range of the grid along x (y) is
#' the range of the centres' coordinates, and of the points' when
#' \code{data} is given, widened by \code{margin} times that range on each
#' side; an axis on which all of them coincide gets the extent of the other
#' axis (or 2, when both coincide).  With a single centre every cell is 1.
#'
#' @param centres A K-by-2 numeric matrix or data frame of the cluster
#'   centres (K-by-p, with \code{data} of p columns), or a fit holding them;
#'   or, with \code{data}, the cluster of each of its points (the image is
#'   then drawn around the clusters' centroids); see Details.
#' @param data \code{NULL}, or the clustered points: a numeric matrix or
#'   data frame with the columns of the centres, points as rows.
#' @param labels The cluster of each point of \code{data}, as
#'   \code{\link{stability_score}} takes them; by default those of the fit,
#'   if \code{centres} is one.
#' @inheritParams point_stability
#' @param nx,ny The number of grid cells along x and along y.
#' @param xlim,ylim \code{NULL}, or the two bounds of the grid along x (y),
#'   in the plane of the image (the principal components, for projected
#'   data): finite, different and less than the largest double apart.
#' @param margin The fraction of the range added on each side of an axis
#'   whose bounds are not given: a finite number, 0 or more.
#' @param threads The number of threads, a whole number from 1 to 1024;
#'   the results are the same on any number. The default is
#'   \code{\link{perturbix_threads}()}.
#' @return An object of class \code{perturbix_image}: a list with \code{x}
#'   and \code{y}, the coordinates of the cell centres, and \code{z}, the
#'   \code{nx}-by-\code{ny} matrix of the cells' stabilities, which
#'   \code{\link[graphics]{image}} draws directly; with \code{centres} (in
#'   the plane of the image), \code{beta}, \code{margin}, and, when
#'   \code{data} is given, \code{data} (the points in the plane of the
#'   image), \code{labels} (a factor, or \code{NULL}) and \code{projection}
#'   (\code{NULL}, or the \code{prcomp} object of the data).  Its
#'   \code{plot} method draws the image with the centres, the points and a
#'   colour key.  A warning says when cells are NaN, which happens when the
#'   squared distances overflow (coordinates beyond about 1e154).
#' @examples
#' centres <- rbind(a = c(0, 0), b = c(4, 1), c = c(1, 3))
#' img <- stability_image(centres, nx = 80, ny = 80)
#' img
#' image(img)
#' plot(img)
#'
#' # Around a k-means fit, the grid covering the data
#' x <- scale(faithful)
#' set.seed(1)
#' fit <- kmeans(x, 3, nstart = 5)
#' plot(stability_image(fit, x, nx = 100, ny = 100))
#'
#' # Four dimensions, shown on the first two principal components
#' set.seed(1)
#' fit <- kmeans(iris[, 1:4], 3, nstart = 5)
#' plot(stability_image(fit, iris[, 1:4], nx = 100, ny = 100))
#'
#' # Any clustering of the data, around its clusters' centroids
#' labels <- cutree(hclust(dist(x), "average"), 3)
#' plot(stability_image(labels, x, nx = 100, ny = 100))
#' @export
stability_image <- function(centres = NULL, data = NULL, labels = NULL,
                            beta = 1, nx = 200, ny = 200, xlim = NULL,
                            ylim = NULL, margin = 0.1,
                            threads = perturbix_threads()) {
  call <- sys.call()
  centroid <- image_centroids(centres, data, labels, call)
  if (!is.null(centroid)) {
    centres <- centroid$centres
    data <- centroid$data
    labels <- centroid$labels
  }
  fit <- image_fit(centres, data, call)
  centres <- fit$centres
  if (is.null(labels) && !is.null(data)) labels <- fit$labels
  if (!is.null(centroid)) {
    centres <- centres_over(centres, as_data_matrix(data, "data", call), "data",
                            call = call)
  } else if (!is.null(data)) {
    centres <- centres_over(centres, as_data_matrix(data, "data", call), "data",
                            if (is.null(fit$labels)) "centres" else
                              "the fit's centres", fit$labels, call)
  }
  k <- nrow(centres)
  if (k == 0L) abort("centres must have at least one row", "argument", call)
  beta <- as_number(beta, "beta", finite = FALSE, call = call)
  nx <- as_count(nx, "nx", min = 1L, call = call)
  ny <- as_count(ny, "ny", min = 1L, call = call)
  margin <- as_number(margin, "margin", call = call)
  threads <- as_threads(threads, call = call)
  if (margin < 0) {
    abort(sprintf("margin must be 0 or more, not %s: it is the fraction of the range added on each side",
                 format(margin)), "argument", call)
  }
  xlim <- as_limits(xlim, "xlim", call)
  ylim <- as_limits(ylim, "ylim", call)
  plane <- image_plane(centres, data, call)
  points <- plane$data
  cl <- NULL
  if (!is.null(points) && !is.null(labels)) {
    cl <- as_clusters(labels, nrow(points), k = k,
                      columns = rownames(centres), where = "data", call = call)
    cl <- codes_factor(cl$codes, cl$names)
  }

  # The bounds are always set here and passed to the library as they are:
  # the library computes the cell centres, R reads them back.
  cx <- c(plane$centres[, 1], points[, 1])
  cy <- c(plane$centres[, 2], points[, 2])
  span <- c(diff(range(cx)), diff(range(cy)))
  xlim <- xlim %||% axis_limits(cx, span[2], margin, "x", call)
  ylim <- ylim %||% axis_limits(cy, span[1], margin, "y", call)

  image <- double(as.double(nx) * ny)
  grid_x <- double(nx)
  grid_y <- double(ny)
  # The library writes no grid for a single centre; the centre twice gives
  # the same grid, and every cell of a one-centre image is 1.
  at <- if (k == 1L) plane$centres[c(1L, 1L), , drop = FALSE] else plane$centres
  call_stability_image(image, nx, ny, xlim, ylim, to_rows(at), nrow(at), beta,
                       grid_x, grid_y, margin, threads)
  if (k == 1L) image[] <- 1
  if (anyNA(image)) {
    warn(sprintf(paste0("%d of the %d cells are NaN, where ",
                           "the squared distances to the centres overflow ",
                           "(coordinates reach %s); rescale the centres and ",
                           "the data, for example with scale()"),
                    sum(is.na(image)), length(image),
                    format(max(abs(c(cx, cy, xlim, ylim))), digits = 3)), "nan", call)
  }
  structure(list(x = grid_x, y = grid_y, z = matrix(image, nx, ny),
                 centres = plane$centres, beta = beta, margin = margin,
                 data = points, labels = cl, projection = plane$projection),
            class = "perturbix_image")
}

# A clustering of data without centres, drawn around its clusters'
# centroids: labels as `centres` (a vector as long as the data has rows),
# no centres with `labels`, or a fit that holds labels but no centres
# (fanny, hcut, dbscan...). Noise points of the density-based fits are left
# out of the centroids and the points. NULL when the centres are given.
image_centroids <- function(centres, data, labels, call) {
  if (is.null(data)) {
    if (is.null(centres)) {
      abort("centres is missing: pass centres, a fit, or labels with their data",
            "argument", call)
    }
    return(NULL)
  }
  noise <- NULL
  if (is.null(centres)) {
    if (is.null(labels)) {
      abort(paste0("centres is missing: pass centres, a fit, or the labels of ",
                   "the points of data, stability_image(labels = , data = )"),
            "argument", call)
    }
  } else if ((is.atomic(centres) || is.factor(centres)) &&
             is.null(dim(centres)) && length(centres) == NROW(data)) {
    if (is.null(labels)) labels <- centres
  } else if (is.list(centres) && !is.data.frame(centres) &&
             is.null(centres_of(centres, as_data_matrix(data, "data", call))) &&
             !is.null(labels_of(centres))) {
    if (is.null(labels)) labels <- labels_of(centres)
    if (inherits(centres, noise_fits)) noise <- 0
  } else {
    return(NULL)
  }
  data <- as_data_matrix(data, "data", call)
  if (!(is.atomic(labels) || is.factor(labels)) || length(labels) != nrow(data) ||
      anyNA(labels)) {
    abort(sprintf(paste0("labels must give the cluster of each of the %d ",
                         "points of data, without NA"), nrow(data)),
          "labels", call)
  }
  keep <- !(labels %in% noise)
  if (!any(keep)) {
    abort("every point of data is noise: there is no cluster to draw", "labels",
          call)
  }
  data <- data[keep, , drop = FALSE]
  f <- factor(labels[keep])
  f <- droplevels(f)
  codes <- as.integer(f)
  centres <- rowsum(data, codes, reorder = TRUE) / tabulate(codes, nlevels(f))
  rownames(centres) <- levels(f)
  list(centres = centres, data = data, labels = f)
}

# The centres and, for the points, the labels of a fit, or a matrix of
# centres as it is.
image_fit <- function(centres, data, call) {
  if (!is.list(centres) || is.data.frame(centres)) {
    return(list(centres = as_data_matrix(centres, "centres", call),
                labels = NULL))
  }
  if (!is.null(data)) data <- as_data_matrix(data, "data", call)
  at <- centres_of(centres, data)
  if (is.null(at)) {
    abort(paste0("centres must be a matrix of centres or a fit holding them ",
                "(kmeans(), cluster::pam(), mclust::Mclust()), not ",
                describe(centres), if (inherits(centres, "pam")) {
                  "; the medoids of a pam() fit to a dist are taken from data"
                }), "argument", call)
  }
  list(centres = at, labels = labels_of(centres))
}

# The plane of the image: the two columns of the centres and the data, or,
# for more, the data's first two principal components.
image_plane <- function(centres, data, call) {
  p <- ncol(centres)
  if (is.null(data)) {
    if (p != 2L) {
      abort(sprintf(paste0("centres must have two columns, x and y, not %d; for ",
                          "centres in more dimensions pass the data too, ",
                          "stability_image(centres, data), to show them on the ",
                          "data's first two principal components"), p), "argument", call)
    }
    return(list(centres = centres, data = NULL, projection = NULL))
  }
  data <- as_data_matrix(data, "data", call)
  if (ncol(data) != p) {
    abort(sprintf("data must have the %d columns of the centres, not %d",
                 p, ncol(data)), "argument", call)
  }
  if (p < 2L) {
    abort("centres and data must have at least two columns", "argument", call)
  }
  if (p == 2L) return(list(centres = centres, data = data, projection = NULL))
  if (nrow(data) < 2L) {
    abort("data must hold at least two points to find their principal components", "argument", call)
  }
  # Data from scale() carry "scaled:center" and "scaled:scale", which
  # prcomp() keeps as the projection's own centre and scale when it is asked
  # not to scale: predict() would then divide the centres (and any points
  # drawn later) by the spreads of the original columns. Without them the
  # projection centres and rotates, and nothing else.
  attr(data, "scaled:center") <- NULL
  attr(data, "scaled:scale") <- NULL
  pca <- stats::prcomp(data, center = TRUE, scale. = FALSE)
  at <- stats::predict(pca, centres)[, 1:2, drop = FALSE]
  rownames(at) <- rownames(centres)
  list(centres = at, data = pca$x[, 1:2, drop = FALSE], projection = pca)
}

as_limits <- function(lim, arg, call) {
  if (is.null(lim)) return(NULL)
  ok <- is.numeric(lim) && length(lim) == 2L && all(is.finite(lim)) &&
    is.finite(diff(lim)) && lim[1] != lim[2]
  if (!ok) {
    abort(sprintf(paste0("%s must be NULL or two different finite numbers less ",
                        "than the largest double apart"), arg), "argument", call)
  }
  as.double(lim)
}

# The bounds of one axis: the range of its coordinates, widened by `margin`
# of it on each side; an axis without extent takes the other's (or 2).
axis_limits <- function(v, other_span, margin, axis, call) {
  lo <- min(v)
  hi <- max(v)
  if (hi == lo) {
    half <- if (other_span > 0 && is.finite(other_span)) other_span / 2 else 1
    lo <- lo - half
    hi <- hi + half
  }
  w <- (hi - lo) * margin
  lim <- c(lo - w, hi + w)
  if (!all(is.finite(lim)) || !is.finite(diff(lim))) {
    abort(sprintf(paste0("the grid's %s bounds are not finite: the coordinates ",
                        "span %s, widened by margin = %s on each side; pass a ",
                        "smaller margin, or %slim"), axis,
                 format(hi - lo, digits = 3), format(margin, digits = 3), axis), "argument", call)
  }
  lim
}

#' @rdname stability_image
#' @param x,object A result of \code{stability_image()}, or its summary.
#' @param digits The number of significant digits to print.
#' @param ... Ignored by the \code{print} and \code{summary} methods.
#' @export
print.perturbix_image <- function(x, digits = 3, ...) {
  cat(sprintf("Stability image of %s on a %d x %d grid (beta %s)\n",
              counted(nrow(x$centres), "centre"), length(x$x), length(x$y),
              format(x$beta, digits = digits)))
  cat(sprintf("  x from %s to %s, y from %s to %s (cell centres)\n",
              format(min(x$x), digits = digits), format(max(x$x), digits = digits),
              format(min(x$y), digits = digits), format(max(x$y), digits = digits)))
  cat(sprintf("  stability from %s to %s\n",
              format(min(x$z, na.rm = TRUE), digits = digits),
              format(max(x$z, na.rm = TRUE), digits = digits)))
  if (!is.null(x$projection)) {
    cat("  on the first two principal components of the data\n")
  }
  if (!is.null(x$data)) {
    cat(sprintf("  with %s%s\n", counted(nrow(x$data), "point"),
                if (is.null(x$labels)) "" else " and their clusters"))
  }
  invisible(x)
}

#' @rdname stability_image
#' @export
summary.perturbix_image <- function(object, ...) {
  structure(list(
    grid = c(nx = length(object$x), ny = length(object$y)),
    xlim = range(object$x),
    ylim = range(object$y),
    centres = object$centres,
    stability = stats::quantile(object$z, c(0, 0.1, 0.25, 0.5, 0.75, 0.9, 1),
                                na.rm = TRUE),
    firm = mean(object$z >= 0.9, na.rm = TRUE)
  ), class = "summary.perturbix_image")
}

#' @rdname stability_image
#' @export
print.summary.perturbix_image <- function(x, digits = 3, ...) {
  cat(sprintf("Stability image on a %d x %d grid, x %s .. %s, y %s .. %s\n",
              x$grid[[1]], x$grid[[2]],
              format(x$xlim[1], digits = digits), format(x$xlim[2], digits = digits),
              format(x$ylim[1], digits = digits), format(x$ylim[2], digits = digits)))
  cat("Centres:\n")
  print(x$centres, digits = digits)
  cat("Stability of the cells:\n")
  print(x$stability, digits = digits)
  cat(sprintf("Cells with stability of 0.9 or more: %s%%\n",
              format(100 * x$firm, digits = digits)))
  invisible(x)
}
