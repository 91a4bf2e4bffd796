# Drawing: the sorted stability heatmap, the stability image and the
# baseline scores. Stability is always drawn on one fixed scale from 0 to 1,
# with its colour key in the right margin. Every drawing call takes the
# user's graphical parameters over its own defaults, so that col, main,
# xlab and the like never clash.

stability_colours <- function(n = 256L) {
  grDevices::hcl.colors(n, "YlGnBu", rev = TRUE)
}

# One colour per cluster, light enough to show on the dark end of the
# stability scale; the points get a dark outline for the light end.
cluster_colours <- function(k) {
  grDevices::hcl.colors(max(k, 1L), "Set 2")[seq_len(k)]
}

raster_ok <- function() {
  isTRUE(grDevices::dev.capabilities("rasterImage")$rasterImage %in%
           c("yes", "non-missing"))
}

# Calls a graphics function with its defaults, the user's arguments taking
# precedence over them. The title and the axis labels are drawn smaller
# where they would run off a narrow device, unless the user sets their
# size (cex.main, cex.lab).
draw_with <- function(f, defaults, dots) {
  args <- utils::modifyList(defaults, dots, keep.null = TRUE)
  one_line <- function(text) is.character(text) && length(text) == 1L
  if (one_line(args$main) && is.null(args$cex.main)) {
    args$cex.main <- fitting_cex(args$main, graphics::par("cex.main"),
                                 args$font.main %||% graphics::par("font.main"))
  }
  if (one_line(args$xlab) && is.null(args$cex.lab)) {
    args$cex.lab <- fitting_cex(args$xlab, graphics::par("cex.lab"),
                                args$font.lab %||% graphics::par("font.lab"))
  }
  do.call(f, args)
}

# The size at which a line of text centred over the plot region (a title,
# or mtext() in the top margin) fits the device's width: `cex`, or smaller
# on a narrow device. The margins set that centre off the figure's, so the
# line has twice the room between it and the nearer edge. A device draws
# small text at sizes it rounds, so the width is not proportional to cex:
# it is measured again until it fits.
fitting_cex <- function(text, cex, font = 1) {
  fin <- graphics::par("fin")[1]
  plt <- graphics::par("plt")
  centre <- fin * (plt[1] + plt[2]) / 2
  room <- 0.98 * 2 * min(centre, fin - centre)
  measure <- function(cex) {
    graphics::strwidth(text, units = "inches", cex = cex, font = font)
  }
  width <- measure(cex)
  for (i in 1:8) {
    if (!is.finite(width) || width <= room) break
    cex <- cex * room / width * 0.99
    width <- measure(cex)
  }
  cex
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
  # The title runs up the far side of the labels, clear of the main title.
  side <- graphics::grconvertX(right + 0.42 + 0.1, "inches", "user") +
    max(graphics::strwidth(formatC(ticks, format = "g"), cex = 0.8))
  graphics::text(side, mean(ys), title, srt = 90, adj = c(0.5, 1), cex = 0.85,
                 xpd = NA)
}

with_key_margin <- function(bottom = 5.1, left = 4.6) {
  graphics::par(mar = c(bottom, left, 4.1, 6.6))
}

# The width of the plot region in device pixels (in 1/72 inch on vector
# devices).
plot_pixels <- function() {
  px <- grDevices::dev.size("px")[1] / grDevices::dev.size("in")[1]
  max(1L, as.integer(ceiling(graphics::par("pin")[1] * px)))
}

# The columns of a sorted stability matrix (n points as rows here) binned to
# at most `width` stretches of equal length along the x axis: bin j holds
# the points i with floor((i - 1) * width / n) = j - 1 and shows the mean of
# their stabilities, so every point counts however many there are, and the
# bins form the regular grid a raster needs. O(n K).
heatmap_bins <- function(m, width) {
  n <- nrow(m)
  if (n <= width) return(m)
  bin <- floor((seq_len(n) - 1) * width / n) + 1
  rowsum(m, bin, reorder = FALSE) / tabulate(bin, width)
}

