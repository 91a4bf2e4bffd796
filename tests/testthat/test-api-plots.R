test_that("every plot method draws on a device and leaves par as it was", {
  x <- scale(faithful)[seq(1, 272, by = 4), ]
  scan <- stability_scan(x, k = 2:3, baselines = 6, seed = 1, verbose = FALSE)
  score <- attr(scan, "scores")[["3"]]
  img <- stability_image(attr(scan, "centres")[["3"]], nx = 30, ny = 20)
  file <- tempfile(fileext = ".pdf")
  pdf(file)
  on.exit(dev.off())
  mar <- par("mar")
  expect_invisible(plot(scan))
  expect_invisible(plot(score))
  expect_invisible(plot(score, which = "baselines"))
  expect_invisible(plot(score, order = "natural"))
  expect_invisible(plot(sort_stability(score)))
  expect_invisible(plot(img, data = x))
  expect_identical(par("mar"), mar)
  # Inside a layout of the user's, too.
  par(mfrow = c(1, 2))
  plot(img)
  plot(score)
  expect_identical(par("mfrow"), c(1L, 2L))
})

test_that("heatmaps draw empty clusters and one-cluster matrices", {
  p <- make_problem(12L, 3L, seed = 51)
  labels <- factor(c("a", "b", "b")[p$labels], levels = c("a", "b", "c"))
  expect_warning(score <- stability_score(p$d, labels, baselines = 3, seed = 1),
                 "cluster 'c' of d has no points")
  pdf(NULL)
  on.exit(dev.off())
  expect_silent(plot(score))
  expect_silent(plot(sort_stability(matrix(1, 4, 1), rep(1, 4))))
  expect_error(stability_score(p$d, p$labels, baselines = 0, seed = 1),
               "baselines must be a single whole number, 1 or more")
})

test_that("the demo prints the scan and writes its three pictures", {
  skip_if_not(capabilities("png"), "no PNG device")
  out <- tempfile("demo")
  old <- Sys.getenv("PERTURBIX_DEMO_DIR", NA)
  Sys.setenv(PERTURBIX_DEMO_DIR = out)
  on.exit(if (is.na(old)) Sys.unsetenv("PERTURBIX_DEMO_DIR")
          else Sys.setenv(PERTURBIX_DEMO_DIR = old))
  text <- capture.output(demo("faithful", package = "perturbix", ask = FALSE,
                              echo = FALSE))
  expect_true(any(grepl("Stability scan of 272 points", text)))
  expect_true(any(grepl("^K = [2-6]: ", text)))
  pictures <- file.path(out, c("scan.png", "heatmap.png", "image.png"))
  expect_true(all(file.exists(pictures)))
  expect_true(all(file.size(pictures) > 5000))
})

# A stability matrix of n points in k clusters: every point firm in its own
# cluster but the last tenth of each cluster, which wavers.
synthetic_sorted <- function(n, k) {
  labels <- rep_len(seq_len(k), n)
  s <- matrix(0.05 / (k - 1), n, k)
  s[cbind(seq_len(n), labels)] <- 0.95
  weak <- seq_len(n) %% 10L == 0L
  s[weak, ] <- 1 / k
  sort_stability(s, labels)
}

# The plot region of a PNG as RGB values: the middle half of the picture.
png_middle <- function(file) {
  img <- png::readPNG(file)
  h <- dim(img)[1]
  w <- dim(img)[2]
  img[round(h * 0.3):round(h * 0.7), round(w * 0.2):round(w * 0.7), 1:3]
}

