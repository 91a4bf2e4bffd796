# _calculateAverageLinkageDistances and _calculateRepresentativeDistances at
# the R boundary, on dist objects, and against the cluster package.

# The definitions on the full matrix. Sums run in index order with `+`
# (sum() accumulates in extended precision and would differ in the last bit).
ref_average_linkage <- function(m, labels, k) {
  n <- nrow(m)
  sizes <- tabulate(labels, k)
  out <- matrix(0, n, k)
  for (i in seq_len(n)) {
    for (j in seq_len(n)) {
      if (j != i) out[i, labels[j]] <- out[i, labels[j]] + m[i, j]
    }
    for (c in seq_len(k)) {
      count <- sizes[c] - (c == labels[i])
      out[i, c] <- out[i, c] / max(count, 1)
    }
  }
  out
}

# Each cluster's member with the smallest sum (the first on ties, the first
# member when no sum is below Inf); point 1 for an empty cluster.
ref_representatives <- function(m, labels, k) {
  rep <- rep(1L, k)
  for (c in seq_len(k)) {
    members <- which(labels == c)
    if (length(members) == 0) next
    rep[c] <- members[1]
    best <- Inf
    for (i in members) {
      s <- 0
      for (j in members) s <- s + m[i, j]
      if (isTRUE(s < best)) {
        best <- s
        rep[c] <- i
      }
    }
  }
  rep
}

distance_call <- function(name, d, labels, n, k) {
  out <- double(n * k)
  res <- entry(name, out, labels, as.integer(n), as.integer(k), d)
  list(result = res, d = from_rows(out, n, k))
}
average_linkage <- function(...) distance_call("_calculateAverageLinkageDistances", ...)
representative <- function(...) distance_call("_calculateRepresentativeDistances", ...)

# A dist given by its packed values, d(1,2), d(1,3), ..., d(n-1,n).
packed_dist <- function(values, n) {
  structure(as.double(values), Size = as.integer(n), Diag = FALSE,
            Upper = FALSE, class = "dist")
}

test_that("worked examples at the host", {
  # Clusters {1, 2, 3} and {4}: d12 d13 d14 d23 d24 d34.
  d <- packed_dist(c(1, 2, 0.5, 1.5, 3, 4), 4)
  al <- average_linkage(d, c(1L, 1L, 1L, 2L), 4, 2)
  expect_identical(al$result, 0L)
  expect_identical(al$d, rbind(c((1 + 2) / 2, 0.5), c((1 + 1.5) / 2, 3),
                               c((2 + 1.5) / 2, 4), c((0.5 + 3 + 4) / 3, 0)))

  # Sums 3, 2.5, 3.5: point 2 represents cluster 1, point 4 cluster 2.
  d <- packed_dist(c(1, 2, 7, 1.5, 8, 9), 4)
  rp <- representative(d, c(1L, 1L, 1L, 2L), 4, 2)
  expect_identical(rp$result, 0L)
  expect_identical(rp$d, rbind(c(1, 7), c(0, 8), c(1.5, 9), c(8, 0)))
  # An empty cluster's column holds the distances to point 1; a second
  # member with an equal sum does not replace the first.
  rp <- representative(packed_dist(c(1, 5, 2, 3, 4, 6), 4), c(3L, 1L, 3L, 1L),
                       4, 3)
  expect_identical(rp$d[, 1], c(1, 0, 3, 4))   # point 2, not 4
  expect_identical(rp$d[, 2], c(0, 1, 5, 2))   # empty: point 1
  expect_identical(rp$d[, 3], c(0, 1, 5, 2))   # point 1, not 3
})

test_that("a dist object passed as it is gives the definitions, bit for bit", {
  set.seed(11)
  for (n in c(1L, 2L, 3L, 8L, 9L, 16L, 17L, 40L, 41L)) {
    for (k in c(1L, 3L, 6L)) {
      x <- matrix(rnorm(n * 3), n)
      d <- dist(x)
      before <- unserialize(serialize(d, NULL))
      labels <- sample(k, n, replace = TRUE)
      m <- as.matrix(d)
      info <- sprintf("n = %d, K = %d", n, k)
      al <- average_linkage(d, labels, n, k)
      expect_identical(al$d, ref_average_linkage(m, labels, k), info = info)
      rp <- representative(d, labels, n, k)
      rep <- ref_representatives(m, labels, k)
      expect_identical(rp$d, m[, rep, drop = FALSE], info = info,
                       ignore_attr = TRUE)
      expect_identical(d, before, info = info)
    }
  }
})

