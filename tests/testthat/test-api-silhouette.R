# silhouette_widths() against cluster::silhouette() on the same input.

drop_call <- function(s) {
  attr(s, "call") <- NULL
  s
}

test_that("silhouette_widths equals cluster::silhouette to the bit", {
  skip_if_not_installed("cluster")
  set.seed(3)
  x <- matrix(rnorm(120), 60)
  d <- dist(x)
  # Rounded coordinates give tied distances, so tied neighbours too.
  ties <- dist(round(x))
  cases <- list(
    "three clusters" = list(sample(rep(1:3, 20)), d),
    "labels not 1..K" = list(sample(c(7L, 2L, 9L), 60, TRUE), d),
    "a singleton" = list(c(1L, rep(2:3, length.out = 59)), d),
    "negative labels" = list(sample(c(-1, 0, 5), 60, TRUE), d),
    "tied distances" = list(sample(rep(1:4, 15)), ties),
    "two points per cluster" = list(rep(1:30, each = 2), d))
  for (name in names(cases)) {
    labels <- cases[[name]][[1]]
    dd <- cases[[name]][[2]]
    for (t in c(1L, 3L)) {
      expect_identical(drop_call(silhouette_widths(labels, dd, threads = t)),
                       drop_call(cluster::silhouette(labels, dd)), info = name)
    }
  }
  # From the data, from a fit, and with a factor's codes.
  set.seed(1)
  km <- kmeans(x, 3)
  expect_identical(drop_call(silhouette_widths(km$cluster, x)),
                   drop_call(cluster::silhouette(km$cluster, d)))
  pm <- cluster::pam(d, 3)
  expect_identical(drop_call(silhouette_widths(pm, d)),
                   drop_call(cluster::silhouette(pm$clustering, d)))
  f <- factor(c("b", "a")[km$cluster %% 2 + 1])
  expect_identical(drop_call(silhouette_widths(f, d)),
                   drop_call(cluster::silhouette(as.integer(f), d)))
  # The cluster package's methods take it.
  s <- silhouette_widths(km$cluster, d)
  expect_equal(summary(s)$avg.width, summary(cluster::silhouette(km$cluster, d))$avg.width)
  expect_identical(attr(cluster::sortSilhouette(s), "Ordered"), TRUE)
})

test_that("one cluster, or one per point, gives NA with a warning", {
  d <- dist(matrix(1:10, 5))
  expect_warning(out <- silhouette_widths(rep(1, 5), d), "1 cluster for 5 points")
  expect_identical(out, NA)
  expect_warning(silhouette_widths(1:5, d), "5 clusters for 5 points")
})

test_that("silhouette_widths refuses bad input by name", {
  d <- dist(matrix(1:12, 6))
  expect_error(silhouette_widths(c(1, 2, 1.5, 2, 1, 2), d), "x must hold whole numbers")
  expect_error(silhouette_widths(c(1, 2, NA, 2, 1, 2), d), "x must hold whole numbers")
  expect_error(silhouette_widths(1:3, d), "dist has 6 points, x has 3 entries")
  expect_error(silhouette_widths(rep(1:2, 3)), "dist is missing")
  expect_error(silhouette_widths(list(a = 1), d), "x must be cluster labels")
  bad <- d
  bad[2] <- NA
  expect_error(silhouette_widths(rep(1:2, 3), bad), "NA")
})