test_that("heatmaps of 10^5 and 10^6 points are drawn, not left blank", {
  skip_if_not_installed("png")
  skip_if_not(capabilities("png"), "no PNG device")
  for (n in c(1e5, 1e6)) {
    sorted <- synthetic_sorted(n, 3L)
    for (type in if (capabilities("cairo")) c("cairo", "cairo-png") else getOption("bitmapType")) {
      file <- tempfile(fileext = ".png")
      png(file, width = 700, height = 450, type = type)
      plot(sorted)
      dev.off()
      middle <- png_middle(file)
      unlink(file)
      # Dark blocks on the diagonal, light ones elsewhere: far from blank.
      expect_gt(mean(middle < 0.5), 0.2, label = sprintf("dark share, n = %g (%s)", n, type))
      expect_gt(stats::sd(middle), 0.2, label = sprintf("spread, n = %g (%s)", n, type))
    }
  }
})

test_that("the heatmap's bins average every point and keep the grid regular", {
  bins <- perturbix:::heatmap_bins
  m <- cbind(seq_len(10), 10:1)
  expect_identical(bins(m, 10), m)
  expect_identical(bins(m, 20), m)
  # Ten points into four bins: 3, 2, 3, 2 points, bin j from
  # floor((i - 1) * 4 / 10) = j - 1.
  expect_equal(bins(m, 4), rbind(colMeans(m[1:3, ]), colMeans(m[4:5, ]),
                                 colMeans(m[6:8, ]), colMeans(m[9:10, ])),
               ignore_attr = TRUE)
  # One wavering point among a million changes its bin.
  big <- matrix(1, 1e6, 1)
  big[777777, 1] <- 0
  b <- bins(big, 1000)
  expect_identical(dim(b), c(1000L, 1L))
  expect_identical(which(b < 1), 778L)
  expect_equal(b[778], 1 - 1 / 1000)
})

test_that("plot methods take graphics arguments without clashes", {
  p <- make_problem(40L, 3L, seed = 7)
  score <- stability_score(p$d, p$labels, baselines = 8, seed = 2)
  img <- stability_image(rbind(c(0, 0), c(3, 1)), nx = 20, ny = 20)
  pdf(NULL)
  on.exit(dev.off())
  calls <- list(
    function() plot(score, col = gray.colors(10)),
    function() plot(score, main = "m", xlab = "x", ylab = "y", cex.main = 2),
    function() plot(score, useRaster = FALSE, axes = TRUE),
    function() plot(score, which = "baselines", col = "red", main = "m",
                    xlab = "x", ylab = "y", breaks = 4, border = "blue"),
    function() plot(sort_stability(score), col = heat.colors(5), main = "m",
                    xlab = "x", ylab = "y"),
    function() plot(img, col = terrain.colors(20), main = "m", xlab = "x",
                    ylab = "y", useRaster = FALSE),
    function() plot(img, data = FALSE, asp = 1))
  for (f in calls) expect_silent(f())
})

test_that("plot messages name the argument and say what to pass", {
  p <- make_problem(20L, 2L, seed = 3)
  score <- stability_score(p$d, p$labels, baselines = 4, seed = 1)
  pdf(NULL)
  on.exit(dev.off())
  nan_stability <- score
  nan_stability$stability[5, ] <- NaN
  nan_baselines <- score
  nan_baselines$baseline_scores[] <- NaN
  nan_baselines$score <- NaN
  no_baselines <- score
  no_baselines$baseline_scores <- numeric(0)
  img <- stability_image(rbind(c(0, 0), c(1, 1)), nx = 4, ny = 4)
  set.seed(1)
  img4 <- stability_image(kmeans(iris[, 1:4], 2), iris[, 1:4], nx = 4, ny = 4)
  cases <- list(
    list(quote(plot(score, which = "bars")),
         "which must be one of \"heatmap\", \"baselines\", not \"bars\""),
    list(quote(plot(score, which = 2)), "which must be one of .*, not 2$"),
    list(quote(plot(score, which = c("baselines", "heatmap"))),
         "not c\\(\"baselines\", \"heatmap\"\\); pass a single one, as in which = \"baselines\""),
    list(quote(plot(score, order = "mean")), "order must be one of \"size\", \"index\", \"natural\""),
    list(quote(plot(nan_stability)),
         "the heatmap needs finite stabilities, but x holds NaN for 1 of its 20 points \\(the first is point 5\\)"),
    # All baselines NaN: what to change, not a count the score already has.
    list(quote(plot(nan_baselines, which = "baselines")),
         "no finite baseline scores to draw: all 4 of its baseline scores are NaN.*score again on distances whose shuffled copies give finite stabilities"),
    list(quote(plot(no_baselines, which = "baselines")),
         "x holds no baseline scores to draw; score again with baselines = 1 or more"),
    list(quote(plot(img, data = cbind(1:3))),
         "data must have the image's two coordinates as its first two columns, not 1 column; pass a two-column matrix"),
    list(quote(plot(img4, data = iris[1:3, 1, drop = FALSE])),
         "first two columns, or the 4 columns of the data the image projected, not 1 column;"))
  for (case in cases) expect_error(eval(case[[1]]), case[[2]])
  # Partial matching still works, and some NaN baselines are left out.
  expect_silent(plot(score, which = "base", order = "nat"))
  partly <- score
  partly$baseline_scores[2] <- NaN
  expect_silent(plot(partly, which = "baselines"))
})

