# The worked case: four points in two clusters.
sort_case <- function() {
  list(s = rbind(c(0.2, 0.8), c(0.4, 0.6), c(0.9, 0.1), c(0.7, 0.3)),
       labels = c(2L, 2L, 1L, 1L))
}

test_that("sort_stability orders clusters and points as documented", {
  w <- sort_case()
  by_index <- sort_stability(w$s, w$labels, order = "index")
  expect_s3_class(by_index, "perturbix_sorted")
  expect_identical(unname(by_index$rank), c(2L, 1L))
  expect_identical(by_index$order, 1:4)
  expect_identical(unname(by_index$matrix),
                   rbind(c(0.8, 0.2), c(0.6, 0.4), c(0.1, 0.9), c(0.3, 0.7)))
  expect_identical(colnames(by_index$matrix), c("2", "1"))
  natural <- sort_stability(w$s, w$labels, order = "natural")
  expect_identical(unname(natural$rank), c(1L, 2L))
  expect_identical(natural$order, c(3L, 4L, 1L, 2L))
  expect_identical(unname(natural$matrix), w$s[c(3, 4, 1, 2), ])
  by_size <- sort_stability(w$s, c(2L, 1L, 2L, 2L))
  expect_identical(unname(by_size$rank), c(2L, 1L))
  expect_identical(by_size$order, c(1L, 4L, 3L, 2L))
  expect_identical(as.integer(by_size$sizes), c(3L, 1L))
  expect_identical(by_size$stability, c(0.8, 0.3, 0.1, 0.4))
  expect_error(sort_stability(w$s, w$labels, order = "random"),
               "order must be one of \"size\", \"index\", \"natural\", not \"random\"")
})

test_that("sort_stability keeps names and reorders consistently", {
  p <- make_problem(50L, 4L, seed = 41)
  s <- point_stability(p$d)
  dimnames(s) <- list(sprintf("p%d", 1:50), c("w", "x", "y", "z"))
  labels <- c("w", "x", "y", "z")[p$labels]
  out <- sort_stability(s, labels)
  expect_identical(out$matrix, s[out$order, colnames(out$matrix)])
  expect_identical(rownames(out$matrix), rownames(s)[out$order])
  expect_identical(sort(out$order), 1:50)
  expect_identical(as.character(out$labels), labels[out$order])
  expect_identical(levels(out$labels), colnames(out$matrix))
  # Within a cluster the most stable point comes first.
  for (cl in split(out$stability, out$labels)) expect_false(is.unsorted(rev(cl)))
  expect_identical(names(out$rank), c("w", "x", "y", "z"))
  expect_identical(colnames(out$matrix)[out$rank], names(out$rank))
})

test_that("sort_stability takes a perturbix_score and its labels", {
  p <- make_problem(30L, 3L, seed = 42)
  score <- stability_score(p$d, factor(p$labels, labels = c("a", "b", "c")),
                           baselines = 2, seed = 1)
  expect_identical(sort_stability(score), sort_stability(score$stability, score$labels))
  expect_identical(sort_stability(score, order = "natural")$rank,
                   c(a = 1L, b = 2L, c = 3L))
})

test_that("sort_stability rejects bad input clearly", {
  w <- sort_case()
  # NaN stabilities (the package's own, from Inf distances, too): which
  # rows, and the two ways out.
  nan_rows <- list(
    list(replace(w$s, 3, NaN), w$labels,
         "s holds NA or NaN in 1 row \\(the first at row 3, column 1\\).*keep <- complete.cases\\(s\\); sort_stability\\(s\\[keep, \\], labels\\[keep\\]\\)"),
    list(suppressWarnings(point_stability(rbind(c(Inf, Inf), c(1, 2), c(Inf, Inf)))),
         c(1, 1, 2), "s holds NA or NaN in 2 rows \\(the first at row 1, column 1\\)"),
    list(suppressWarnings(stability_score(rbind(c(1, 2), c(Inf, Inf), c(2, 1)),
                                          c(1, 1, 2), baselines = 2, seed = 1)),
         NULL, "the stabilities of the score s hold NA or NaN in 1 row \\(the first at row 2, column 1\\).*score again without those points"))
  for (case in nan_rows) {
    expect_error(if (is.null(case[[2]])) sort_stability(case[[1]])
                 else sort_stability(case[[1]], case[[2]]), case[[3]])
  }
  expect_error(sort_stability(dist(w$s), w$labels), "not a \"dist\" object")
  expect_error(sort_stability(w$s, w$labels[1:3]), "s has 4 points, labels has 3")
  expect_error(sort_stability(w$s, c(1, 2, 3, 3)), "labels name 3 clusters .* but s has 2 columns")
  expect_error(sort_stability(w$s), "labels is missing")
})

test_that("print and summary of a sorted matrix", {
  w <- sort_case()
  out <- sort_stability(w$s, c(2L, 1L, 2L, 2L))
  expect_output(print(out), "2 \\(3\\)  1 \\(1\\)")
  sm <- summary(out)
  expect_identical(sm$size, c(3L, 1L))
  expect_equal(sm$mean_stability, c(0.4, 0.4))
  expect_output(print(sm), "in display order")
})

test_that("order = \"index\": clusters by mean row, an empty cluster last", {
  labels <- factor(c(2, 6, 3, 1, 6, 3, 4), levels = 1:6)
  sorted <- sort_stability(matrix(1/6, 7, 6), labels, order = "index")
  # Mean rows: 2 at 1, 6 at 3.5, 1 at 4, 3 at 4.5, 4 at 7; 5 has no points.
  expect_identical(levels(sorted$labels), c("2", "6", "1", "3", "4", "5"))
})
