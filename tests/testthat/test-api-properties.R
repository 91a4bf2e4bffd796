# The invariants the help pages promise, over a seeded table of odd but legal
# inputs: stabilities in [0, 1] whose rows sum to 1 where they are finite,
# orders that are permutations, medoids inside their clusters, inputs left
# as they were, and no NaN in a result without a warning that explains it.

odd_inputs <- function() {
  set.seed(20240601)
  grid <- function(n, p) matrix(sample(0:2, n * p, TRUE), n, p)
  normal <- function(n, p) matrix(rnorm(n * p), n, p)
  list(
    ties = list(x = grid(24, 2), labels = rep_len(1:3, 24)),
    duplicated_points = list(x = normal(6, 2)[rep(1:6, 4), ], labels = rep(1:4, each = 6)),
    constant_column = list(x = cbind(normal(20, 1), 7), labels = rep_len(c(2, 5), 20)),
    all_identical = list(x = matrix(3, 10, 2), labels = rep_len(1:2, 10)),
    one_point = list(x = matrix(c(1, 2), 1), labels = 1),
    two_points = list(x = matrix(c(0, 1, 0, 1), 2), labels = c("a", "b")),
    one_cluster = list(x = normal(15, 3), labels = rep("only", 15)),
    singletons = list(x = normal(5, 2), labels = 1:5),
    empty_level = list(x = normal(18, 2),
                       labels = factor(rep_len(c("a", "c"), 18), levels = c("a", "b", "c"))),
    huge_scale = list(x = normal(20, 2) * 1e200, labels = rep_len(1:2, 20)),
    tiny_scale = list(x = normal(20, 2) * 1e-200, labels = rep_len(1:3, 20)),
    mixed_scale = list(x = cbind(normal(20, 1) * 1e150, normal(20, 1) * 1e-150),
                       labels = rep_len(1:2, 20)),
    many_clusters = list(x = normal(60, 2), labels = rep_len(1:20, 60))
  )
}