test_that("heatmaps keep their cluster names from 2 to 50 clusters", {
  pdf(NULL)
  on.exit(dev.off())
  for (k in c(2L, 12L, 50L)) {
    sorted <- synthetic_sorted(100L * k, k)
    expect_invisible(plot(sorted))
  }
})

test_that("autoplot() methods draw each result with ggplot2", {
  skip_if_not_installed("ggplot2")
  x <- scale(faithful)[seq(1, 272, by = 3), ]
  scan <- stability_scan(x, k = 1:3, baselines = 5, seed = 1, verbose = FALSE)
  score <- attr(scan, "scores")[["2"]]
  set.seed(1)
  fit <- kmeans(x, 2, nstart = 3)
  img <- stability_image(fit, x, nx = 20, ny = 20)
  built <- lapply(list(score = score, sorted = sort_stability(score),
                       scan = scan, image = img, bare = stability_image(fit$centers)),
                  function(obj) {
                    p <- ggplot2::autoplot(obj)
                    expect_s3_class(p, "ggplot")
                    ggplot2::ggplot_build(p)
                  })
  # The heatmap: one cell per point and cluster at this size.
  expect_identical(nrow(built$score$data[[1]]), 2L * nrow(x))
  # The scan: the gap against K with its bars, the chosen K marked (here
  # possibly 1).
  geoms <- function(p) vapply(p$layers, function(l) class(l$geom)[1], "")
  drawn <- function(obj) {
    p <- ggplot2::autoplot(obj)
    list(p = p, data = ggplot2::ggplot_build(p)$data, geoms = geoms(p))
  }
  d <- drawn(scan)
  expect_equal(d$data[[match("GeomPoint", d$geoms)]]$y, scan$gap)
  expect_identical(as.character(d$p$data$status[scan$k == attr(scan, "best")]),
                   "chosen")
  # The gap column is what is drawn, with its bars.
  gapped <- scan
  gapped$gap <- c(0, 0.2, 0.1)
  gapped$gap_se <- c(0, 0.02, 0.03)
  g <- drawn(gapped)
  expect_equal(g$data[[match("GeomPoint", g$geoms)]]$y, c(0, 0.2, 0.1))
  expect_equal(g$data[[match("GeomErrorbar", g$geoms)]]$ymax, c(0, 0.22, 0.13))
  # Named clusterings: one point per name.
  named <- stability_scan(x, clustering = list(a = fit$cluster, b = rep(1:2, length.out = nrow(x))),
                          baselines = 5, seed = 1, verbose = FALSE)
  p <- ggplot2::autoplot(named)
  expect_identical(levels(p$data$x), c("a", "b"))
  expect_identical(sum(p$data$chosen), 1L)
})

