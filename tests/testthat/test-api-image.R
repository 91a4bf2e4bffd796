test_that("stability_image derives the grid from the centres and marks them", {
  # Centres (0, 0) and (4, 2) with margin 0.5 on a 4 x 2 grid: the box
  # widens to -2..6 by -1..3, and the centres fall into cells 2 and 8.
  img <- stability_image(rbind(c(0, 0), c(4, 2)), nx = 4, ny = 2, margin = 0.5)
  expect_s3_class(img, "perturbix_image")
  expect_identical(img$x, c(-1, 1, 3, 5))
  expect_identical(img$y, c(0, 2))
  expect_identical(dim(img$z), c(4L, 2L))
  expect_identical(img$z[2, 1], 1)
  expect_identical(img$z[4, 2], 1)
  expect_true(all(img$z >= 0.5 & img$z <= 1))
})

test_that("each cell holds the largest stability of a point at its centre", {
  centres <- rbind(a = c(0, 0), b = c(3, 1), c = c(1, 2.5))
  img <- stability_image(centres, beta = 2, nx = 7, ny = 5,
                         xlim = c(-1, 4), ylim = c(-1, 3.5))
  grid <- expand.grid(x = img$x, y = img$y)
  d <- sqrt(outer(grid$x, centres[, 1], "-")^2 + outer(grid$y, centres[, 2], "-")^2)
  expected <- matrix(apply(point_stability(d, beta = 2), 1, max), 7, 5)
  # The cell holding each centre is set to 1.
  step <- c(diff(img$x[1:2]), diff(img$y[1:2]))
  cell <- floor(sweep(sweep(centres, 2, c(img$x[1], img$y[1])), 2, step, "/") + 0.5) + 1
  expected[cell] <- 1
  expect_equal(img$z, expected, tolerance = 1e-12)
  # Bounds in reverse order give the same image.
  expect_identical(stability_image(centres, beta = 2, nx = 7, ny = 5,
                                   xlim = c(4, -1), ylim = c(3.5, -1)), img)
  # graphics::image() draws the result as it is.
  pdf(NULL)
  on.exit(dev.off())
  expect_silent(image(img))
})

test_that("degenerate layouts: one centre, centres on a line, one bound given", {
  one <- stability_image(matrix(c(2, 3), 1), nx = 4, ny = 3)
  expect_identical(one$z, matrix(1, 4, 3))
  expect_equal(one$x, c(1.1, 1.7, 2.3, 2.9))
  expect_equal(range(one$y), c(3 - 0.8, 3 + 0.8))
  lim <- stability_image(matrix(c(2, 3), 1), nx = 2, ny = 2, xlim = c(0, 4), ylim = c(0, 2))
  expect_identical(lim$x, c(1, 3))
  expect_identical(lim$y, c(0.5, 1.5))
  # All centres share x: the x range takes the extent of y.
  line <- stability_image(rbind(c(1, 0), c(1, 4)), nx = 10, ny = 10, margin = 0)
  expect_equal(range(line$x) + c(-0.2, 0.2), c(-1, 3))
  expect_true(diff(range(line$z)) > 0.3)
  # One bound given, the other derived as the library derives it.
  half <- stability_image(rbind(c(0, 0), c(4, 2)), nx = 4, ny = 2, margin = 0.5,
                          xlim = c(-2, 6))
  expect_identical(half, stability_image(rbind(c(0, 0), c(4, 2)), nx = 4, ny = 2,
                                         margin = 0.5))
})

test_that("stability_image takes data frames and kmeans centres, and rejects bad input", {
  set.seed(1)
  fit <- kmeans(scale(faithful), 3, nstart = 5)
  img <- stability_image(as.data.frame(fit$centers), nx = 20, ny = 10)
  expect_identical(colnames(img$centres), c("eruptions", "waiting"))
  expect_identical(img, stability_image(fit$centers, nx = 20, ny = 10))
  expect_output(print(img), "Stability image of 3 centres on a 20 x 10 grid")
  expect_output(print(summary(img)), "Cells with stability of 0.9 or more")
  expect_error(stability_image(matrix(1:6, 2)), "centres must have two columns, x and y, not 3")
  expect_error(stability_image(rbind(c(0, 0), c(1, NA))), "centres holds a missing or non-finite value \\(row 2, column 2\\)")
  expect_error(stability_image(matrix(0, 0, 2)), "at least one row")
  expect_error(stability_image(fit$centers, nx = 0), "nx must be a single whole number, 1 or more")
  expect_error(stability_image(fit$centers, ny = 2.5), "ny must be")
  expect_error(stability_image(fit$centers, xlim = c(1, 1)),
               "xlim must be NULL or two different finite numbers")
  expect_error(stability_image(fit$centers, ylim = c(0, Inf)), "ylim")
  expect_error(stability_image(fit$centers, margin = NA), "margin must be a single finite number")
})