# Which of the labels centred at `at` (user coordinates, increasing) can be
# drawn along the x axis without overlapping the one drawn before.
spaced <- function(at, labels, cex) {
  half <- graphics::strwidth(labels, cex = cex) / 2
  gap <- graphics::strwidth("m", cex = cex)
  keep <- logical(length(at))
  right <- -Inf
  for (i in seq_along(at)) {
    if (at[i] - half[i] > right + gap) {
      keep[i] <- TRUE
      right <- at[i] + half[i]
    }
  }
  keep
}

draw_heatmap <- function(sorted, main, xlab = NULL, ylab = NULL, col = NULL,
                         ..., call) {
  m <- sorted$matrix
  n <- nrow(m)
  k <- ncol(m)
  if (n == 0L || k == 0L) {
    abort("there is nothing to draw: x has no points or no clusters", "draw",
          call)
  }
  old <- with_key_margin()
  on.exit(graphics::par(old))
  col <- col %||% stability_colours()
  xlab <- xlab %||% sprintf("%s points, grouped by cluster, most stable first",
                            format(n, big.mark = ","))
  z <- heatmap_bins(m, plot_pixels())
  draw_with(graphics::image, list(
    x = seq(0.5, n + 0.5, length.out = nrow(z) + 1L), y = 0.5 + 0:k,
    z = z[, rev(seq_len(k)), drop = FALSE], zlim = c(0, 1), col = col,
    axes = FALSE, xlab = xlab, ylab = ylab %||% "stability in cluster",
    main = main, useRaster = raster_ok()), list(...))

  sizes <- as.integer(sorted$sizes)
  ends <- cumsum(sizes)
  if (k > 1L) {
    if (k <= 20L) {
      graphics::abline(h = seq_len(k - 1L) + 0.5, col = "grey40", lwd = 0.8,
                       lty = 3)
    }
    # A light line under a dark one: visible on both ends of the scale.
    v <- ends[-k] + 0.5
    graphics::abline(v = v, col = "white", lwd = 2.6)
    graphics::abline(v = v, col = "grey10", lwd = 1)
  }
  graphics::box(col = "grey15")
  clusters <- colnames(m) %||% as.character(seq_len(k))
  # Cluster names down the side, as large as the rows allow.
  row_in <- graphics::par("pin")[2] / k
  cex_y <- min(1, 0.95 * row_in / graphics::par("csi"))
  step <- if (cex_y >= 0.45) 1L else as.integer(ceiling(0.45 / cex_y))
  rows <- seq(1L, k, by = step)
  graphics::axis(2, at = (k:1)[rows], labels = clusters[rows], las = 1,
                 tick = FALSE, cex.axis = max(cex_y, 0.45))
  # Names and sizes along the bottom under each block; names alone when
  # not every label fits, and only those that do not overlap.
  at <- (ends - sizes / 2 + 0.5)[sizes > 0L]
  full <- sprintf("%s (%s)", clusters, format(sizes, big.mark = ",",
                                              trim = TRUE))[sizes > 0L]
  cex_x <- 0.85
  keep <- spaced(at, full, cex_x)
  if (!all(keep)) {
    full <- clusters[sizes > 0L]
    cex_x <- if (k > 20L) 0.7 else 0.8
    keep <- spaced(at, full, cex_x)
  }
  graphics::axis(1, at = at[keep], labels = full[keep], tick = FALSE,
                 cex.axis = cex_x)
  colour_key(col)
  invisible(sorted)
}