test_that("loading the package leaves ggplot2 unloaded until the user loads it", {
  skip_if_not_installed("ggplot2")
  code <- paste(
    "library(perturbix)",
    "a <- isNamespaceLoaded('ggplot2')",
    "s <- stability_score(matrix(c(1, 2, 2, 1), 2), 1:2, baselines = 2, seed = 1)",
    "p <- ggplot2::autoplot(s)",
    "cat(a, inherits(p, 'ggplot'))", sep = "; ")
  out <- system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(code)),
                 stdout = TRUE, stderr = TRUE,
                 env = paste0("R_LIBS=", paste(.libPaths(), collapse = ":")))
  expect_identical(out[length(out)], "FALSE TRUE")
})

test_that("autoplot() takes what plot() takes, or refuses it by name", {
  skip_if_not_installed("ggplot2")
  x <- scale(faithful)[seq(1, 272, by = 4), ]
  set.seed(1)
  fit <- kmeans(x, 2, nstart = 3)
  score <- stability_score(fit, x, baselines = 12, seed = 1)
  img <- stability_image(fit, x, nx = 10, ny = 10)
  scan <- stability_scan(x, k = 1:2, baselines = 3, references = 0, seed = 1,
                         verbose = FALSE)
  # which = "baselines" draws the histogram of the baseline scores, not the
  # heatmap; data = draws the user's points over the image.
  h <- ggplot2::ggplot_build(ggplot2::autoplot(score, which = "baselines"))
  expect_identical(sum(h$data[[1]]$count), 12)
  expect_equal(h$data[[2]]$xintercept, c(score$score, 0))
  expect_identical(h$plot$labels$title, "Scores against 12 shuffled baselines (permute_by_column)")
  on_img <- ggplot2::ggplot_build(ggplot2::autoplot(img, data = x[1:5, ]))
  expect_identical(nrow(on_img$data[[3]]), 5L)
  # data = FALSE: no point layers (raster, contours and centres remain).
  expect_identical(length(ggplot2::autoplot(img, data = FALSE)$layers),
                   length(ggplot2::autoplot(img)$layers) - 2L)
  # The rest of plot()'s arguments by name, with the layer that does the
  # same; anything else as unused, with what the method takes.
  sorted <- sort_stability(score)
  cases <- list(
    list(quote(ggplot2::autoplot(score, main = "m")),
         "autoplot\\(\\) of a perturbix_score does not take main, which plot\\(\\) takes: .*\\+ ggplot2::labs\\(title = ...\\)"),
    list(quote(ggplot2::autoplot(sorted, ylab = "y")), "perturbix_sorted does not take ylab.*labs\\(y = ...\\)"),
    list(quote(ggplot2::autoplot(img, col = "red")), "perturbix_image does not take col.*scale_fill_gradientn"),
    list(quote(ggplot2::autoplot(scan, xlab = "K")), "perturbix_scan does not take xlab.*labs\\(x = ...\\)"),
    list(quote(ggplot2::autoplot(score, cex.main = 2)),
         "does not take the graphical parameter cex.main, which only plot\\(\\) passes on"),
    list(quote(ggplot2::autoplot(score, wich = "baselines")),
         "perturbix_score has no argument wich; it takes which, order, bins"),
    list(quote(ggplot2::autoplot(img, bins = 10)), "perturbix_image has no argument bins; it takes data"),
    list(quote(ggplot2::autoplot(scan, which = "baselines")), "perturbix_scan has no argument which"),
    list(quote(ggplot2::autoplot(sorted, 10, 3)), "takes one unnamed argument, the object"),
    list(quote(ggplot2::autoplot(score, which = "bars")), "which must be one of \"heatmap\", \"baselines\""))
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], info = deparse(case[[1]]))
})

