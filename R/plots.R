# Drawing: the sorted stability heatmap, the stability image, the scan
# curve and the baseline scores. Stability is always drawn on one fixed
# scale from 0 to 1, with its colour key in the right margin.

stability_colours <- function(n = 256L) {
  grDevices::hcl.colors(n, "YlGnBu", rev = TRUE)
}

raster_ok <- function() {
  isTRUE(grDevices::dev.capabilities("rasterImage")$rasterImage %in%
           c("yes", "non-missing"))
}

# A vertical colour bar for 0..1 just right of the plot region.
colour_key <- function(col, title = "stability") {
  right <- graphics::grconvertX(1, "npc", "inches")
  xs <- graphics::grconvertX(right + c(0.15, 0.32), "inches", "user")
  tick <- graphics::grconvertX(right + 0.38, "inches", "user")
  label <- graphics::grconvertX(right + 0.42, "inches", "user")
  ys <- graphics::grconvertY(c(0, 1), "npc", "user")
  edges <- seq(ys[1], ys[2], length.out = length(col) + 1L)
  graphics::rect(xs[1], edges[-length(edges)], xs[2], edges[-1], col = col,
                 border = NA, xpd = NA)
  graphics::rect(xs[1], ys[1], xs[2], ys[2], border = "grey30", xpd = NA)
  ticks <- seq(0, 1, by = 0.25)
  at <- ys[1] + ticks * diff(ys)
  graphics::segments(xs[2], at, tick, at, col = "grey30", xpd = NA)
  graphics::text(label, at, formatC(ticks, format = "g"), adj = c(0, 0.5),
                 cex = 0.8, xpd = NA)
  top <- graphics::grconvertY(graphics::grconvertY(1, "npc", "inches") + 0.12,
                              "inches", "user")
  graphics::text(mean(xs), top, title, adj = c(0.5, 0), cex = 0.85, xpd = NA)
}

with_key_margin <- function(bottom = 5.1, left = 4.6) {
  old <- graphics::par(mar = c(bottom, left, 4.1, 6.6))
  old
}

draw_heatmap <- function(sorted, main, xlab = NULL, ylab = "stability in cluster",
                         ...) {
  m <- sorted$matrix
  n <- nrow(m)
  k <- ncol(m)
  if (n == 0L || k == 0L) stop("there is nothing to draw: no points or no clusters",
                               call. = FALSE)
  old <- with_key_margin()
  on.exit(graphics::par(old))
  col <- stability_colours()
  if (is.null(xlab)) {
    xlab <- sprintf("%d points, grouped by cluster, most stable first", n)
  }
  graphics::image(0.5 + 0:n, 0.5 + 0:k, m[, rev(seq_len(k)), drop = FALSE],
                  zlim = c(0, 1), col = col, axes = FALSE, xlab = xlab,
                  ylab = ylab, main = main, useRaster = raster_ok(), ...)
  sizes <- as.integer(sorted$sizes)
  ends <- cumsum(sizes)
  if (k > 1L) {
    graphics::abline(v = ends[-k] + 0.5, col = "grey15", lwd = 1.5)
    graphics::abline(h = seq_len(k - 1L) + 0.5, col = "grey15", lwd = 0.8,
                     lty = 3)
  }
  graphics::box(col = "grey15")
  clusters <- colnames(m) %||% as.character(seq_len(k))
  graphics::axis(2, at = k:1, labels = clusters, las = 1, tick = FALSE)
  graphics::axis(1, at = ends - sizes / 2 + 0.5,
                 labels = sprintf("%s (%d)", clusters, sizes), tick = FALSE,
                 cex.axis = 0.85)
  colour_key(col)
  invisible(sorted)
}

