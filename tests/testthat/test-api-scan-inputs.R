# The scan's own k-means, its further arguments, data at extreme scales,
# tables that hold NaN, and subsetting a scan's columns.

quiet_scan <- function(...) suppressWarnings(stability_scan(..., verbose = FALSE))

# The value of an expression under set.seed(seed) (or its error's message),
# its warnings, and the random stream it left.
seeded_run <- function(seed, expr) {
  set.seed(seed)
  said <- character()
  value <- tryCatch(withCallingHandlers(expr, warning = function(w) {
    said <<- c(said, conditionMessage(w))
    invokeRestart("muffleWarning")
  }), error = conditionMessage)
  list(value = value, warnings = said, stream = .Random.seed)
}

test_that("the scan's k-means gives stats::kmeans()'s fit, warnings and random stream", {
  set.seed(1)
  blobs <- matrix(rnorm(120), 60) + rep(c(0, 4, 8), each = 20)
  rownames(blobs) <- sprintf("p%d", seq_len(60))
  colnames(blobs) <- c("u", "v")
  repeated <- rbind(blobs[1:30, ], blobs[1:30, ])   # every row twice
  ties <- cbind(rep(1:6, 10), rnorm(60))             # ties in column 1 only
  uniform <- matrix(runif(400), 200)                  # no clusters: starts differ
  cases <- list(
    list(x = blobs, k = 3L, args = list(nstart = 10L, iter.max = 100L)),
    list(x = blobs, k = 5L, args = list(nstart = 7)),
    list(x = repeated, k = 4L, args = list(nstart = 10L)),
    list(x = ties, k = 3L, args = list(nstart = 5L)),
    list(x = uniform, k = 6L, args = list(nstart = 20L, iter.max = 100L)),
    list(x = uniform, k = 6L, args = list(nstart = 1L)),
    list(x = uniform, k = 7L, args = list(nstart = 8L, iter.max = 1L)),
    list(x = uniform, k = 4L, args = list(nstart = 6L, algorithm = "Lloyd")),
    list(x = uniform, k = 4L, args = list(nstart = 6L, algorithm = "Forgy",
                                          iter.max = 2L)),
    list(x = uniform, k = 4L, args = list(nstart = 6L, algorithm = "MacQueen")),
    list(x = blobs[1:4, ], k = 4L, args = list(nstart = 3L)),  # an error
    list(x = blobs[1:5, ], k = 4L, args = list(nstart = 3L)),
    list(x = blobs, k = 1L, args = list(nstart = 4L))
  )
  for (i in seq_along(cases)) {
    cs <- cases[[i]]
    distinct <- perturbix:::rows_distinct(cs$x)
    expect_identical(distinct, !anyDuplicated(cs$x), info = i)
    ours <- seeded_run(i, perturbix:::scan_kmeans(cs$x, cs$k, cs$args, distinct))
    theirs <- seeded_run(i, do.call(stats::kmeans, c(list(cs$x, cs$k), cs$args)))
    expect_identical(ours, theirs, info = i)
  }
  # Rows told apart by 0 and -0 are the same row to duplicated(), and to us.
  signed <- cbind(c(0, -0, 1), c(1, 1, 2))
  expect_identical(perturbix:::rows_distinct(signed), !anyDuplicated(signed))
  expect_true(perturbix:::rows_distinct(cbind(c(1, 1, 2), c(1, 2, 2))))
})

test_that("a scan with its own k-means starts equals a scan through stats::kmeans", {
  set.seed(2)
  x <- rbind(matrix(rnorm(80), 40), matrix(rnorm(80, 5), 40))
  km <- function(x, k, ...) stats::kmeans(x, k, ...)
  ours <- quiet_scan(x, k = 1:4, baselines = 5, references = 3, seed = 4,
                     nstart = 5, iter.max = 50, threads = 1)
  theirs <- quiet_scan(x, k = 1:4, baselines = 5, references = 3, seed = 4,
                       clustering = km, nstart = 5, iter.max = 50, threads = 1)
  strip <- function(s) {
    attr(s, "clustering") <- NULL
    s
  }
  expect_identical(strip(ours), strip(theirs))
})
