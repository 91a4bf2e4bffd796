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

test_that("around a fit with its data, the grid covers every point", {
  x <- scale(faithful)
  set.seed(1)
  fit <- kmeans(x, 3, nstart = 5)
  img <- stability_image(fit, x, nx = 30, ny = 25)
  step <- c(diff(img$x[1:2]), diff(img$y[1:2]))
  expect_true(all(x[, 1] > img$x[1] - step[1] / 2 & x[, 1] < img$x[30] + step[1] / 2))
  expect_true(all(x[, 2] > img$y[1] - step[2] / 2 & x[, 2] < img$y[25] + step[2] / 2))
  # The bounds: the range of points and centres, widened by the margin.
  lim <- range(x[, 1]) + c(-0.1, 0.1) * diff(range(x[, 1]))
  expect_equal(img$x[1] - step[1] / 2, lim[1])
  expect_identical(img$data, x)
  expect_identical(img$labels, factor(unname(fit$cluster), levels = 1:3))
  expect_null(img$projection)
  expect_identical(img$centres, fit$centers)
  expect_output(print(img), "with 272 points and their clusters")
  # Labels of the user's take the place of the fit's; a matrix of centres
  # with data draws the points without clusters.
  own <- stability_image(fit, x, labels = 4 - fit$cluster, nx = 5, ny = 5)
  expect_identical(as.integer(own$labels), 4L - unname(fit$cluster))
  expect_null(stability_image(fit$centers, x, nx = 5, ny = 5)$labels)
  # One centre: every cell 1, the grid still over the data.
  one <- stability_image(kmeans(x, 1), x, nx = 4, ny = 4)
  expect_identical(one$z, matrix(1, 4, 4))
  half <- diff(one$x[1:2]) / 2
  expect_true(one$x[1] - half < min(x[, 1]) && one$x[4] + half > max(x[, 1]))
})

test_that("data of more than two dimensions go on their first two principal components", {
  set.seed(1)
  fit <- kmeans(iris[, 1:4], 3, nstart = 5)
  img <- stability_image(fit, iris[, 1:4], nx = 20, ny = 20)
  pca <- prcomp(iris[, 1:4])
  expect_equal(unname(img$data), unname(pca$x[, 1:2]))
  expect_equal(unname(img$centres), unname(predict(pca, fit$centers)[, 1:2]))
  expect_identical(rownames(img$centres), rownames(fit$centers))
  expect_s3_class(img$projection, "prcomp")
  expect_output(print(img), "principal components")
  pdf(NULL)
  on.exit(dev.off())
  expect_invisible(plot(img))
  # Points with the data's four columns are projected onto the plane.
  expect_invisible(plot(img, data = iris[1:10, 1:4]))
  expect_error(stability_image(fit$centers), "pass the data too")
  expect_error(stability_image(fit, iris[, 1:3]), "data has 3 columns but the fit.s centres have 4: pass the data the fit was made from")
})

test_that("pam and Mclust fits give their centres and clusters", {
  x <- scale(faithful)
  if (requireNamespace("cluster", quietly = TRUE)) {
    fit <- cluster::pam(x, 2)
    img <- stability_image(fit, x, nx = 5, ny = 5)
    expect_equal(unname(img$centres), unname(fit$medoids))
    expect_identical(as.integer(img$labels), unname(fit$clustering))
    # pam() on a dist: the medoids are indices, taken from the data.
    on_dist <- cluster::pam(dist(x), 2)
    img <- stability_image(on_dist, x, nx = 5, ny = 5)
    expect_equal(unname(img$centres), unname(x[on_dist$id.med, ]))
    expect_error(stability_image(on_dist), "a matrix of centres or a fit")
  }
  # The parts of an Mclust fit that matter: means as columns, one per
  # component, and the classification.
  means <- sapply(1:2, function(g) colMeans(x[(faithful$eruptions > 3) == (g == 2), ]))
  fit <- structure(list(parameters = list(mean = means),
                        classification = 1 + (faithful$eruptions > 3)),
                   class = "Mclust")
  img <- stability_image(fit, x, nx = 5, ny = 5)
  expect_equal(unname(img$centres), unname(t(means)))
  expect_identical(as.integer(img$labels), as.integer(fit$classification))
  expect_error(stability_image(list(a = 1)), "a matrix of centres or a fit holding them")
})

