test_that("point_stability matches the definition row by row and keeps dimnames", {
  p <- make_problem(30L, 4L, seed = 11)
  d <- p$d
  dimnames(d) <- list(paste0("p", 1:30), c("a", "b", "c", "d"))
  for (beta in c(0, 0.7, 3)) {
    s <- point_stability(d, beta = beta)
    expect_equal(unname(s), t(apply(p$d, 1, ref_stability_row, beta = beta)),
                 tolerance = 1e-12)
    expect_identical(dimnames(s), dimnames(d))
  }
  # The same bits as the scoring entry point's stability matrix.
  raw <- scores_call(p, b = 0L, beta = 0.7)$stability
  expect_identical(as.double(t(point_stability(p$d, 0.7))), raw)
})

test_that("point_stability takes data frames and integer matrices", {
  m <- matrix(c(1L, 4L, 2L, 2L, 3L, 1L), 3, 2)
  df <- data.frame(near = c(1, 4, 2), far = c(2, 3, 1), row.names = c("x", "y", "z"))
  expect_identical(point_stability(m), point_stability(m + 0))
  s <- point_stability(df)
  expect_identical(dimnames(s), list(c("x", "y", "z"), c("near", "far")))
  expect_identical(unname(s), unname(point_stability(as.matrix(df))))
})

test_that("point_stability: sizes at the edges, zeros, Inf and negative distances", {
  expect_identical(point_stability(matrix(5, 3, 1)), matrix(1, 3, 1))
  expect_identical(dim(point_stability(matrix(0, 0, 3))), c(0L, 3L))
  expect_identical(dim(point_stability(matrix(0, 2, 0))), c(2L, 0L))
  s <- point_stability(rbind(c(0, 3, 0), c(-1, 3, 2), c(1, Inf, 2)))
  expect_identical(s[1, ], c(0.5, 0, 0.5))
  expect_identical(s[2, ], c(1, 0, 0))
  expect_identical(s[3, 2], 0)
  expect_equal(s[3, c(1, 3)], point_stability(rbind(c(1, 2)))[1, ])
})

test_that("stabilities stay within [0, 1] when a row's smallest distance is tiny", {
  # Below about 1e-16 the nearest column's quotient could round to 1 + 2^-52.
  set.seed(3)
  d <- matrix(rexp(4e4), ncol = 4) * 1e-20
  s1 <- point_stability(d, threads = 1)
  expect_true(all(s1 >= 0 & s1 <= 1))
  expect_true(any(s1 == 1))
  expect_identical(point_stability(d, threads = 3), s1)
  sc <- stability_score(d, max.col(-d), baselines = 1, seed = 1, threads = 2)
  expect_identical(unname(sc$stability), unname(s1))
  # The row that showed 1.0000000000000002, by itself and among others.
  row <- c(0x1.7203c97a14ba2p-69, 0x1.3afb59b6f39adp-67,
           0x1.17a7afe40307ap-82, 0x1.19fc42d6dbb21p-67)
  expect_identical(unname(point_stability(rbind(row))[1, 3]), 1)
  expect_identical(unname(point_stability(rbind(row, d[1:7, ]))[1, ]),
                   unname(point_stability(rbind(row))[1, ]))
})

test_that("point_stability rejects what would silently become NaN", {
  d <- matrix(runif(6), 3, 2)
  d[2, 2] <- NA
  expect_error(point_stability(d), "d holds NA or NaN \\(row 2, column 2\\)")
  d[2, 2] <- NaN
  expect_error(point_stability(d), "row 2, column 2")
  expect_error(point_stability(dist(matrix(1:6, 3))),
               "not a \"dist\" object; build one with cluster_distances")
  expect_error(point_stability(matrix(letters[1:4], 2)),
               "numeric matrix or a data frame of numbers, not a character matrix")
  expect_error(point_stability(data.frame(a = 1:2, b = c("u", "v"))),
               "column 'b' is character")
  expect_error(point_stability(matrix(1, 2, 2), beta = NA),
               "beta must be a single non-missing number")
  expect_error(point_stability(matrix(1, 2, 2), beta = c(1, 2)), "beta")
})

