#' Stability image around cluster centres
#'
#' Lays a grid of \code{nx} by \code{ny} cells over a rectangle of the plane
#' and gives every cell the largest stability that a point at its centre
#' would have, its distances to the K centres being Euclidean distances.
#' Cells where one centre clearly dominates are close to 1; cells near the
#' boundaries between clusters fall towards \code{1/K}.  The cell nearest
#' each centre is set to 1.
#'
#' Without \code{xlim} (\code{ylim}) the range of the grid is the range of
#' the centres' x (y) coordinates, widened by \code{margin} times that range
#' on each side; an axis on which all centres coincide gets the extent of
#' the other axis (or 2, when both coincide).  With a single centre every
#' cell is 1.
#'
#' @param centres A K-by-2 numeric matrix or data frame: the x and y
#'   coordinates of each cluster centre, for example \code{kmeans()$centers}
#'   of two-dimensional data.
#' @inheritParams point_stability
#' @param nx,ny The number of grid cells along x and along y.
#' @param xlim,ylim \code{NULL}, or the two bounds of the grid along x (y).
#' @param margin The fraction of the centres' range added on each side of an
#'   axis whose bounds are not given.
#' @param threads The number of threads, a whole number from 1 to 1024;
#'   the results are the same on any number. The default is
#'   \code{\link{perturbix_threads}()}.
#' @return An object of class \code{perturbix_image}: a list with \code{x}
#'   and \code{y}, the coordinates of the cell centres, and \code{z}, the
#'   \code{nx}-by-\code{ny} matrix of the cells' stabilities, which
#'   \code{\link[graphics]{image}} draws directly; with \code{centres},
#'   \code{beta} and \code{margin}.  Its \code{plot} method draws the image
#'   with the centres and a colour key.
#' @examples
#' centres <- rbind(a = c(0, 0), b = c(4, 1), c = c(1, 3))
#' img <- stability_image(centres, nx = 80, ny = 80)
#' img
#' image(img)
#' plot(img)
#' @export
stability_image <- function(centres, beta = 1, nx = 200, ny = 200, xlim = NULL,
                            ylim = NULL, margin = 0.1,
                            threads = perturbix_threads()) {
  centres <- as_data_matrix(centres, "centres")
  if (ncol(centres) != 2L) {
    stop(sprintf(paste0("centres must have two columns, x and y, not %d; for ",
                        "centres in more dimensions, project them first, for ",
                        "example with predict(prcomp(x), centres)[, 1:2]"),
                 ncol(centres)), call. = FALSE)
  }
  k <- nrow(centres)
  if (k == 0L) stop("centres must have at least one row", call. = FALSE)
  beta <- as_number(beta, "beta", finite = FALSE)
  nx <- as_count(nx, "nx", min = 1L)
  ny <- as_count(ny, "ny", min = 1L)
  margin <- as_number(margin, "margin")
  threads <- as_threads(threads)
  xlim <- as_limits(xlim, "xlim")
  ylim <- as_limits(ylim, "ylim")

  # All four bounds 0 let the library derive them from the centres; an axis
  # whose bounds it cannot derive (all centres on one line) is set here.
  span <- c(diff(range(centres[, 1])), diff(range(centres[, 2])))
  derive <- is.null(xlim) && is.null(ylim) && all(span > 0) && k >= 2L
  if (!derive) {
    xlim <- xlim %||% centre_limits(centres[, 1], span[2], margin)
    ylim <- ylim %||% centre_limits(centres[, 2], span[1], margin)
  }
  bounds <- if (derive) c(0, 0, 0, 0) else c(xlim, ylim)

  image <- double(as.double(nx) * ny)
  grid_x <- double(nx)
  grid_y <- double(ny)
  native("_make_stability_image_run", image, nx, ny, bounds[1], bounds[2],
         bounds[3], bounds[4], to_rows(centres), k, beta, grid_x, grid_y,
         margin, threads)
  if (k == 1L) {
    # The library fills a one-centre image with 1 and leaves the grid alone.
    grid_x <- cell_centres(sort(xlim), nx)
    grid_y <- cell_centres(sort(ylim), ny)
  }
  structure(list(x = grid_x, y = grid_y, z = matrix(image, nx, ny),
                 centres = centres, beta = beta, margin = margin),
            class = "perturbix_image")
}

as_limits <- function(lim, arg) {
  if (is.null(lim)) return(NULL)
  ok <- is.numeric(lim) && length(lim) == 2L && all(is.finite(lim)) &&
    lim[1] != lim[2]
  if (!ok) {
    stop(sprintf("%s must be NULL or two different finite numbers", arg),
         call. = FALSE)
  }
  as.double(lim)
}

# Bounds from the centres' coordinates on one axis, widened as the library
# widens them.
centre_limits <- function(v, other_span, margin) {
  lo <- min(v)
  hi <- max(v)
  if (hi == lo) {
    half <- if (other_span > 0) other_span / 2 else 1
    lo <- lo - half
    hi <- hi + half
  }
  w <- (hi - lo) * margin
  c(lo - w, hi + w)
}

# Cell centres along one axis, formed as the library forms them.
cell_centres <- function(lim, cells) {
  step <- (lim[2] - lim[1]) / cells
  first <- 0.5 * step + lim[1]
  (seq_len(cells) - 1) * step + first
}

#' @rdname stability_image
#' @param x,object A result of \code{stability_image()}, or its summary.
#' @param digits The number of significant digits to print.
#' @param ... Ignored by the \code{print} and \code{summary} methods.
#' @export
print.perturbix_image <- function(x, digits = 3, ...) {
  cat(sprintf("Stability image of %d centres on a %d x %d grid (beta %s)\n",
              nrow(x$centres), length(x$x), length(x$y),
              format(x$beta, digits = digits)))
  cat(sprintf("  x from %s to %s, y from %s to %s (cell centres)\n",
              format(min(x$x), digits = digits), format(max(x$x), digits = digits),
              format(min(x$y), digits = digits), format(max(x$y), digits = digits)))
  cat(sprintf("  stability from %s to %s\n", format(min(x$z), digits = digits),
              format(max(x$z), digits = digits)))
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
    stability = stats::quantile(object$z, c(0, 0.1, 0.25, 0.5, 0.75, 0.9, 1)),
    firm = mean(object$z >= 0.9)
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
