scan_data <- function() scale(faithful)[seq(1, 272, by = 2), ]

test_that("stability_scan scores k-means clusterings over K", {
  x <- scan_data()
  scan <- stability_scan(x, k = 2:4, baselines = 10, seed = 7, verbose = FALSE)
  expect_s3_class(scan, c("perturbix_scan", "data.frame"))
  expect_identical(names(scan), c("k", "score", "score_sd", "own_stability",
                                  "min_size", "seed"))
  expect_identical(scan$k, 2:4)
  expect_identical(attr(scan, "best"), scan$k[which.max(scan$score)])
  scores <- attr(scan, "scores")
  expect_identical(names(scores), c("2", "3", "4"))
  # Each row is stability_score() on the distances to the k-means centres,
  # clustered under set.seed() of the row's seed.
  for (i in 1:3) {
    set.seed(scan$seed[i])
    fit <- kmeans(x, scan$k[i], nstart = 10)
    d <- sqrt(sapply(seq_len(scan$k[i]), function(j) colSums((t(x) - fit$centers[j, ])^2)))
    s <- stability_score(d, fit$cluster, baselines = 10, seed = scan$seed[i])
    expect_equal(scores[[i]]$baseline_scores, s$baseline_scores, tolerance = 1e-12)
    expect_identical(scan$score[i], scores[[i]]$score)
    expect_identical(attr(scan, "centres")[[i]], fit$centers)
  }
  expect_output(print(scan), "Best K by mean baseline score: ")
  expect_output(print(summary(scan)), "At the best K")
})

test_that("seeds: reproducible, one per K whatever else is scanned, R's stream kept", {
  x <- scan_data()
  a <- stability_scan(x, k = 2:4, baselines = 5, seed = -3, verbose = FALSE)
  expect_identical(stability_scan(x, k = 2:4, baselines = 5, seed = -3, verbose = FALSE), a)
  rev <- stability_scan(x, k = 4:2, baselines = 5, seed = -3, verbose = FALSE)
  expect_identical(rev$score, rev(a$score))
  alone <- stability_scan(x, k = 3, baselines = 5, seed = -3, verbose = FALSE)
  expect_identical(alone$score, a$score[2])
  expect_identical(alone$seed, a$seed[2])
  # A given seed leaves R's random number stream alone.
  set.seed(12); before <- .Random.seed
  stability_scan(x, k = 2:3, baselines = 2, seed = 1, verbose = FALSE)
  expect_identical(.Random.seed, before)
  # seed = NULL takes one draw from it, so set.seed() reproduces the scan.
  set.seed(5); b1 <- stability_scan(x, k = 2:3, baselines = 3, verbose = FALSE)
  after <- .Random.seed
  set.seed(5); b2 <- stability_scan(x, k = 2:3, baselines = 3, verbose = FALSE)
  expect_identical(b1, b2)
  set.seed(5); invisible(sample.int(4294967295, 1L))
  expect_identical(.Random.seed, after)
})