test_that("counts of one read in the singular", {
  one <- stability_score(matrix(0.5, 1, 1), 1, baselines = 1, seed = 1)
  expect_output(print(one), "Stability score of 1 point in 1 cluster\n.*\\(1 baseline, ")
  expect_output(print(summary(one)), "against 1 baseline \\(")
  expect_output(print(sort_stability(one)), "Stability matrix of 1 point in 1 cluster, sorted")
  expect_output(print(stability_image(matrix(c(0, 0), 1), nx = 2, ny = 2)),
                "Stability image of 1 centre on")
  expect_identical(perturbix:::score_title(one), "Stability of 1 point in 1 cluster (score 0)")
  p <- make_problem(12L, 2L)
  two <- stability_score(p$d, p$labels, baselines = 2, seed = 1)
  expect_output(print(two), "Stability score of 12 points in 2 clusters\n.*\\(2 baselines, ")
})

test_that("counts in titles keep their digits", {
  counted <- perturbix:::counted
  cases <- list(list(1L, "1 point"), list(2, "2 points"), list(1e6, "1,000,000 points"),
                list(1234567L, "1,234,567 points"), list(0L, "0 points"))
  for (case in cases) expect_identical(counted(case[[1]], "point"), case[[2]])
})

test_that("titles and notes fit a narrow device, centred on the plot", {
  note <- paste("bars: 1 SE of the gap over 20 reference sets; dotted: 3 SE,",
                "the level to clear; grey dots: the data clustered under 4",
                "other seeds")
  for (size in list(c(8, 6), c(5, 4.5), c(3.5, 4))) {
    grDevices::pdf(NULL, width = size[1], height = size[2])
    old <- par(mar = c(6.4, 4.1, 5.4, 2.1))
    plot.new()
    cex <- perturbix:::fitting_cex(note, 0.7)
    plt <- par("plt")
    centre <- (plt[1] + plt[2]) / 2
    half <- strwidth(note, units = "figure", cex = cex) / 2
    expect_lte(centre + half, 1)
    expect_gte(centre - half, 0)
    expect_lte(cex, 0.7)
    par(old)
    grDevices::dev.off()
  }
  # Only where the user leaves the size to the method.
  grDevices::pdf(NULL, width = 3, height = 3)
  on.exit(grDevices::dev.off(), add = TRUE)
  seen <- function(...) list(...)
  long <- strrep("a long title ", 6)
  expect_identical(perturbix:::draw_with(seen, list(main = long),
                                         list(cex.main = 2))$cex.main, 2)
  expect_lt(perturbix:::draw_with(seen, list(main = long), list())$cex.main,
            par("cex.main"))
})

test_that("the scan's legend is measured as legend() lays it out", {
  grDevices::pdf(NULL, width = 6, height = 4)
  on.exit(grDevices::dev.off())
  plot.new()
  plot.window(c(0, 1), c(0, 1))
  labels <- c("chosen", "clears, but dispersion no tighter than K = 1", "K = 1",
              "band: within 1 SE of the largest supported gap", "below")
  cases <- expand.grid(ncol = 1:3, cex = c(0.5, 0.72, 1), seg.len = c(1, 2))
  for (i in seq_len(nrow(cases))) {
    case <- cases[i, ]
    size <- perturbix:::legend_inches(labels, case$ncol, case$cex, case$seg.len)
    rect <- legend("top", labels, ncol = case$ncol, cex = case$cex,
                   seg.len = case$seg.len, pch = 21, lty = 1, lwd = 1,
                   text.width = NA, plot = FALSE)$rect
    inches <- c(rect$w / diff(par("usr")[1:2]) * par("pin")[1],
                rect$h / diff(par("usr")[3:4]) * par("pin")[2])
    expect_equal(unname(size), inches, tolerance = 1e-9, info = paste(case))
  }
})

