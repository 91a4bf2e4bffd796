#' ggplot2 pictures of perturbix results
#'
#' With ggplot2 installed, \code{ggplot2::autoplot()} draws the pictures of
#' \code{\link{plot.perturbix}} as ggplot objects, which take themes,
#' labels and further layers as any ggplot does.  The methods are
#' registered when ggplot2 is loaded; without it the package works as
#' before.
#'
#' On a \code{perturbix_score} or a \code{perturbix_sorted}: the sorted
#' stability heatmap, at most \code{bins} columns wide (a column shows the
#' mean stability of the points it covers); on a score with
#' \code{which = "baselines"}, the histogram of its baseline scores.  On a calibrated
#' \code{perturbix_scan}: what \code{plot()} of the scan shows, the gap
#' against K with bars of one standard error, the level of three standard
#' errors a K must clear, what the rule made of each K (supported, below
#' the level, a cluster of outliers, a dispersion no tighter than K = 1's,
#' set aside for looser clusters), the band of one standard error under
#' the largest supported gap, the gaps of the data clustered under the
#' scan's further seeds (grey dots), along the top the share of the
#' resamplings that chose each K, and under the picture why the marked K
#' was chosen and its support; it takes no further arguments.  It decides
#' what is calibrated and which K is marked as \code{plot()} does.  An uncalibrated scan draws the mean baseline score
#' with bars of one standard deviation of the baseline scores, the chosen K
#' marked, and a scan over a named list of clusterings one point per name.  On a
#' \code{perturbix_image}: the image with its contours, the points coloured
#' by cluster and the centres.
#'
#' @param object The object to draw.
#' @param order The cluster order of the heatmap, as in
#'   \code{\link{sort_stability}}.
#' @param which \code{"heatmap"} or \code{"baselines"} (the histogram of
#'   the baseline scores), as in \code{\link{plot.perturbix}}.
#' @param data Points to draw over the image, as in
#'   \code{\link{plot.perturbix}}: \code{NULL} for those kept in the image,
#'   \code{FALSE} for none, or a matrix of points.
#' @param bins The largest number of columns of the heatmap.
#' @param ... Refused: each method takes the arguments above.  Those of
#'   \code{plot()} that only style a base graphics picture (\code{main},
#'   \code{xlab}, \code{ylab}, \code{col}, graphical parameters) are
#'   refused by name with the ggplot layer that does the same, such as
#'   \code{+ ggplot2::labs(title = ...)}; any other name as unused.
#' @return A ggplot object.
#' @usage
#' \method{autoplot}{perturbix_score}(object, which = c("heatmap", "baselines"),
#'   order = c("size", "index", "natural"), bins = 1000, ...)
#'
#' \method{autoplot}{perturbix_sorted}(object, bins = 1000, ...)
#'
#' \method{autoplot}{perturbix_scan}(object, ...)
#'
#' \method{autoplot}{perturbix_image}(object, data = NULL, ...)
#' @examples
#' if (requireNamespace("ggplot2", quietly = TRUE)) {
#'   x <- scale(faithful)
#'   set.seed(1)
#'   fit <- kmeans(x, 2, nstart = 5)
#'   d <- sqrt(sapply(1:2, function(j) colSums((t(x) - fit$centers[j, ])^2)))
#'   s <- stability_score(d, fit$cluster, baselines = 20, seed = 1)
#'   ggplot2::autoplot(s)
#'   ggplot2::autoplot(stability_image(fit, x, nx = 60, ny = 60))
#'   ggplot2::autoplot(stability_scan(x, k = 2:4, baselines = 10, seed = 1))
#' }
#' @name autoplot.perturbix
#' @aliases autoplot.perturbix_score autoplot.perturbix_sorted
#'   autoplot.perturbix_scan autoplot.perturbix_image
NULL

autoplot.perturbix_score <- function(object, which = c("heatmap", "baselines"),
                                     order = c("size", "index", "natural"),
                                     bins = 1000, ...) {
  call <- method_call()
  autoplot_dots(object, ..., call = call)
  which <- as_choice(which, c("heatmap", "baselines"), "which", call)
  order <- as_choice(order, c("size", "index", "natural"), "order", call)
  if (which == "baselines") return(baselines_gg(object, call))
  check_finite_stability(object, call)
  heatmap_gg(sort_score(object, order), bins, score_title(object), call)
}