#' Plots of perturbix results
#'
#' \code{plot} on a \code{perturbix_score} draws, by default, the sorted
#' stability heatmap: the points along x, grouped by cluster (largest
#' cluster first, or as \code{order} says) and most stable first within
#' each, with each cluster's stability in every cluster as a row of colour:
#' points that sit firmly in their clusters make dark blocks on the
#' diagonal and light ones elsewhere, and the points that waver fade at the
#' end of their block.  With \code{which = "baselines"} it draws the
#' histogram of the baseline scores with their mean.  On a \code{perturbix_sorted}
#' object it draws the same heatmap; on a \code{perturbix_image} the
#' stability image with contours, the centres, the points coloured by
#' cluster, and the colour key.  Stability is always drawn on one colour
#' scale from 0 to 1.
#'
#' What the pictures do not show is whether the data have clusters at all.
#' Any partition into compact pieces is dark on the diagonal, and its
#' baseline scores lie to the right of 0: k-means at K = 3 on points drawn
#' uniformly in a square gives both, every baseline above 0.05 (see
#' \code{\link{stability_score}}).  The heatmap tells which clusters and
#' points of a clustering hold and which waver, and the histogram how much
#' the score moves between shuffles; \code{\link{stability_scan}}, whose
#' gap is calibrated against data without clusters, tells structure from
#' none.
#'
#' The heatmap draws at most one column per pixel of the plot region: with
#' more points than pixels, each column shows the mean stability of the
#' points it covers, so that every point counts and a million points draw
#' as quickly as a thousand.  Cluster boundaries are drawn as lines, the
#' cluster names at the side and, where there is room, the names and sizes
#' along the bottom.
#'
#' Graphical parameters in \code{...} (\code{cex.main}, \code{las},
#' \code{useRaster}, and so on) go to the main drawing call and take
#' precedence over its defaults.  \code{autoplot()} methods draw the same
#' pictures with ggplot2; see \code{\link{autoplot.perturbix}}.  The
#' scan's plot is described with \code{\link{plot.perturbix_scan}}.
#'
#' @param x The object to draw.
#' @param which \code{"heatmap"} or \code{"baselines"}.
#' @param order The cluster order of the heatmap, as in
#'   \code{\link{sort_stability}}.
#' @param data Points to draw over the image: \code{NULL} for the points
#'   kept in \code{x} (if any), \code{FALSE} for none, or a matrix or data
#'   frame whose first two columns are x and y in the plane of the image
#'   (for an image on principal components, points with the columns of the
#'   data are projected as the data were).
#' @param main,xlab,ylab Title and axis labels; sensible ones by default.
#' @param col The colours: of the stability scale for the heatmap and the
#'   image (256 from light to dark by default), of the bars for the
#'   histogram of the baselines.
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
#' plot(s, col = gray.colors(10, start = 1, end = 0), main = "Two clusters")
#' plot(stability_image(fit, x, nx = 60, ny = 60))
#' @name plot.perturbix
NULL

#' @rdname plot.perturbix
#' @export
plot.perturbix_score <- function(x, which = c("heatmap", "baselines"),
                                 order = c("size", "index", "natural"),
                                 main = NULL, xlab = NULL, ylab = NULL,
                                 col = NULL, ...) {
  call <- method_call()
  which <- as_choice(which, c("heatmap", "baselines"), "which", call)
  order <- as_choice(order, c("size", "index", "natural"), "order", call)
  if (which == "heatmap") {
    check_finite_stability(x, call)
    main <- main %||% score_title(x)
    draw_heatmap(sort_score(x, order), main = main, xlab = xlab, ylab = ylab,
                 col = col, ..., call = call)
    return(invisible(x))
  }
  draw_baselines(x, main = main, xlab = xlab, ylab = ylab, col = col, ...,
                 call = call)
  invisible(x)
}

# The heatmap's title: how many points in how many clusters, and the score.
score_title <- function(x) {
  sprintf("Stability of %s in %s (score %s)", counted(length(x$labels), "point"),
          counted(length(x$sizes), "cluster"), format(x$score, digits = 3))
}