test_that("margins and limits that give no finite grid are refused, NaN cells warned of", {
  centres <- rbind(c(0, 0), c(1, 1))
  cases <- list(
    list(list(margin = -0.1), "margin must be 0 or more, not -0.1"),
    list(list(margin = Inf), "margin must be a single finite number"),
    list(list(xlim = c(-1e308, 1e308)), "xlim must be NULL or two different finite numbers less than the largest double apart"),
    list(list(ylim = c(2, 2)), "ylim must be NULL or two different finite numbers"))
  for (case in cases) {
    expect_error(do.call(stability_image, c(list(centres), case[[1]])), case[[2]])
  }
  expect_error(stability_image(rbind(c(-1e308, 0), c(1e308, 1))),
               "the grid's x bounds are not finite.*smaller margin, or xlim")
  expect_warning(stability_image(centres, margin = 1e300, nx = 4, ny = 4), "cells are NaN")
  # Margin 0 is allowed: the outermost centres lie on the edges.
  expect_equal(range(stability_image(centres, nx = 2, ny = 2, margin = 0)$x), c(0.25, 0.75))
  expect_warning(img <- stability_image(rbind(c(-1e155, 0), c(1e155, 1)), nx = 5, ny = 5),
                 "cells are NaN, where the squared distances to the centres overflow")
  expect_true(anyNA(img$z))
  expect_output(print(img), "stability from")
})

test_that("odd but legal layouts give increasing grids and stabilities in [1/K, 1]", {
  set.seed(20261223)
  layouts <- list(
    one = matrix(c(5, -2), 1),
    twins = rbind(c(1, 1), c(1, 1), c(3, 0)),
    line = rbind(c(0, 0), c(1, 1), c(2, 2)),
    tiny = matrix(rnorm(8) * 1e-150, 4),
    huge = matrix(rnorm(8) * 1e150, 4),
    many = matrix(runif(40), 20))
  for (name in names(layouts)) {
    centres <- layouts[[name]]
    copy <- centres + 0
    data <- centres[sample(nrow(centres), 15, replace = TRUE), , drop = FALSE] +
      matrix(rnorm(30), 15) * stats::sd(centres) / 10
    for (with_data in c(FALSE, TRUE)) {
      img <- stability_image(centres, if (with_data) data, nx = 9, ny = 7)
      k <- nrow(centres)
      expect_true(all(diff(img$x) > 0) && all(diff(img$y) > 0), label = name)
      expect_true(all(img$z >= 1 / k - 1e-12 & img$z <= 1), label = name)
      expect_identical(centres, copy)
      if (with_data) {
        half <- c(diff(img$x[1:2]), diff(img$y[1:2])) / 2
        expect_true(all(data[, 1] >= img$x[1] - half[1] & data[, 1] <= img$x[9] + half[1]),
                    label = name)
      }
    }
  }
})

test_that("scale()d data project as the same numbers without their attributes", {
  # scale() leaves "scaled:center" and "scaled:scale" on its result; the
  # plane must centre and rotate the data and the centres alike, and nothing
  # more. Each fit: its centres by hand, on the scaled data.
  x <- scale(iris[, 1:4])
  plain <- matrix(as.numeric(x), nrow(x), dimnames = list(NULL, colnames(x)))
  set.seed(1)
  fits <- list(kmeans = kmeans(x, 3, nstart = 5))
  if (requireNamespace("cluster", quietly = TRUE)) {
    fits$pam <- cluster::pam(x, 3)
  }
  if (requireNamespace("mclust", quietly = TRUE)) {
    # Mclust evaluates its model search in the caller's environment, which
    # needs the package attached.
    suppressPackageStartupMessages(library(mclust))
    fits$Mclust <- Mclust(x, G = 3, modelNames = "VVV", verbose = FALSE)
  }
  for (name in names(fits)) {
    fit <- fits[[name]]
    img <- stability_image(fit, x, nx = 12, ny = 10)
    ref <- stability_image(fit, plain, nx = 12, ny = 10)
    expect_identical(img$z, ref$z, label = name)
    expect_equal(img$centres, ref$centres, label = name)
    rotation <- prcomp(plain)$rotation[, 1:2]
    by_hand <- sweep(perturbix:::centres_of(fit, plain), 2, colMeans(plain)) %*% rotation
    expect_equal(unname(img$centres), unname(by_hand), tolerance = 1e-10, label = name)
    expect_identical(img$projection$scale, FALSE, label = name)
  }
  # The k-means centres are the means of their points, in the plane too;
  # points drawn later are projected the same way.
  img <- stability_image(fits$kmeans, x, nx = 12, ny = 10)
  means <- apply(img$data, 2, function(v) tapply(v, img$labels, mean))
  expect_equal(unname(img$centres), unname(means), tolerance = 1e-10)
  expect_equal(unname(predict(img$projection, x[1:5, ])[, 1:2]),
               unname(img$data[1:5, ]), tolerance = 1e-10)
})