test_that("labels come back as they went in, compact sequences included", {
  set.seed(12)
  n <- 30L
  d <- dist(matrix(runif(n * 2), n))
  labels <- rep_len(1:3, n)
  before <- labels + 0L
  average_linkage(d, labels, n, 3L)
  expect_identical(labels, before)
  representative(d, labels, n, 3L)
  expect_identical(labels, before)

  # 1:n is stored compactly by R; it must still be 1:n afterwards, its
  # summaries included.
  seq_labels <- seq_len(n)
  average_linkage(d, seq_labels, n, n)
  expect_identical(seq_labels, seq_len(n))
  expect_identical(max(seq_labels), n)
  expect_identical(sum(seq_labels), sum(seq_len(n)))
  representative(d, seq_labels, n, n)
  expect_identical(seq_labels, seq_len(n))

  # Only the first n labels are read; later ones may hold anything.
  long <- c(labels, 0L, NA, 99L)
  average_linkage(d, long, n, 3L)
  representative(d, long, n, 3L)
  expect_identical(long, c(before, 0L, NA, 99L))
})

test_that("no points, one point, and sizes judged by their first element", {
  out <- c(-1, -2)
  labels <- c(5L, 6L)
  for (name in c("_calculateAverageLinkageDistances",
                 "_calculateRepresentativeDistances")) {
    expect_identical(entry(name, out, labels, 0L, 2L, double(0)), 0L)
    expect_identical(out, c(-1, -2))
    expect_identical(labels, c(5L, 6L))
  }
  expect_identical(average_linkage(double(0), 2L, 1L, 3L)$d, matrix(0, 1, 3))
  expect_identical(representative(double(0), 2L, 1L, 3L)$d, matrix(0, 1, 3))

  d <- dist(matrix(1:12, 6))
  a <- average_linkage(d, rep(1:2, 3), 6L, 2L)
  out <- double(12)
  entry("_calculateAverageLinkageDistances", out, rep(1:2, 3), c(6L, -1L),
        c(2L, NA), d)
  expect_identical(from_rows(out, 6L, 2L), a$d)
})

test_that("bad arguments give an R error naming the entry point and argument", {
  set.seed(13)
  n <- 10L; k <- 3L
  d <- dist(matrix(rnorm(n * 2), n))
  labels <- rep_len(1:3, n)
  out <- double(n * k)
  cases <- list(
    list(`1` = integer(n * k), "argument 1 \\(distances\\) must be a double vector, got integer"),
    list(`1` = double(n * k - 1), "argument 1 \\(distances\\) must hold at least 30 doubles, got 29"),
    list(`2` = as.double(labels), "argument 2 \\(labels\\) must be an integer vector, got double"),
    list(`2` = labels[-1], "argument 2 \\(labels\\) must hold at least 10 integers, got 9"),
    list(`2` = replace(labels, 3, 4L), "argument 2 \\(labels\\) holds 4 at position 3, outside 1..3"),
    list(`2` = replace(labels, 1, 0L), "argument 2 \\(labels\\) holds 0 at position 1"),
    list(`2` = replace(labels, 5, NA), "argument 2 \\(labels\\) holds NA at position 5"),
    list(`3` = 10, "argument 3 \\(n\\) must be an integer vector, got double"),
    list(`3` = NA_integer_, "argument 3 \\(n\\) must not be NA"),
    list(`3` = -1L, "argument 3 \\(n\\) must not be negative, got -1"),
    list(`4` = integer(0), "argument 4 \\(K\\) must not be empty"),
    list(`4` = 0L, "argument 2 \\(labels\\) holds 1 at position 1, outside 1..0"),
    list(`5` = NULL, "argument 5 \\(pairwise_distances\\) must be a double vector, got NULL"),
    list(`5` = as.vector(d)[-1], "argument 5 \\(pairwise_distances\\) must hold at least 45 doubles, got 44"),
    # A dist of another size has another layout.
    list(`5` = dist(matrix(rnorm(22), 11)), "argument 5 \\(pairwise_distances\\) is a dist of 11 points, but n is 10"),
    list(`1` = d, `5` = d, "argument 1 \\(distances\\) must not be the same vector as argument 5 \\(pairwise_distances\\)")
  )
  for (name in c("_calculateAverageLinkageDistances",
                 "_calculateRepresentativeDistances")) {
    for (case in cases) {
      msg <- case[[length(case)]]
      args <- list(out, labels, n, k, d)
      over <- case[-length(case)]
      args[as.integer(names(over))] <- over
      labels_before <- labels + 0L
      out_before <- out + 0
      expect_error(do.call(entry, c(name, args)), paste0("^", name, ": ", msg))
      expect_identical(labels, labels_before)
      expect_identical(out, out_before)
    }
  }
  # The session goes on computing correct results.
  expect_identical(average_linkage(d, labels, n, k)$d,
                   ref_average_linkage(as.matrix(d), labels, k))
})