# The heatmap orders the points by their stability, which NaN has none of.
check_finite_stability <- function(x, call) {
  bad <- !stats::complete.cases(x$stability)
  if (any(bad)) {
    abort(sprintf(paste0("the heatmap needs finite stabilities, but x holds ",
                         "NaN for %d of its %s (the first is point %d), ",
                         "whose distances the kernel could not resolve; ",
                         "rescale the distances and score again, or draw the ",
                         "baselines, which = \"baselines\""),
                  sum(bad), counted(length(bad), "point"), which(bad)[1]),
          "draw", call)
  }
}

draw_baselines <- function(x, main, xlab, ylab, col, breaks = NULL, ..., call) {
  scores <- x$baseline_scores
  finite <- finite_baselines(x, call)
  main <- main %||% baselines_title(x)
  h <- graphics::hist(scores[finite], plot = FALSE, breaks = breaks %||%
                        min(30L, max(5L, sum(finite) %/% 4L)))
  draw_with(graphics::plot, list(
    x = h, col = col %||% "grey85", border = "grey45", main = main,
    xlab = xlab %||% "baseline score (own-cluster stability minus shuffled)",
    ylab = ylab %||% "number of baselines",
    xlim = range(c(h$breaks, 0, if (is.finite(x$score)) x$score))), list(...))
  if (is.finite(x$score)) {
    graphics::abline(v = x$score, col = "firebrick", lwd = 2)
  }
  graphics::abline(v = 0, lty = 2, col = "grey30")
  graphics::legend("topleft", c(sprintf("mean %s", format(x$score, digits = 3)),
                                "0: no better than shuffled"),
                   col = c("firebrick", "grey30"), lty = c(1, 2), lwd = c(2, 1),
                   bty = "n", cex = 0.85)
  if (!all(finite)) {
    graphics::mtext(sprintf("%s left out", counted(sum(!finite), "NaN baseline score")),
                    side = 3, line = 0.3, cex = 0.75, col = "firebrick")
  }
}

baselines_title <- function(x) {
  sprintf("Scores against %s (%s)", counted(x$baselines, "shuffled baseline"),
          x$scheme)
}

# Which baseline scores of a score are finite; refuses a score without any,
# saying why there are none: no baselines at all (an object not made by
# stability_score(), which always scores one or more), or all of them NaN.
finite_baselines <- function(x, call) {
  scores <- x$baseline_scores
  finite <- is.finite(scores)
  if (any(finite)) return(finite)
  if (!length(scores)) {
    abort(paste0("x holds no baseline scores to draw; score again with ",
                 "baselines = 1 or more"), "draw", call)
  }
  abort(sprintf(paste0("x has no finite baseline scores to draw: %s NaN ",
                       "(stability_score() warned why); score again on ",
                       "distances whose shuffled copies give finite ",
                       "stabilities (rescale them, replace Inf by a large ",
                       "finite value, or use beta > 0), or draw the heatmap, ",
                       "which = \"heatmap\""),
                if (length(scores) == 1L) "its one baseline score is" else
                  sprintf("all %d of its baseline scores are", length(scores))),
        "draw", call)
}

#' @rdname plot.perturbix
#' @export
plot.perturbix_sorted <- function(x, main = "Sorted stability matrix",
                                  xlab = NULL, ylab = NULL, col = NULL, ...) {
  draw_heatmap(x, main = main, xlab = xlab, ylab = ylab, col = col, ...,
               call = method_call())
  invisible(x)
}