test_that("a clustering function, a fit with centres and a list of labels", {
  x <- scan_data()
  hc <- function(d, k) cutree(stats::hclust(d, "average"), k)
  scan <- stability_scan(dist(x), k = 2:3, clustering = hc, baselines = 6, seed = 2,
                         verbose = FALSE)
  for (i in 1:2) {
    labels <- hc(dist(x), scan$k[i])
    s <- stability_score(cluster_distances(dist(x), labels), labels, baselines = 6,
                         seed = scan$seed[i])
    expect_identical(attr(scan, "scores")[[i]], s)
  }
  expect_null(attr(scan, "centres")[[1]])
  medoid <- stability_scan(dist(x), k = 2:3, clustering = hc, method = "medoid",
                           baselines = 6, seed = 2, verbose = FALSE)
  expect_false(identical(medoid$score, scan$score))
  # A function returning a kmeans fit is scored on the distances to its
  # centres, like the default.
  km <- function(x, k, ...) kmeans(x, k, ...)
  expect_identical(stability_scan(x, k = 2:3, clustering = km, nstart = 10,
                                  baselines = 4, seed = 3, verbose = FALSE)$score,
                   stability_scan(x, k = 2:3, baselines = 4, seed = 3, verbose = FALSE)$score)
  # A list of label vectors: K from each, names kept.
  given <- list(two = hc(dist(x), 2), three = factor(letters[hc(dist(x), 3)]))
  listed <- stability_scan(x, clustering = given, baselines = 6, seed = 2, verbose = FALSE)
  expect_identical(listed$k, 2:3)
  expect_identical(names(attr(listed, "scores")), c("two", "three"))
  expect_identical(colnames(attr(listed, "scores")$three$stability), c("a", "b", "c"))
  if (requireNamespace("cluster", quietly = TRUE)) {
    pam <- stability_scan(x, k = 2, clustering = cluster::pam, baselines = 3, seed = 1,
                          verbose = FALSE)
    expect_identical(pam$min_size, min(table(cluster::pam(x, 2)$clustering)))
  }
})

test_that("the progress bar shows when asked for", {
  x <- scan_data()
  expect_output(stability_scan(x, k = 2:3, baselines = 2, seed = 1, verbose = TRUE),
                "100%")
  expect_silent(stability_scan(x, k = 2:3, baselines = 2, seed = 1, verbose = FALSE))
})

test_that("a parallel scan gives the serial results", {
  x <- scan_data()
  cl <- parallel::makeCluster(2L, type = "PSOCK")
  on.exit(parallel::stopCluster(cl))
  parallel::clusterCall(cl, .libPaths, .libPaths())
  serial <- stability_scan(x, k = 2:5, baselines = 8, seed = 11, verbose = FALSE)
  expect_identical(stability_scan(x, k = 2:5, baselines = 8, seed = 11,
                                  verbose = FALSE, parallel = cl), serial)
  expect_output(par <- stability_scan(x, k = 2:5, baselines = 8, seed = 11,
                                      verbose = TRUE, parallel = cl), "100%")
  expect_identical(par, serial)
  hc <- function(d, k) cutree(stats::hclust(d), k)
  expect_identical(
    stability_scan(dist(x), k = 2:3, clustering = hc, baselines = 4, seed = 1,
                   verbose = FALSE, parallel = cl),
    stability_scan(dist(x), k = 2:3, clustering = hc, baselines = 4, seed = 1,
                   verbose = FALSE))
})

test_that("stability_scan rejects bad input with a clear message", {
  x <- scan_data()
  expect_error(stability_scan(dist(x), k = 2:3), "k-means needs the data, not a \"dist\" object")
  expect_error(stability_scan(x, k = c(2, 2)), "must not repeat a value; 2 appears twice")
  expect_error(stability_scan(x, k = 0:2), "k must hold whole numbers from 1 to the number of points \\(136\\)")
  expect_error(stability_scan(x, k = 137), "number of points")
  expect_error(stability_scan(x, k = 2, clustering = list(1:136)), "give k or a list of labels, not both")
  expect_error(stability_scan(x, clustering = list(1:10)), "clustering\\[\\[1\\]\\] must give one cluster per point")
  expect_error(stability_scan(x, clustering = "pam"), "clustering must be NULL")
  expect_error(stability_scan(x, k = 2, clustering = function(x, k) list(a = 1)),
               "must return a vector of labels, or a fit holding them")
  expect_error(stability_scan(replace(x, 5, NA), k = 2), "x holds a missing or non-finite value \\(row 5, column 1\\)")
  expect_error(stability_scan(iris, k = 2), "column 'Species' is factor")
  expect_error(stability_scan(x, k = 2, parallel = 2), "parallel must be NULL or a cluster made with parallel::makeCluster")
  expect_error(stability_scan(x, k = 2, verbose = NA), "verbose must be TRUE or FALSE")
})