test_that("the scan's legend covers no mark or bar, on narrow devices too", {
  x <- scale(faithful)[seq(1, 272, by = 4), ]
  scan <- stability_scan(x, k = 1:5, baselines = 6, seed = 1, verbose = FALSE)
  pic <- perturbix:::scan_picture(scan)
  key <- perturbix:::scan_legend(pic)
  f <- pic$frame
  top <- max(c(f$hi, f$level, f$skew_bar, pic$restarts$gap), na.rm = TRUE)
  # Inches: 800, 500 and 1200 pixels wide at 110 dpi, a tall narrow one,
  # and a 2 x 2 layout, whose text is smaller.
  for (size in list(c(7.3, 5.1), c(4.5, 4.1), c(4.5, 5.5), c(10.9, 7.6),
                    c(9, 9, 2))) {
    grDevices::pdf(NULL, width = size[1], height = size[2])
    if (length(size) > 2L) par(mfrow = c(2, 2))
    plot(scan)
    # The plot's own region again (plot() puts the margins back on exit),
    # over the limits it drew on.
    par(mar = c(6.4, 4.1, 5.4, 2.1))
    fit <- perturbix:::legend_fit(key$legend, key$seg.len, par("pin")[1],
                                  par("pin")[2])
    rect <- do.call(legend, c(list("top", ncol = fit$ncol, cex = fit$cex,
                                   bty = "n", text.width = NA, plot = FALSE),
                              key))$rect
    info <- paste(size, collapse = " x ")
    expect_gt(rect$top - rect$h, top, label = paste("legend's bottom at", info))
    expect_lte(rect$w, diff(par("usr")[1:2]) * 1.0001, label = info)
    expect_gte(fit$cex, 0.4, label = info)
    grDevices::dev.off()
  }
  # The user's limits are the user's, legend or not.
  grDevices::pdf(NULL, width = 4.5, height = 4.1)
  on.exit(grDevices::dev.off())
  plot(scan, ylim = c(-1, 1))
  expect_equal(par("usr")[3:4], c(-1.08, 1.08))
})

test_that("a margin note too long for a narrow device takes more lines, each fitting", {
  note <- paste("bars: 1 SE of the gap over 20 reference sets; dotted: 3 SE,",
                "the level to clear; grey dots: the data clustered under 4",
                "other seeds")
  why <- paste("chosen K = 3: the smallest supported K in the band whose",
               "clusters are not looser; undecided: K = 3 or 4 (support 0.55)")
  # Inches: 800 and 500 pixels wide at 110 dpi, a narrower one, and a
  # 2 x 2 layout, where mtext() does not shrink its text as strwidth() does.
  for (size in list(c(7.3, 5.1), c(4.5, 4.1), c(3.5, 4), c(9, 7, 2))) {
    grDevices::pdf(NULL, width = size[1], height = size[2])
    if (length(size) > 2L) par(mfrow = c(2, 2))
    par(mar = c(6.4, 4.1, 5.4, 2.1))
    plot.new()
    for (case in list(list(note, 0.7, "; "), list(why, 0.8, " "))) {
      got <- perturbix:::margin_lines(case[[1]], case[[2]], split = case[[3]])
      info <- paste(size, collapse = " x ")
      expect_gte(got$cex, 0.55, label = info)
      expect_lte(got$cex, case[[2]])
      # The same words, in order, every line within the device.
      expect_identical(strsplit(paste(got$lines, collapse = " "), " +")[[1]],
                       strsplit(case[[1]], " +")[[1]], info = info)
      plt <- par("plt")
      half <- strwidth(got$lines, units = "figure", cex = got$cex / par("cex")) / 2
      expect_true(all((plt[1] + plt[2]) / 2 + half <= 1), info = info)
    }
    grDevices::dev.off()
  }
  # Where it fits, one line as it is.
  grDevices::pdf(NULL, width = 11, height = 8)
  on.exit(grDevices::dev.off())
  plot.new()
  expect_identical(perturbix:::margin_lines(note, 0.7, split = "; ")$lines, note)
})