#' @rdname plot.perturbix
#' @export
plot.perturbix_image <- function(x, data = NULL, main = NULL, xlab = NULL,
                                 ylab = NULL, col = NULL, ...) {
  centres <- x$centres
  k <- nrow(centres)
  axes <- image_axes(x)
  main <- main %||% image_title(x)
  old <- with_key_margin()
  on.exit(graphics::par(old))
  col <- col %||% stability_colours()
  draw_with(graphics::image, list(
    x = x$x, y = x$y, z = x$z, zlim = c(0, 1), col = col, main = main,
    xlab = xlab %||% axes[1], ylab = ylab %||% axes[2],
    useRaster = raster_ok()), list(...))
  if (!is.null(x$projection)) {
    graphics::mtext(paste0("the data's first two principal components, ",
                           "the centres projected alike"),
                    side = 3, line = 0.3, cex = 0.75, col = "grey30")
  }
  if (length(x$x) > 1L && length(x$y) > 1L && k > 1L && !anyNA(x$z)) {
    graphics::contour(x$x, x$y, x$z, levels = c(0.6, 0.8, 0.95), add = TRUE,
                      col = "white", labcex = 0.7, lwd = 0.8)
  }
  drawn <- image_points(x, data, method_call())
  data <- drawn$data
  labels <- drawn$labels
  fill <- cluster_colours(k)
  if (!is.null(data)) {
    bg <- if (is.null(labels)) rep("white", nrow(data))
          else fill[as.integer(labels)]
    if (nrow(data) > 5000L) {
      # Outlines would cover everything: small translucent dots instead.
      graphics::points(data[, 1], data[, 2], pch = 16, cex = 0.3,
                       col = grDevices::adjustcolor(bg, 0.5))
    } else {
      graphics::points(data[, 1], data[, 2], pch = 21, cex = 0.7, lwd = 0.5,
                       col = "grey10", bg = grDevices::adjustcolor(bg, 0.85))
    }
  }
  graphics::points(centres[, 1], centres[, 2], pch = 21,
                   bg = if (is.null(labels)) "white" else fill,
                   col = "grey10", cex = 2.4, lwd = 1.5)
  graphics::text(centres[, 1], centres[, 2],
                 rownames(centres) %||% seq_len(k), cex = 0.7)
  graphics::box()
  colour_key(col, title = "largest stability")
  invisible(x)
}

# The points drawn over an image, in its plane, and their clusters: those
# kept in the image for `data = NULL`, none for FALSE, else the user's
# points: x and y, or, on an image of principal components, points with
# the columns of the data, projected as the data were.
image_points <- function(x, data, call) {
  if (is.null(data)) return(list(data = x$data, labels = x$labels))
  if (isFALSE(data)) return(list(data = NULL, labels = NULL))
  data <- as_data_matrix(data, "data", call)
  pca <- x$projection
  p <- if (is.null(pca)) 2L else length(pca$center)
  if (!is.null(pca) && ncol(data) == p) {
    return(list(data = stats::predict(pca, data)[, 1:2, drop = FALSE],
                labels = NULL))
  }
  if (ncol(data) < 2L) {
    abort(sprintf(paste0("data must have the image's two coordinates as its ",
                         "first two columns%s, not %s; pass a two-column ",
                         "matrix, data = cbind(x, y), or FALSE for no points"),
                  if (p > 2L) sprintf(", or the %d columns of the data the image projected", p)
                  else "", counted(ncol(data), "column")), "argument", call)
  }
  list(data = data[, 1:2, drop = FALSE], labels = NULL)
}

image_title <- function(x) {
  k <- nrow(x$centres)
  sprintf("Stability around %d cluster centre%s (beta %s)", k,
          if (k == 1L) "" else "s", format(x$beta, digits = 3))
}

# The names of the image's two axes.
image_axes <- function(x) {
  if (!is.null(x$projection)) {
    share <- x$projection$sdev^2 / sum(x$projection$sdev^2)
    return(sprintf("PC%d (%s%% of the variance)", 1:2,
                   format(round(100 * share[1:2]), trim = TRUE)))
  }
  axes <- colnames(x$centres)
  if (length(axes) < 2L) c("x", "y") else axes[1:2]
}