test_that("point_stability finds NA and NaN in any block, on any thread count", {
  # The kernel's pass looks for them block by block: a matrix of many
  # blocks, the bad cell in the last rows, or alone in the middle.
  d <- matrix(runif(20000 * 3, 0.5, 2), ncol = 3)
  for (at in list(c(19999, 3), c(7777, 1))) {
    bad <- d
    bad[at[1], at[2]] <- NA
    for (threads in c(1, 3)) {
      expect_error(point_stability(bad, threads = threads),
                   sprintf("d holds NA or NaN \\(row %d, column %d\\)",
                           at[1], at[2]))
    }
  }
  # d is refused before a bad beta or thread count is.
  bad <- d
  bad[5, 2] <- NaN
  expect_error(point_stability(bad, beta = NA), "d holds NA or NaN \\(row 5")
  expect_error(point_stability(bad, threads = 0), "d holds NA or NaN \\(row 5")
  expect_error(point_stability(d, threads = 0), "threads must be")
  # A NaN stability in the last block is warned about on every thread count.
  inf <- d
  inf[20000, ] <- Inf
  for (threads in c(1, 3)) {
    expect_warning(s <- point_stability(inf, threads = threads),
                   "1 of 20000 points get NaN stabilities, row 20000 of d first")
    expect_identical(which(is.na(s[, 1])), 20000L)
  }
  expect_silent(point_stability(d, threads = 3))
})

test_that("point_stability warns, with the reason, whenever a row comes out NaN", {
  cases <- list(
    list(rbind(c(1e200, 1e-200, 1)), 0, "1 of 1 points get NaN stabilities, row 1 of d first: its distances differ by more than double precision"),
    list(rbind(c(1, 2), c(Inf, Inf), c(Inf, Inf)), 1, "2 of 3 points .* row 2 of d first: its distances are all Inf"),
    list(rbind(c(1, 2, Inf)), -1, "with beta <= 0 .*Inf"),
    list(rbind(c(2, 1, 1)), 1000, "exp\\(beta\\) overflows")
  )
  for (case in cases) {
    expect_warning(s <- point_stability(case[[1]], beta = case[[2]]), case[[3]])
    expect_true(anyNA(s))
  }
  # The same inputs where nothing is NaN stay silent.
  expect_silent(point_stability(rbind(c(1e200, 1e-200, 1)), beta = 1))
  expect_silent(point_stability(rbind(c(1, 2, Inf)), beta = 1))
})

test_that("the help's formula, written out, gives the stabilities", {
  # p_k = (w_k / S_k - sum_{j > k} w_j / (a_j S_j S_{j-1})) / a_k over the
  # sorted distances a, with S_k the running sums of 1/a and
  # w_k = exp(-lambda * sum_{j < k} (a_k / a_j - 1)), lambda = max(e^beta - 1, 0).
  by_formula <- function(x, beta) {
    o <- order(x)
    a <- x[o]
    K <- length(a)
    lambda <- max(exp(beta) - 1, 0)
    S <- cumsum(1 / a)
    w <- vapply(seq_len(K), function(k) exp(-lambda * sum(a[k] / a[seq_len(k - 1)] - 1)), 1)
    p <- vapply(seq_len(K), function(k) {
      j <- seq_len(K)[seq_len(K) > k]
      (w[k] / S[k] - sum(w[j] / (a[j] * S[j] * S[j - 1]))) / a[k]
    }, 1)
    out <- numeric(K)
    out[o] <- p
    out
  }
  set.seed(21)
  rows <- list(c(1, 2), c(2, 1), c(4, 1, 2), c(3, 3, 3), c(0.5, 7, 1.5, 2.5),
               rexp(9), rexp(17) * 1e-5, rexp(25) * 1e5)
  for (x in rows) for (beta in c(-1, 0, 0.3, 1, 2.5, 6)) {
    expect_equal(as.vector(point_stability(matrix(x, 1), beta = beta)),
                 by_formula(x, beta), tolerance = 1e-12,
                 info = sprintf("K = %d, beta = %g", length(x), beta))
  }
  # Two clusters at x and r x: exp(-lambda (r - 1)) / (r + 1) at the farther.
  expect_equal(point_stability(rbind(c(1, 2)))[1, 2], exp(-(exp(1) - 1)) / 3,
               tolerance = 1e-15)
  expect_equal(point_stability(rbind(c(1, 2)), beta = 0)[1, 2], 1 / 3, tolerance = 1e-15)
})