autoplot.perturbix_sorted <- function(object, bins = 1000, ...) {
  call <- method_call()
  autoplot_dots(object, ..., call = call)
  heatmap_gg(object, bins, "Sorted stability matrix", call)
}

# The names of base graphics' parameters a plot() call is commonly given
# (par()'s own, and those of plot(), image() and hist()); par() itself
# would open a device to list them.
graphical_parameters <- c(
  "adj", "ann", "asp", "axes", "bg", "border", "breaks", "bty", "cex",
  "cex.axis", "cex.lab", "cex.main", "cex.sub", "col.axis", "col.lab",
  "col.main", "col.sub", "family", "fg", "font", "font.axis", "font.lab",
  "font.main", "font.sub", "frame.plot", "lab", "las", "lend", "ljoin", "log",
  "lty", "lwd", "mar", "mgp", "oma", "pch", "pty", "srt", "tck", "tcl",
  "type", "useRaster", "xaxs", "xaxt", "xpd", "yaxs", "yaxt", "zlim")

# An autoplot() method takes the arguments of its plot() counterpart that
# shape the picture (which, order, data); the ones that only style a base
# graphics plot (titles, colours, graphical parameters) are ggplot layers
# there, and are refused naming the layer to add, so that none vanishes
# into `...`. Anything else is refused as an unused argument, with the
# names the method takes.
autoplot_dots <- function(object, ..., call) {
  if (!...length()) return(invisible(NULL))
  given <- names(list(...)) %||% character(...length())
  given[is.na(given)] <- ""
  cls <- intersect(class(object), c("perturbix_score", "perturbix_sorted",
                                    "perturbix_scan", "perturbix_image"))[1]
  what <- sprintf("autoplot() of a %s", cls)
  layers <- c(main = "ggplot2::labs(title = ...)",
              sub = "ggplot2::labs(subtitle = ...)",
              xlab = "ggplot2::labs(x = ...)",
              ylab = "ggplot2::labs(y = ...)",
              col = if (cls == "perturbix_scan") "ggplot2::geom_point(colour = ...)"
                    else "ggplot2::scale_fill_gradientn(colours = ..., limits = c(0, 1))",
              xlim = "ggplot2::coord_cartesian(xlim = ...)",
              ylim = "ggplot2::coord_cartesian(ylim = ...)")
  takes <- setdiff(names(formals(get(paste0("autoplot.", cls)))),
                   c("object", "..."))
  name <- given[1L]
  if (!nzchar(name)) {
    abort(sprintf(paste0("%s takes one unnamed argument, the object; name the ",
                         "others (it takes %s)"), what, quoted(takes, "")),
          "argument", call)
  }
  if (name %in% names(layers)) {
    abort(sprintf(paste0("%s does not take %s, which plot() takes: a ggplot ",
                         "gets it as a layer, autoplot(object) + %s"),
                  what, name, layers[[name]]), "argument", call)
  }
  # (The arguments of the plot() counterparts are the autoplot() method's
  # own or layers, so they never reach here.)
  if (name %in% graphical_parameters) {
    abort(sprintf(paste0("%s does not take the graphical parameter %s, which ",
                         "only plot() passes on; style the ggplot with layers ",
                         "and ggplot2::theme(), or draw it with plot()"),
                  what, name), "argument", call)
  }
  abort(sprintf("%s has no argument %s; it takes %s", what, name,
                if (length(takes)) quoted(takes, "") else "the object only"),
        "argument", call)
}

