test_that("_calculateScores writes stability, cluster means and scores in place", {
  p <- make_problem(40L, 4L)
  out <- scores_call(p, seed = 7L, b = 6L, beta = 1.5)
  expect_identical(out$result, 0L)

  s <- from_rows(out$stability, p$n, p$k)
  ref <- t(apply(p$d, 1, ref_stability_row, beta = 1.5))
  expect_equal(s, ref, tolerance = 1e-12)
  expect_equal(rowSums(s), rep(1, p$n), tolerance = 1e-12)

  cl <- from_rows(out$cluster, p$k, p$k)
  for (k in seq_len(p$k)) {
    rows <- s[p$labels == k, , drop = FALSE]
    expect_equal(cl[k, ], colSums(rows) / (nrow(rows) + 1e-32))
  }
  expect_true(all(is.finite(out$scores)))
})

test_that("_score is the mean of the scores _calculateScores writes", {
  p <- make_problem(25L, 3L, seed = 2)
  for (scheme in 0:3) {
    permute <- scheme >= 2; by_column <- scheme %% 2 == 1
    out <- scores_call(p, seed = 11L, b = 9L, permute = permute,
                       by_column = by_column)
    m <- entry("_score", p$rows, p$labels, p$n, p$k, 11L, 9L, 1, permute,
               by_column)
    sum <- 0
    for (v in out$scores) sum <- sum + v
    expect_identical(m, sum / 9)
  }
})

test_that("the same arguments give the same bits, and more baselines extend them", {
  p <- make_problem(30L, 3L, seed = 3)
  a <- scores_call(p, seed = 5L, b = 3L)
  b <- scores_call(p, seed = 5L, b = 5L)
  c <- scores_call(p, seed = 5L, b = 5L)
  expect_identical(a$scores, b$scores[1:3])
  expect_identical(b, c)
  expect_false(identical(scores_call(p, seed = 6L, b = 5L)$scores, b$scores))
})

test_that("seeds are sign-extended: -1 and NA are valid seeds", {
  p <- make_problem(20L, 2L, seed = 4)
  m1 <- entry("_score", p$rows, p$labels, p$n, p$k, -1L, 4L, 1, TRUE, TRUE)
  mna <- entry("_score", p$rows, p$labels, p$n, p$k, NA_integer_, 4L, 1, TRUE, TRUE)
  m0 <- entry("_score", p$rows, p$labels, p$n, p$k, 0L, 4L, 1, TRUE, TRUE)
  expect_true(is.finite(m1) && is.finite(mna))
  expect_false(identical(m1, m0))
  expect_false(identical(m1, mna))
})

test_that("labels come back exactly as they went in", {
  p <- make_problem(15L, 3L, seed = 5)
  labels <- p$labels
  before <- labels + 0L
  scores_call(p)
  entry("_score", p$rows, labels, p$n, p$k, 1L, 3L, 1, FALSE, FALSE)
  expect_identical(labels, before)
  # Elements after the first n are never read or written.
  long <- c(labels, 99L, -5L)
  entry("_score", p$rows, long, p$n, p$k, 1L, 3L, 1, TRUE, FALSE)
  expect_identical(long, c(before, 99L, -5L))
})

test_that("boundary cases: no points, no baselines, flags and extra elements", {
  expect_true(is.nan(entry("_score", double(0), integer(0), 0L, 2L, 1L, 3L, 1,
                           TRUE, TRUE)))
  p <- make_problem(10L, 2L, seed = 6)
  expect_true(is.nan(entry("_score", p$rows, p$labels, p$n, p$k, 1L, 0L, 1,
                           TRUE, TRUE)))
  # An NA flag counts as true; only the first element of a flag is read.
  a <- entry("_score", p$rows, p$labels, p$n, p$k, 3L, 4L, 1, TRUE, TRUE)
  b <- entry("_score", p$rows, p$labels, p$n, p$k, 3L, 4L, 1, NA, c(TRUE, FALSE))
  expect_identical(a, b)
  # Sizes and scalars are judged by their first element.
  d <- entry("_score", p$rows, p$labels, c(p$n, -1L), c(p$k, 0L), 3L, c(4L, 9L),
             c(1, NaN), TRUE, TRUE)
  expect_identical(a, d)
  # One cluster: every score is exactly 0.
  one <- make_problem(12L, 1L, seed = 7)
  out <- scores_call(one, b = 3L)
  expect_identical(out$scores, c(0, 0, 0))
  expect_identical(out$stability, rep(1, 12))
})

