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
  score <- stability_score(p$d, labels, baselines = 3, seed = 1)
  pdf(NULL)
  on.exit(dev.off())
  expect_silent(plot(score))
  expect_silent(plot(sort_stability(matrix(1, 4, 1), rep(1, 4))))
  expect_error(plot(stability_score(p$d, p$labels, baselines = 0, seed = 1),
                    which = "baselines"), "no baseline scores")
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
  expect_true(any(grepl("^K = [2-6]: ", text)))
  pictures <- file.path(out, c("scan.png", "heatmap.png", "image.png"))
  expect_true(all(file.exists(pictures)))
  expect_true(all(file.size(pictures) > 5000))
})