# The size in inches, c(width, height), of a legend of `labels` in `ncol`
# columns at `cex`, filled column by column, each column as wide as its own
# widest label (text.width = NA), with a point and a line segment of
# `seg.len` characters merged in each entry, as graphics::legend() lays it
# out: each row one character high and half a row above and below them
# all; each column its widest label plus the symbol and a character's gap
# each side. Measured before the plot is drawn, so that its limits can
# leave the legend room.
legend_inches <- function(labels, ncol, cex, seg.len = 2) {
  char <- graphics::par("cin") * cex * graphics::par("cex")
  rows <- ceiling(length(labels) / ncol)
  text <- graphics::strwidth(labels, units = "inches", cex = cex)
  widest <- vapply(split(text, (seq_along(text) - 1L) %/% rows), max, 0)
  columns <- widest + (2 + seg.len - 0.7) * char[1]
  c(width = sum(columns) + 0.5 * char[1], height = (rows + 1) * char[2])
}

# How the scan's legend is laid out in a plot region `room` inches wide and
# `tall` inches high: two columns at 0.72, or a little smaller where they
# would be wider than the plot; one column where two would need to be much
# smaller, itself smaller if need be. On a plot so short that one column
# would fill nearly half its height, two smaller columns instead, down to
# 0.4 (on a plot that short the data would otherwise be pressed into a
# strip under the legend). A device draws small text at sizes it rounds,
# so a width is measured again until it fits.
legend_fit <- function(labels, seg.len, room, tall) {
  fitted <- function(ncol, cex) {
    for (i in 1:8) {
      w <- legend_inches(labels, ncol, cex, seg.len)[["width"]]
      if (!is.finite(w) || w <= room) break
      cex <- cex * room / w * 0.99
    }
    list(ncol = ncol, cex = cex,
         size = legend_inches(labels, ncol, cex, seg.len))
  }
  two <- fitted(2, 0.72)
  if (two$cex >= 0.6 || length(labels) < 2L) return(two)
  one <- fitted(1, 0.72)
  if (one$size[["height"]] > 0.45 * tall && two$cex >= 0.4) return(two)
  one
}

# The y limits that draw the values between `lo` and `hi` below a legend
# at the top of the plot taking `share` of its height (as a share of the
# range the axis spans, which pads the limits by 4% each side), with a
# tenth of their range free below them. A legend taller than 0.9 of the
# plot is given 0.9, so that the values keep a sliver of their own.
legend_headroom <- function(lo, hi, share) {
  span <- max(hi - lo, 1e-3)
  bottom <- lo - 0.1 * span
  share <- min(max(share, 0), 0.9)
  c(bottom, bottom + (hi - bottom) / (1.04 - 1.08 * share))
}

# A line of text for a margin, centred over the plot region, in as many
# lines as it takes to stay legible: one at `cex` where it fits the
# device's width, or a little smaller down to `least`; else broken at
# `split` (words, or the clauses of a note) into lines that each fit at
# `cex`, as few as will do. Measured before the plot is drawn, so that
# its margins can hold every line.
margin_lines <- function(text, cex, least = 0.55, split = " ") {
  small <- mtext_cex(text, cex)
  if (small >= least) return(list(lines = text, cex = small))
  fin <- graphics::par("fin")[1]
  plt <- graphics::par("plt")
  centre <- fin * (plt[1] + plt[2]) / 2
  room <- 0.98 * 2 * min(centre, fin - centre)
  pieces <- strsplit(text, split, fixed = TRUE)[[1]]
  glue <- if (split == " ") " " else split
  lines <- character()
  line <- pieces[1]
  for (piece in pieces[-1]) {
    longer <- paste0(line, glue, piece)
    if (graphics::strwidth(longer, units = "inches",
                           cex = cex / graphics::par("cex")) <= room) {
      line <- longer
    } else {
      lines <- c(lines, if (split == " ") line else paste0(line, trimws(glue)))
      line <- piece
    }
  }
  lines <- c(lines, line)
  list(lines = lines, cex = min(vapply(lines, mtext_cex, 0, cex = cex)))
}

# fitting_cex() for mtext(), whose cex is its own where strwidth() and
# title() multiply theirs by par("cex") (0.83 in a 2 x 2 layout).
mtext_cex <- function(text, cex) {
  scale <- graphics::par("cex")
  fitting_cex(text, cex / scale) * scale
}
