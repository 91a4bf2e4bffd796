# A score's baselines over workers: the result of one call in one session.

score_fixture <- function() {
  set.seed(5)
  d <- matrix(runif(240, 0.2, 3), ncol = 4)
  list(d = d, labels = max.col(-d))
}

test_that("baseline ranges cover every baseline once, in order", {
  for (b in c(1L, 2L, 5L, 37L)) {
    for (w in c(1L, 3L, 8L)) {
      r <- perturbix:::baseline_ranges(b, w)
      expect_identical(unlist(r), seq_len(b))
      expect_length(r, min(b, w))
      expect_lte(diff(range(lengths(r))), 1L)
    }
  }
})

test_that("the range entry point gives the whole score's baselines", {
  f <- score_fixture()
  whole <- stability_score(f$d, f$labels, baselines = 9, seed = -4)
  flags <- perturbix:::scheme_table[, whole$scheme]
  codes <- f$labels
  for (first in c(0L, 3L, 8L)) {
    count <- 9L - first
    scores <- double(count)
    perturbix:::call_scores_range(scores, double(16), double(240), f$d, codes,
                                  60L, 4L, -4L, count, 1, flags[["permute"]],
                                  flags[["by_column"]], 1L, first)
    expect_identical(scores, whole$baseline_scores[first + seq_len(count)])
  }
  expect_identical(codes, f$labels)
})

test_that("a score over a cluster or a future plan is the one-session score", {
  f <- score_fixture()
  cl <- parallel::makeCluster(2L, type = "PSOCK")
  on.exit(parallel::stopCluster(cl))
  parallel::clusterCall(cl, .libPaths, .libPaths())
  for (scheme in c("permute_by_column", "permute_all", "resample_by_column",
                   "resample_all")) {
    serial <- stability_score(f$d, f$labels, baselines = 7, seed = 2,
                              scheme = scheme)
    expect_identical(stability_score(f$d, f$labels, baselines = 7, seed = 2,
                                     scheme = scheme, parallel = cl), serial)
  }
  # More workers than baselines; a dist with labels; a fit.
  expect_identical(stability_score(f$d, f$labels, baselines = 1, seed = 2,
                                   parallel = cl),
                   stability_score(f$d, f$labels, baselines = 1, seed = 2))
  x <- scale(faithful)
  set.seed(1)
  km <- kmeans(x, 2)
  expect_identical(stability_score(km, x, baselines = 5, seed = 1, parallel = cl),
                   stability_score(km, x, baselines = 5, seed = 1))
  dd <- dist(x[1:80, ])
  expect_identical(stability_score(dd, km$cluster[1:80], baselines = 3, seed = 1,
                                   parallel = cl),
                   stability_score(dd, km$cluster[1:80], baselines = 3, seed = 1))
  skip_if_not_installed("future")
  skip_if_not_installed("future.apply")
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old), add = TRUE)
  expect_identical(stability_score(f$d, f$labels, baselines = 6, seed = 2,
                                   parallel = "future"),
                   stability_score(f$d, f$labels, baselines = 6, seed = 2))
})

test_that("parallel must be a cluster or \"future\"", {
  f <- score_fixture()
  for (bad in list(2, "forks", TRUE)) {
    expect_error(stability_score(f$d, f$labels, baselines = 2, parallel = bad),
                 "parallel must be NULL, a cluster made with")
  }
})