test_that("bad arguments give an R error naming the entry point and argument", {
  p <- make_problem(10L, 2L, seed = 8)
  s <- double(3); cl <- double(4); st <- double(20)
  call <- function(...) {
    args <- list(s, cl, st, p$rows, p$labels, p$n, p$k, 1L, 3L, 1, TRUE, TRUE)
    over <- list(...)
    args[as.integer(names(over))] <- over
    do.call(entry, c("_calculateScores", args))
  }
  cases <- list(
    list(`1` = integer(3), "argument 1 \\(scores\\) must be a double vector, got integer"),
    list(`1` = double(2), "argument 1 \\(scores\\) must hold at least 3 doubles, got 2"),
    list(`3` = double(19), "argument 3 \\(stability\\) must hold at least 20 doubles, got 19"),
    list(`4` = p$rows[-1], "argument 4 \\(distances\\) must hold at least 20 doubles, got 19"),
    list(`5` = p$labels[-1], "argument 5 \\(labels\\) must hold at least 10 integers, got 9"),
    list(`5` = replace(p$labels, 4, 3L), "argument 5 \\(labels\\) holds 3 at position 4, outside 1..2"),
    list(`5` = replace(p$labels, 2, 0L), "argument 5 \\(labels\\) holds 0 at position 2"),
    list(`5` = replace(p$labels, 9, NA), "argument 5 \\(labels\\) holds NA at position 9"),
    list(`5` = as.double(p$labels), "argument 5 \\(labels\\) must be an integer vector, got double"),
    list(`6` = integer(0), "argument 6 \\(n\\) must not be empty"),
    list(`6` = NA_integer_, "argument 6 \\(n\\) must not be NA"),
    list(`7` = -2L, "argument 7 \\(K\\) must not be negative, got -2"),
    list(`8` = 1, "argument 8 \\(seed\\) must be an integer vector, got double"),
    list(`9` = NULL, "argument 9 \\(B\\) must be an integer vector, got NULL"),
    list(`10` = 1L, "argument 10 \\(beta\\) must be a double vector, got integer"),
    list(`11` = 1L, "argument 11 \\(permute\\) must be a logical vector, got integer"),
    list(`12` = logical(0), "argument 12 \\(by_column\\) must not be empty"),
    list(`3` = st, `2` = st, "argument 2 \\(cluster_stability\\) must not be the same vector as argument 3"),
    list(`3` = p$rows, "argument 3 \\(stability\\) must not be the same vector as argument 4 \\(distances\\)")
  )
  for (case in cases) {
    msg <- case[[length(case)]]
    over <- case[-length(case)]
    labels_before <- p$labels + 0L
    s_before <- s + 0; st_before <- st + 0
    expect_error(do.call(call, over), paste0("^_calculateScores: ", msg))
    expect_identical(p$labels, labels_before)
    expect_identical(s, s_before)
    expect_identical(st, st_before)
  }
  expect_error(entry("_score", p$rows, p$labels, p$n, 3L, 1L, 2L, 1, TRUE, TRUE),
               "^_score: argument 1 \\(distances\\) must hold at least 30 doubles, got 20")
  # The session goes on computing correct results.
  expect_identical(scores_call(p, b = 3L)$result, 0L)
})

test_that("an allocation failure becomes an R error and restores the labels", {
  out <- run_with_memory_cap(
    c("n <- 2e7L; labels <- rep(1L, n); d <- rep(1, n)",
      "st <- double(n); sc <- double(1); cl <- double(1)"),
    # The call's own buffers, two more matrices of n doubles, do not fit.
    c("r <- tryCatch(.Call('_calculateScores', sc, cl, st, d, labels, n, 1L, 1L, 1L, 1, TRUE, TRUE, PACKAGE = 'perturbix'), error = function(e) conditionMessage(e))",
      "cat(r, '\\n')",
      # min and max allocate nothing, unlike a comparison with a copy.
      "cat('labels', min(labels) == 1L && max(labels) == 1L, '\\n')"))
  info <- paste(out, collapse = "\n")
  expect_true(any(grepl("_calculateScores: cannot allocate memory", out)), info = info)
  expect_true(any(grepl("labels TRUE", out)), info = info)
})

test_that("the CMake-built module loads with dyn.load and gives the same results", {
  so <- normalizePath(file.path(testthat::test_path(), "..", "..", "build",
                                "perturbix.so"), mustWork = FALSE)
  skip_if_not(file.exists(so), "build/perturbix.so has not been built")
  info <- dyn.load(so, local = TRUE)
  on.exit(dyn.unload(so))
  p <- make_problem(20L, 3L, seed = 9)
  fn <- getNativeSymbolInfo("_score", info)
  a <- .Call(fn, p$rows, p$labels, p$n, p$k, 4L, 5L, 1, TRUE, TRUE)
  b <- entry("_score", p$rows, p$labels, p$n, p$k, 4L, 5L, 1, TRUE, TRUE)
  expect_identical(a, b)
})

test_that("the R-facing score entry points return every matrix in R's layout", {
  # Unequal clusters, so that a K-by-K matrix read the wrong way round shows.
  p <- make_problem(37L, 4L, seed = 8)
  p$labels <- as.integer(c(rep(1L, 20), rep(2L, 9), rep(3L, 5), rep(4L, 3)))
  p$rows <- to_rows(p$d)
  for (scheme in 0:3) {
    permute <- scheme >= 2; by_column <- scheme %% 2 == 1
    info <- paste("scheme", scheme)
    plain <- scores_call(p, seed = 3L, b = 7L, permute = permute,
                         by_column = by_column)
    whole <- list(scores = double(7), cluster = double(16),
                  stability = double(p$n * p$k))
    entry("_calculateScores_run", whole$scores, whole$cluster, whole$stability,
          as.double(p$d), p$labels, p$n, p$k, 3L, 7L, 1, permute, by_column, 2L)
    part <- list(scores = double(3), cluster = double(16),
                 stability = double(p$n * p$k))
    entry("_calculateScores_range_run", part$scores, part$cluster,
          part$stability, as.double(p$d), p$labels, p$n, p$k, 3L, 3L, 1,
          permute, by_column, 2L, 4L)
    cluster <- from_rows(plain$cluster, p$k, p$k)
    stability <- from_rows(plain$stability, p$n, p$k)
    expect_identical(whole$scores, plain$scores, info = info)
    expect_identical(matrix(whole$cluster, p$k, p$k), cluster, info = info)
    expect_identical(matrix(whole$stability, p$n, p$k), stability, info = info)
    expect_identical(part$scores, plain$scores[5:7], info = info)
    expect_identical(matrix(part$cluster, p$k, p$k), cluster, info = info)
  }
})