heatmap_gg <- function(sorted, bins, title, call) {
  bins <- as_count(bins, "bins", min = 1L, call = call)
  m <- sorted$matrix
  n <- nrow(m)
  k <- ncol(m)
  if (n == 0L || k == 0L) {
    abort("there is nothing to draw: object has no points or no clusters",
          "draw", call)
  }
  clusters <- colnames(m) %||% as.character(seq_len(k))
  z <- heatmap_bins(m, bins)
  width <- n / nrow(z)
  cells <- data.frame(
    x = rep(0.5 + (seq_len(nrow(z)) - 0.5) * width, k),
    cluster = factor(rep(clusters, each = nrow(z)), levels = rev(clusters)),
    stability = as.vector(z))
  sizes <- as.integer(sorted$sizes)
  ends <- cumsum(sizes)
  shown <- sizes > 0L
  labels <- if (k <= 8L) {
    sprintf("%s (%s)", clusters, format(sizes, big.mark = ",", trim = TRUE))
  } else clusters
  p <- ggplot2::ggplot(cells, ggplot2::aes(.data$x, .data$cluster,
                                           fill = .data$stability)) +
    ggplot2::geom_raster() +
    ggplot2::scale_fill_gradientn(colours = stability_colours(),
                                  limits = c(0, 1), name = "stability") +
    ggplot2::scale_x_continuous(
      breaks = (ends - sizes / 2 + 0.5)[shown], labels = labels[shown],
      expand = c(0, 0), guide = ggplot2::guide_axis(check.overlap = TRUE)) +
    ggplot2::scale_y_discrete(expand = c(0, 0),
                              guide = ggplot2::guide_axis(check.overlap = TRUE)) +
    ggplot2::labs(title = title, y = "stability in cluster",
                  x = sprintf("%s points, grouped by cluster, most stable first",
                              format(n, big.mark = ","))) +
    ggplot2::theme_minimal() +
    ggplot2::theme(panel.grid = ggplot2::element_blank(),
                   axis.text.y = ggplot2::element_text(
                     size = max(5, min(10, 250 / k))))
  if (k > 1L) {
    v <- ends[-k] + 0.5
    p <- p + ggplot2::geom_vline(xintercept = v, colour = "white", linewidth = 1.1) +
      ggplot2::geom_vline(xintercept = v, colour = "grey10", linewidth = 0.4)
  }
  p
}

# The histogram of the baseline scores, with their mean and 0, as
# plot(score, which = "baselines") draws it.
baselines_gg <- function(x, call) {
  scores <- x$baseline_scores
  finite <- finite_baselines(x, call)
  lines <- data.frame(at = c(if (is.finite(x$score)) x$score, 0),
                      what = c(if (is.finite(x$score)) {
                        sprintf("mean %s", format(x$score, digits = 3))
                      }, "0: no better than shuffled"))
  lines$what <- factor(lines$what, levels = lines$what)
  bins <- min(30L, max(5L, sum(finite) %/% 4L))
  p <- ggplot2::ggplot(data.frame(score = scores[finite]),
                       ggplot2::aes(.data$score)) +
    ggplot2::geom_histogram(bins = bins, fill = "grey85", colour = "grey45") +
    ggplot2::geom_vline(data = lines,
                        ggplot2::aes(xintercept = .data$at, colour = .data$what,
                                     linetype = .data$what),
                        linewidth = 0.8) +
    ggplot2::scale_colour_manual(values = c("firebrick", "grey30")[
      c(is.finite(x$score), TRUE)], name = NULL) +
    ggplot2::scale_linetype_manual(values = c(1, 2)[c(is.finite(x$score), TRUE)],
                                   name = NULL) +
    ggplot2::expand_limits(x = 0) +
    ggplot2::labs(title = baselines_title(x),
                  subtitle = if (!all(finite)) {
                    sprintf("%s left out", counted(sum(!finite), "NaN baseline score"))
                  },
                  x = "baseline score (own-cluster stability minus shuffled)",
                  y = "number of baselines") +
    ggplot2::theme_minimal() +
    ggplot2::theme(legend.position = "top")
  p
}

