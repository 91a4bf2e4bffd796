# silhouette_widths() from the data, with no dist built: the same object, to
# the bit, as from dist() of the same data; and its entry point at the R
# boundary.

drop_call <- function(s) {
  attr(s, "call") <- NULL
  s
}

test_that("widths from the data equal those from dist() of the data", {
  set.seed(5)
  x <- matrix(rnorm(300), 100)
  km <- kmeans(x, 4, nstart = 2)$cluster
  tied <- round(x)
  dup <- x
  dup[11:20, ] <- rep(dup[11, ], each = 10)
  cases <- list(
    "four clusters" = list(km, x),
    "labels not 1..K" = list(c(7L, 2L, 9L, 4L)[km], x),
    "singletons" = list(replace(km, c(3, 50), c(5L, 6L)), x),
    "tied coordinates" = list(sample(rep(1:3, length.out = 100)), tied),
    "duplicated points" = list(replace(km, 11:20, 1L), dup),
    "sorted by cluster" = list(sort(km), x[order(km), ]),
    "one coordinate" = list(km, x[, 1, drop = FALSE]),
    "integer data" = list(km, matrix(as.integer(tied), 100)),
    "data frame" = list(km, as.data.frame(x)),
    "factor" = list(factor(letters[km]), x))
  for (name in names(cases)) {
    labels <- cases[[name]][[1]]
    data <- cases[[name]][[2]]
    before <- data
    want <- drop_call(silhouette_widths(labels, dist(data), threads = 1))
    for (t in c(1L, 4L)) {
      expect_identical(drop_call(silhouette_widths(labels, data, threads = t)),
                       want, info = paste(name, t, "threads"))
    }
    expect_identical(data, before, info = name)
    if (requireNamespace("cluster", quietly = TRUE) && !is.factor(labels)) {
      expect_identical(want, drop_call(cluster::silhouette(labels, dist(data))),
                       info = name)
    }
  }
  # A real data set, and the call kept as given.
  iris_km <- kmeans(iris[, 1:4], 3, nstart = 3)$cluster
  s <- silhouette_widths(iris_km, iris[, 1:4])
  expect_identical(drop_call(s),
                   drop_call(silhouette_widths(iris_km, dist(iris[, 1:4]))))
  expect_identical(attr(s, "call"), quote(silhouette_widths(x = iris_km, dist = iris[, 1:4])))
})

test_that("data are refused by name when a distance cannot be formed", {
  x <- matrix(c(1, 2, 4, 8, 16, 32), 3)
  labels <- c(1L, 1L, 2L)
  bad <- x
  bad[2, 2] <- NA
  expect_error(silhouette_widths(labels, bad), "dist holds a missing or non-finite value \\(row 2, column 2\\)")
  bad[2, 2] <- Inf
  expect_error(silhouette_widths(labels, bad), "dist holds a missing or non-finite value")
  expect_error(silhouette_widths(labels, x[, 0]), "without columns")
  expect_error(silhouette_widths(labels, x[1:2, ]), "dist has 2 points, x has 3 entries")
  expect_error(silhouette_widths(labels, matrix("a", 3, 2)), "dist must be a numeric matrix")
  expect_warning(out <- silhouette_widths(c(1, 1, 1), x), "1 cluster for 3 points")
  expect_identical(out, NA)
})

test_that("_silhouette_from_data_run checks every argument before it writes", {
  x <- matrix(c(0, 1, 5, 6, 0, 0, 1, 1), 4)
  n <- 4L
  call <- function(widths = double(n), neighbours = integer(n),
                   labels = c(1L, 1L, 2L, 2L), nn = n, k = 2L, data = x,
                   p = 2L, threads = 1L) {
    entry("_silhouette_from_data_run", widths, neighbours, labels, nn, k, data,
          p, threads)
  }
  widths <- double(n)
  neighbours <- integer(n)
  labels <- c(1L, 1L, 2L, 2L)
  expect_identical(call(widths, neighbours, labels), 0L)
  expect_identical(neighbours, c(2L, 2L, 1L, 1L))
  expect_identical(labels, c(1L, 1L, 2L, 2L))
  d <- as.matrix(dist(x))
  a <- c(d[1, 2], d[2, 1], d[3, 4], d[4, 3])
  b <- c(mean(d[1, 3:4]), mean(d[2, 3:4]), mean(d[3, 1:2]), mean(d[4, 1:2]))
  expect_equal(widths, (b - a) / pmax(a, b), tolerance = 1e-15)

  bad <- list(
    list(args = list(widths = double(3)), words = "argument 1 \\(widths\\)"),
    list(args = list(neighbours = double(n)), words = "argument 2 \\(neighbours\\)"),
    list(args = list(labels = c(1L, 1L, 3L, 2L)), words = "argument 3 \\(labels\\)"),
    list(args = list(nn = NA_integer_), words = "argument 4 \\(n\\)"),
    list(args = list(k = -1L), words = "argument 5 \\(K\\)"),
    list(args = list(data = x[1:3, ]), words = "argument 6 \\(x\\)"),
    list(args = list(data = matrix(1:8, 4)), words = "argument 6 \\(x\\)"),
    list(args = list(p = 0L), words = "argument 7 \\(p\\)"),
    list(args = list(p = 3L), words = "argument 6 \\(x\\)"),
    list(args = list(threads = 5000L), words = "argument 8 \\(threads\\)"))
  for (case in bad) {
    widths <- rep(-1, n)
    neighbours <- rep(-1L, n)
    labels <- c(1L, 1L, 2L, 2L)
    args <- modifyList(list(widths = widths, neighbours = neighbours,
                            labels = labels), case$args)
    expect_error(do.call(call, args), paste0("_silhouette_from_data_run: ", case$words))
    expect_identical(widths, rep(-1, n))
    expect_identical(neighbours, rep(-1L, n))
    expect_identical(labels, c(1L, 1L, 2L, 2L))
  }
  # An output that is also an input would be overwritten while read.
  shared <- c(1L, 1L, 2L, 2L)
  expect_error(call(neighbours = shared, labels = shared), "_silhouette_from_data_run")
  expect_identical(shared, c(1L, 1L, 2L, 2L))
})