# The value of `expr` and the messages of the warnings it gave.
with_warnings <- function(expr) {
  warnings <- character(0)
  value <- withCallingHandlers(suppressMessages(expr), warning = function(w) {
    warnings <<- c(warnings, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  list(value = value, warnings = warnings)
}

expect_stabilities <- function(s, info) {
  ok <- stats::complete.cases(s)
  expect_true(all(s[ok, ] >= 0 & s[ok, ] <= 1), info = info)
  expect_equal(unname(rowSums(s[ok, , drop = FALSE])), rep(1, sum(ok)),
               tolerance = 1e-12, info = info)
}

# NaN in a result only with a warning that gives the reason.
expect_nan_explained <- function(run, info) {
  has_nan <- any(vapply(run$value, function(v) is.numeric(v) && anyNA(v),
                        logical(1)))
  if (is.numeric(run$value)) has_nan <- anyNA(run$value)
  if (has_nan) expect_true(any(grepl("NaN", run$warnings)), info = info)
}

# Each cluster's medoid column is the column of one of its members: the
# distances from every point to that member.
expect_medoids_are_members <- function(med, D, codes, info) {
  for (k in seq_len(ncol(med))) {
    members <- which(codes == k)
    is_member <- vapply(members, function(j) identical(unname(med[, k]),
                                                       unname(D[, j])), logical(1))
    expect_true(any(is_member), info = sprintf("%s, cluster %d", info, k))
  }
}

test_that("every function keeps its promises on odd but legal inputs", {
  for (name in names(odd_inputs())) {
    case <- odd_inputs()[[name]]
    x <- case$x
    labels <- case$labels
    # Copies that share no memory with the inputs, as a routine that wrote
    # into an input would change it under every name that shares it.
    copy <- function(v) unserialize(serialize(v, NULL))
    x0 <- copy(x)
    labels0 <- copy(labels)
    d <- dist(x)
    d0 <- copy(d)
    D <- as.matrix(d)
    codes <- as.integer(droplevels(factor(labels)))

    avg <- with_warnings(cluster_distances(d, labels))
    med <- with_warnings(cluster_distances(d, labels, "medoid"))
    expect_nan_explained(avg, name)
    expect_nan_explained(med, name)
    expect_identical(dim(avg$value), c(nrow(x), max(codes)), info = name)
    expect_medoids_are_members(med$value, D, codes, name)

    for (distances in list(avg$value, med$value)) {
      for (beta in c(-1, 0, 1, 5, 800)) {
        info <- sprintf("%s, beta %g", name, beta)
        ps <- with_warnings(point_stability(distances, beta = beta))
        expect_nan_explained(ps, info)
        expect_stabilities(ps$value, info)
      }
      score <- with_warnings(stability_score(distances, labels, baselines = 3, seed = 1))
      expect_nan_explained(score, name)
      expect_stabilities(score$value$stability, name)
      s <- score$value$stability
      if (!anyNA(s)) {
        for (order in c("size", "index", "natural")) {
          sorted <- sort_stability(s, score$value$labels, order = order)
          expect_identical(sort(sorted$order), seq_len(nrow(s)), info = name)
          expect_identical(sort(unname(sorted$rank)), seq_len(ncol(s)), info = name)
          expect_identical(sorted$matrix, s[sorted$order, colnames(sorted$matrix),
                                            drop = FALSE], info = name)
        }
      }
    }

    # Distances to the cluster means: finite at any scale.
    means <- rowsum(x, codes) / as.vector(table(codes))
    cd <- centre_distances(x, means)
    expect_true(all(is.finite(cd)), info = name)
    expect_stabilities(with_warnings(point_stability(cd))$value, name)

    expect_identical(x, x0, info = name)
    expect_identical(labels, labels0, info = name)
    expect_identical(d, d0, info = name)
  }
})

test_that("a matrix with a column for an empty cluster is scored with a warning", {
  set.seed(7)
  d <- matrix(runif(30, 1, 2), 10, 3, dimnames = list(NULL, c("a", "b", "c")))
  labels <- rep_len(c("a", "c"), 10)
  run <- with_warnings(stability_score(d, labels, baselines = 2, seed = 1))
  expect_match(run$warnings, "cluster 'b' of d has no points", all = FALSE)
  expect_stabilities(run$value$stability, "empty column")
})

# A k-means fit of the case's labels, built from its cluster means: the
# shape kmeans() returns, without kmeans() failing on the odd inputs.
means_fit <- function(x, codes) {
  means <- rowsum(x, codes) / as.vector(table(codes))
  colnames(means) <- colnames(x)
  structure(list(cluster = codes, centers = means), class = "kmeans")
}

test_that("fits and their tables keep their promises on odd but legal inputs", {
  for (name in names(odd_inputs())) {
    case <- odd_inputs()[[name]]
    x <- case$x
    codes <- as.integer(droplevels(factor(case$labels)))
    k <- max(codes)
    fits <- list(kmeans = means_fit(x, codes))
    if (requireNamespace("cluster", quietly = TRUE) && nrow(x) > k &&
        nrow(unique(x)) >= k && k > 1L) {
      # pam itself fails on some of them (ties of medoids): those go.
      fits$pam <- tryCatch(cluster::pam(x, k), error = function(e) NULL)
      fits$pam_stand <- tryCatch(cluster::pam(x, k, stand = TRUE),
                                 error = function(e) NULL)
    }
    fits <- Filter(Negate(is.null), fits)
    for (method in names(fits)) {
      fit <- fits[[method]]
      info <- sprintf("%s, %s", name, method)
      x0 <- unserialize(serialize(x, NULL))
      fit0 <- unserialize(serialize(fit, NULL))
      run <- with_warnings(stability_score(fit, x, baselines = 2, seed = 1))
      s <- run$value
      expect_nan_explained(run, info)
      expect_stabilities(s$stability, info)
      expect_type(s$distances, "character")
      # Without x, a fit that keeps its data gives the same stabilities.
      if (!is.null(fit$data)) {
        expect_equal(with_warnings(stability_score(fit, baselines = 2,
                                                   seed = 1))$value$stability,
                     s$stability, tolerance = 1e-12, info = info)
      }
      # The table: one row per point, named after the points, its own
      # stabilities those of the score.
      df <- as.data.frame(s)
      expect_identical(nrow(df), nrow(x), info = info)
      expect_false(anyDuplicated(rownames(df)) > 0, info = info)
      expect_identical(df$stability,
                       s$stability[cbind(seq_len(nrow(x)), as.integer(s$labels))],
                       info = info)
      expect_identical(as.data.frame(s, noise = TRUE), df, info = info)
      expect_identical(x, x0, info = info)
      expect_identical(fit, fit0, info = info)
    }

    # The first cluster as noise: the kept points keep their own clusters'
    # columns and the table lines up with the input.
    if (k > 1L) {
      d <- centre_distances(x, fits$kmeans$centers)
      noisy <- with_warnings(stability_score(unname(d), codes - 1L, noise = 0L,
                                             baselines = 2, seed = 1))$value
      keep <- codes != 1L
      alone <- with_warnings(stability_score(unname(d[keep, -1, drop = FALSE]),
                                             codes[keep] - 1L, baselines = 2,
                                             seed = 1))$value
      expect_identical(unname(noisy$stability), unname(alone$stability), info = name)
      all <- as.data.frame(noisy, noise = TRUE)
      expect_identical(nrow(all), nrow(x), info = name)
      expect_identical(rownames(all), as.character(seq_len(nrow(x))), info = name)
      expect_identical(is.na(all$stability), !keep, info = name)
      expect_identical(as.character(all$cluster), as.character(codes - 1L), info = name)
      expect_identical(rownames(as.data.frame(noisy)), as.character(which(keep)),
                       info = name)
    }
  }
})

test_that("the scan's table keeps its promises on odd but legal inputs", {
  # A K too large for the points is refused up front; every other case
  # gives a K among those scanned (or NA, said in print), NaN in the table
  # only with a warning that says why, a plain table of one row per K, and
  # subsets that choose again among their rows.
  for (name in names(odd_inputs())) {
    x <- odd_inputs()[[name]]$x
    if (nrow(unique(x)) < 3L) next
    info <- name
    x0 <- unserialize(serialize(x, NULL))
    run <- with_warnings(tryCatch(
      stability_scan(x, k = 1:3, baselines = 3, references = 3, seed = 1,
                     verbose = FALSE, threads = 1),
      error = function(e) e))
    scan <- run$value
    expect_identical(x, x0, info = info)
    if (inherits(scan, "error")) {
      expect_match(conditionMessage(scan), "k|points", info = info)
      next
    }
    best <- attr(scan, "best")
    expect_true(is.na(best) || best %in% scan$k, info = info)
    if (anyNA(as.data.frame(scan)[, c("own_stability", "gap", "wss_gap")])) {
      expect_true(any(grepl("NaN", run$warnings)), info = info)
    }
    expect_output(print(scan), "K", info = info)
    table <- as.data.frame(scan)
    expect_identical(nrow(table), nrow(scan), info = info)
    expect_false(inherits(table, "perturbix_scan"), info = info)
    for (rows in list(2:3, 3L, integer(0))) {
      sub <- scan[rows, ]
      expect_identical(sub$k, scan$k[rows], info = info)
      expect_true(is.na(attr(sub, "best")) || attr(sub, "best") %in% sub$k,
                  info = info)
    }
    expect_s3_class(scan[c("k", "gap")], "data.frame")
    expect_false(inherits(scan[c("k", "gap")], "perturbix_scan"), info = info)
  }
})