autoplot.perturbix_scan <- function(object, ...) {
  autoplot_dots(object, ..., call = method_call())
  if (!nrow(object)) {
    abort("autoplot: the scan has no rows to draw; select at least one K",
          "draw", method_call())
  }
  drawing <- scan_drawing(object)
  if (drawing$calibrated) return(autoplot_calibrated_scan(object))
  y <- object$score
  spread <- object$score_sd
  spread[is.na(spread)] <- 0
  k <- object$k
  by_name <- !is.null(object$name)
  names <- if (by_name) as.character(object$name)
  chosen <- seq_along(k) %in% drawing$chosen
  points <- data.frame(x = if (by_name) factor(names, levels = unique(names)) else k,
                       y = y, lo = y - spread, hi = y + spread, chosen = chosen)
  what <- "mean baseline score"
  p <- ggplot2::ggplot(points, ggplot2::aes(.data$x, .data$y)) +
    ggplot2::geom_hline(yintercept = 0, linetype = 2, colour = "grey50") +
    ggplot2::geom_errorbar(ggplot2::aes(ymin = .data$lo, ymax = .data$hi),
                           width = 0.15, colour = "grey40")
  if (!by_name) p <- p + ggplot2::geom_line(colour = "grey20")
  p <- p + ggplot2::geom_point(size = 2) +
    ggplot2::geom_point(data = points[points$chosen, , drop = FALSE],
                        colour = "firebrick", size = 4) +
    ggplot2::geom_text(data = points[points$chosen, , drop = FALSE],
                       label = "chosen", colour = "firebrick", vjust = -1.4) +
    ggplot2::labs(
      title = sprintf("Stability score against %s",
                      if (by_name) "the clusterings" else "K"),
      subtitle = paste0("not calibrated; bars: one standard deviation of the ",
                        "baseline scores"),
      x = if (by_name) "clustering" else "number of clusters K", y = what) +
    ggplot2::theme_minimal()
  if (!by_name) p <- p + ggplot2::scale_x_continuous(breaks = k)
  p
}

# The calibrated scan as plot() draws it: the gap with its bars, the level
# to clear (dotted), what the rule made of each K, the band the choice is
# made in, the data's restarts, the support of each K along the top, and
# why, under the picture.
autoplot_calibrated_scan <- function(object) {
  pic <- scan_picture(object)
  f <- pic$frame
  marks <- scan_marks[levels(droplevels(f$status))]
  p <- ggplot2::ggplot(f, ggplot2::aes(.data$k, .data$gap))
  if (!is.null(pic$band)) {
    b <- pic$band
    p <- p + ggplot2::annotate("rect", xmin = b$left, xmax = b$right,
                               ymin = b$lo, ymax = b$hi, fill = "#E8C9C9")
  }
  p <- p + ggplot2::geom_hline(yintercept = 0, linetype = 2, colour = "grey50") +
    ggplot2::geom_line(ggplot2::aes(y = .data$level), linetype = 3,
                       colour = "grey20", linewidth = 0.6) +
    ggplot2::geom_line(colour = "grey60")
  top <- if (all(is.na(f$support))) ggplot2::waiver() else
    ggplot2::dup_axis(labels = support_labels(f$support), name = pic$top)
  p <- p + ggplot2::geom_errorbar(ggplot2::aes(ymin = .data$lo, ymax = .data$hi),
                           width = 0.15, colour = "grey40") +
    ggplot2::geom_point(ggplot2::aes(shape = .data$status, fill = .data$status,
                                     colour = .data$status, size = .data$status),
                        stroke = 1.1)
  if (any(!is.na(f$skew_bar))) {
    p <- p + ggplot2::geom_segment(data = f[!is.na(f$skew_bar), ],
                                   ggplot2::aes(x = .data$k - 0.22, xend = .data$k + 0.22,
                                                y = .data$skew_bar, yend = .data$skew_bar),
                                   colour = "purple3", linewidth = 0.9)
  }
  if (!is.null(pic$restarts)) {
    # After the gap's points, so that the first layer of points is the gap.
    p <- p + ggplot2::geom_point(data = pic$restarts,
                                 ggplot2::aes(.data$k + 0.18, .data$gap),
                                 colour = "grey55", size = 1)
  }
  # The legend's labels on lines short enough that two columns of them fit
  # a narrow device; ggplot2 cuts a legend at the plot's edge.
  wrapped <- function(l) vapply(l, function(s) paste(strwrap(s, 24), collapse = "\n"), "")
  p <- p +
    ggplot2::scale_shape_manual(values = vapply(marks, `[[`, 0, "pch"), name = NULL,
                                labels = wrapped) +
    ggplot2::scale_fill_manual(values = vapply(marks, function(m)
      if (is.na(m$bg)) "white" else m$bg, ""), name = NULL, labels = wrapped) +
    ggplot2::scale_colour_manual(values = vapply(marks, `[[`, "", "col"), name = NULL,
                                 labels = wrapped) +
    ggplot2::scale_size_manual(values = vapply(marks, `[[`, 0, "cex") * 2.2, name = NULL,
                               labels = wrapped) +
    # Two rows of marks at most, so that a long legend stays on the page.
    ggplot2::guides(shape = ggplot2::guide_legend(nrow = 2),
                    fill = ggplot2::guide_legend(nrow = 2),
                    colour = ggplot2::guide_legend(nrow = 2),
                    size = ggplot2::guide_legend(nrow = 2)) +
    ggplot2::scale_x_continuous(breaks = f$k, sec.axis = top) +
    ggplot2::labs(title = "Stability gap against K",
                  # Lines short enough for a narrow device (500 pixels at
                  # 110 dpi): ggplot2 cuts a subtitle or a caption at the
                  # plot's edge rather than wrap it.
                  subtitle = paste(strwrap(paste0(pic$note,
                    if (!is.null(pic$band))
                      "; shaded: within 1 SE of the largest supported gap",
                    if (!is.null(pic$skew_note))
                      paste0("; purple ", pic$skew_note,
                             " (as skewed as the data)")),
                    58), collapse = "\n"),
                  caption = paste(strwrap(pic$why, 62), collapse = "\n"),
                  x = "number of clusters K", y = "gap") +
    ggplot2::theme_minimal() +
    ggplot2::theme(legend.position = "bottom",
                   axis.text.x.top = ggplot2::element_text(colour = "firebrick"),
                   axis.title.x.top = ggplot2::element_text(colour = "firebrick",
                                                            size = 9),
                   plot.subtitle = ggplot2::element_text(size = 9),
                   plot.caption = ggplot2::element_text(hjust = 0, size = 9))
  p
}