test_that("silhouette widths and neighbours agree with cluster::silhouette()", {
  skip_if_not_installed("cluster")
  set.seed(14)
  check <- function(d, labels, k) {
    n <- length(labels)
    al <- average_linkage(d, labels, n, k)$d
    own <- al[cbind(seq_len(n), labels)]
    other <- al
    other[cbind(seq_len(n), labels)] <- Inf
    nearest <- max.col(-other, ties.method = "first")
    b <- other[cbind(seq_len(n), nearest)]
    width <- (b - own) / pmax(own, b)
    sil <- cluster::silhouette(labels, d)
    expect_identical(as.integer(sil[, "neighbor"]), nearest)
    expect_lt(max(abs(width - sil[, "sil_width"]) /
                  pmax(abs(sil[, "sil_width"]), 1e-300)), 1e-12)
  }
  # Clustered points labelled by k-means, and random labels.
  centres <- matrix(rnorm(4 * 3, sd = 4), 4)
  x <- centres[rep(1:4, length.out = 300), ] + matrix(rnorm(300 * 3), 300)
  km <- kmeans(x, centres)$cluster
  check(dist(x), km, 4L)
  x <- matrix(runif(257 * 2), 257)
  labels <- sample(rep_len(1:5, 257))
  check(dist(x, method = "manhattan"), labels, 5L)
})

test_that("a medoid is a member of its cluster at every scale", {
  # Two members at Inf from each other, and a cluster whose sums are all NaN:
  # the lowest member represents each, never point 1 from outside.
  # d12 d13 d14 d23 d24 d34, clusters {1}, {2, 3} and {4}.
  rp <- representative(packed_dist(c(1, 2, 3, Inf, 5, 6), 4), c(1L, 2L, 2L, 3L),
                       4, 3)
  expect_identical(rp$d[, 2], c(1, 0, Inf, 5))
  rp <- representative(packed_dist(c(1, 2, 3, NaN, 5, 6), 4), c(1L, 2L, 2L, 3L),
                       4, 3)
  expect_identical(rp$d[, 2], c(1, 0, NaN, 5))
  # Sums beyond 1e16 are compared like any others: the same members
  # represent the clusters of the data and of the data times 1e15.
  x <- scale(faithful)
  set.seed(1)
  lab <- kmeans(x, 3, nstart = 5)$cluster
  small <- cluster_distances(dist(x), lab, "medoid")
  large <- cluster_distances(dist(x * 1e15), lab, "medoid")
  expect_true(isTRUE(all.equal(small, large / 1e15)))
  medoid <- function(d) vapply(seq_len(ncol(d)), function(c) which(d[, c] == 0)[1], 1L)
  expect_identical(medoid(large), medoid(small))
  expect_identical(unname(lab[medoid(small)]), 1:3)
})

test_that("each representative is the medoid cluster::pam(k = 1) finds", {
  skip_if_not_installed("cluster")
  set.seed(15)
  for (n in c(60L, 201L)) {
    k <- 4L
    d <- dist(matrix(rnorm(n * 2), n))
    labels <- sample(rep_len(1:k, n))
    rp <- representative(d, labels, n, k)$d
    m <- as.matrix(d)
    for (c in seq_len(k)) {
      members <- which(labels == c)
      medoid <- members[cluster::pam(as.dist(m[members, members]), k = 1,
                                     diss = TRUE)$id.med]
      expect_identical(which(rp[, c] == 0), medoid, info = paste("cluster", c))
    }
  }
})

test_that("an allocation failure becomes an R error and leaves the arguments", {
  out <- run_with_memory_cap(
    # One point, many clusters: the call's own K-sized buffers are what
    # cannot be allocated.
    "k <- 2e7L; out <- rep(-1, k); labels <- 1L",
    c("for (name in c('_calculateAverageLinkageDistances', '_calculateRepresentativeDistances')) {",
      "  r <- tryCatch(.Call(name, out, labels, 1L, k, double(0), PACKAGE = 'perturbix'), error = function(e) conditionMessage(e))",
      "  cat(r, '\\n')",
      "  cat('untouched', identical(labels, 1L) && min(out) == -1 && max(out) == -1, '\\n')",
      "}"))
  info <- paste(out, collapse = "\n")
  expect_true(any(grepl("^_calculateAverageLinkageDistances: cannot allocate memory", out)), info = info)
  expect_true(any(grepl("^_calculateRepresentativeDistances: cannot allocate memory", out)), info = info)
  expect_identical(sum(grepl("untouched TRUE", out)), 2L, info = info)
})