#' Plots of perturbix results
#'
#' \code{plot} on a \code{perturbix_score} draws, by default, the sorted
#' stability heatmap: the points along x, grouped by cluster (largest
#' cluster first, or as \code{order} says) and most stable first within
#' each, with each cluster's stability in every cluster as a row of colour;
#' a good clustering shows a bright block on the diagonal.  With
#' \code{which = "baselines"} it draws the histogram of the baseline scores
#' with their mean.  On a \code{perturbix_sorted} object it draws the same
#' heatmap; on a \code{perturbix_image} the stability image with contours,
#' the centres, optionally the data, and the colour key.  The scan's plot is
#' described with \code{\link{plot.perturbix_scan}}.
#' Stability is always drawn on one colour scale from 0 to 1.
#'
#' @param x The object to draw.
#' @param which \code{"heatmap"} or \code{"baselines"}.
#' @param order The cluster order of the heatmap, as in
#'   \code{\link{sort_stability}}.
#' @param data Points to draw over the image: a matrix or data frame whose
#'   first two columns are x and y.
#' @param main,xlab,ylab Title and axis labels; sensible ones by default.
#' @param ... Further graphical parameters for the main drawing call.
#' @return \code{x}, invisibly.
#' @examples
#' x <- scale(faithful)
#' set.seed(2)
#' fit <- kmeans(x, 2, nstart = 5)
#' d <- sqrt(sapply(1:2, function(j) colSums((t(x) - fit$centers[j, ])^2)))
#' s <- stability_score(d, fit$cluster, baselines = 30, seed = 3)
#' plot(s)
#' plot(s, which = "baselines")
#' plot(stability_image(fit$centers, nx = 60, ny = 60), data = x)
#' @name plot.perturbix
NULL

#' @rdname plot.perturbix
#' @export
plot.perturbix_score <- function(x, which = c("heatmap", "baselines"),
                                 order = c("size", "index", "natural"),
                                 main = NULL, ...) {
  which <- match.arg(which)
  if (which == "heatmap") {
    if (is.null(main)) {
      main <- sprintf("Stability of %d points in %d clusters (score %s)",
                      length(x$labels), length(x$sizes),
                      format(x$score, digits = 3))
    }
    draw_heatmap(sort_stability(x, order = match.arg(order)), main = main, ...)
    return(invisible(x))
  }
  scores <- x$baseline_scores
  if (!length(scores)) stop("there are no baseline scores to draw", call. = FALSE)
  if (is.null(main)) {
    main <- sprintf("Scores against %d shuffled baselines (%s)", x$baselines,
                    x$scheme)
  }
  h <- graphics::hist(scores, plot = FALSE,
                      breaks = min(30L, max(5L, length(scores) %/% 4L)))
  graphics::plot(h, col = "grey85", border = "grey45", main = main,
                 xlab = "baseline score (own-cluster stability minus shuffled)",
                 ylab = "number of baselines",
                 xlim = range(c(h$breaks, 0, x$score)), ...)
  graphics::abline(v = x$score, col = "firebrick", lwd = 2)
  graphics::abline(v = 0, lty = 2, col = "grey30")
  graphics::legend("topleft", c(sprintf("mean %s", format(x$score, digits = 3)),
                                "0: no better than shuffled"),
                   col = c("firebrick", "grey30"), lty = c(1, 2), lwd = c(2, 1),
                   bty = "n", cex = 0.85)
  invisible(x)
}

#' @rdname plot.perturbix
#' @export
plot.perturbix_sorted <- function(x, main = "Sorted stability matrix", ...) {
  draw_heatmap(x, main = main, ...)
  invisible(x)
}

#' @rdname plot.perturbix
#' @export
plot.perturbix_image <- function(x, data = NULL, main = NULL, xlab = NULL,
                                 ylab = NULL, ...) {
  centres <- x$centres
  axes <- colnames(centres)
  if (is.null(main)) {
    main <- sprintf("Stability around %d cluster centres (beta %s)",
                    nrow(centres), format(x$beta, digits = 3))
  }
  old <- with_key_margin()
  on.exit(graphics::par(old))
  col <- stability_colours()
  graphics::image(x$x, x$y, x$z, zlim = c(0, 1), col = col, main = main,
                  xlab = xlab %||% axes[1] %||% "x",
                  ylab = ylab %||% axes[2] %||% "y",
                  useRaster = raster_ok(), ...)
  if (length(x$x) > 1L && length(x$y) > 1L && nrow(centres) > 1L) {
    graphics::contour(x$x, x$y, x$z, levels = c(0.6, 0.8, 0.95), add = TRUE,
                      col = "white", labcex = 0.7, lwd = 0.8)
  }
  if (!is.null(data)) {
    data <- as_data_matrix(data, "data")
    graphics::points(data[, 1], data[, 2], pch = 21, cex = 0.6, lwd = 0.6,
                     col = "grey15", bg = grDevices::adjustcolor("white", 0.7))
  }
  graphics::points(centres[, 1], centres[, 2], pch = 21, bg = "white",
                   col = "grey10", cex = 2.2, lwd = 1.5)
  graphics::text(centres[, 1], centres[, 2],
                 rownames(centres) %||% seq_len(nrow(centres)), cex = 0.7)
  graphics::box()
  colour_key(col, title = "largest\nstability")
  invisible(x)
}