autoplot.perturbix_image <- function(object, data = NULL, ...) {
  call <- method_call()
  autoplot_dots(object, ..., call = call)
  drawn <- image_points(object, data, call)
  cells <- expand.grid(x = object$x, y = object$y)
  cells$stability <- as.vector(object$z)
  centres <- object$centres
  k <- nrow(centres)
  axes <- image_axes(object)
  p <- ggplot2::ggplot(cells, ggplot2::aes(.data$x, .data$y)) +
    ggplot2::geom_raster(ggplot2::aes(fill = .data$stability)) +
    ggplot2::scale_fill_gradientn(colours = stability_colours(),
                                  limits = c(0, 1), name = "largest\nstability")
  if (length(object$x) > 1L && length(object$y) > 1L && k > 1L &&
      !anyNA(object$z)) {
    p <- p + ggplot2::geom_contour(ggplot2::aes(z = .data$stability),
                                   breaks = c(0.6, 0.8, 0.95), colour = "white",
                                   linewidth = 0.3)
  }
  if (!is.null(drawn$data)) {
    pts <- data.frame(x = drawn$data[, 1], y = drawn$data[, 2])
    size <- if (nrow(pts) > 2000L) 0.6 else 1.4
    p <- p + ggplot2::geom_point(data = pts, colour = "grey10", size = size + 0.7)
    if (is.null(drawn$labels)) {
      p <- p + ggplot2::geom_point(data = pts, colour = "white", size = size)
    } else {
      pts$cluster <- drawn$labels
      p <- p + ggplot2::geom_point(data = pts, ggplot2::aes(colour = .data$cluster),
                                   size = size) +
        ggplot2::scale_colour_manual(values = stats::setNames(
          cluster_colours(k), levels(object$labels)), name = "cluster")
    }
  }
  marks <- data.frame(x = centres[, 1], y = centres[, 2],
                      name = rownames(centres) %||% as.character(seq_len(k)))
  p + ggplot2::geom_label(data = marks, ggplot2::aes(label = .data$name),
                          size = 3, label.padding = ggplot2::unit(0.15, "lines")) +
    ggplot2::coord_cartesian(expand = FALSE) +
    ggplot2::labs(
      title = image_title(object),
      subtitle = if (!is.null(object$projection)) {
        "the data's first two principal components, the centres projected alike"
      }, x = axes[1], y = axes[2]) +
    ggplot2::theme_minimal()
}

utils::globalVariables(".data")
