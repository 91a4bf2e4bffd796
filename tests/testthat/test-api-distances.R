# Reference point-cluster distances from the full matrix, written from the
# definitions.
ref_average <- function(D, labels, k) {
  out <- matrix(0, nrow(D), k)
  for (i in seq_len(nrow(D))) for (c in seq_len(k)) {
    members <- setdiff(which(labels == c), i)
    if (length(members)) out[i, c] <- mean(D[i, members])
  }
  out
}
ref_medoid <- function(D, labels, k) {
  reps <- vapply(seq_len(k), function(c) {
    members <- which(labels == c)
    if (!length(members)) return(1L)
    members[which.min(rowSums(D[members, members, drop = FALSE]))]
  }, integer(1))
  D[, reps, drop = FALSE]
}

distance_problem <- function(n = 25L, seed = 31) {
  set.seed(seed)
  x <- matrix(rnorm(n * 2), n, 2, dimnames = list(sprintf("r%d", seq_len(n)), NULL))
  labels <- rep_len(c(2L, 1L, 3L), n)
  list(x = x, d = dist(x), D = as.matrix(dist(x)), labels = labels)
}

test_that("cluster_distances computes average-linkage and medoid distances", {
  p <- distance_problem()
  avg <- cluster_distances(p$d, p$labels)
  expect_equal(unname(avg), ref_average(p$D, p$labels, 3L), tolerance = 1e-12)
  med <- cluster_distances(p$d, p$labels, method = "medoid")
  expect_equal(unname(med), unname(ref_medoid(p$D, p$labels, 3L)), tolerance = 1e-12)
  expect_identical(dimnames(avg), list(rownames(p$x), c("1", "2", "3")))
  expect_identical(dimnames(med), dimnames(avg))
  # Straight from the entry point, the same bits.
  out <- double(25 * 3)
  entry("_calculateAverageLinkageDistances", out, p$labels, 25L, 3L, p$d)
  expect_identical(as.double(t(avg)), out)
  expect_error(cluster_distances(p$d, p$labels, method = "single"),
               "method must be one of \"average\", \"medoid\", not \"single\"")
})

test_that("cluster_distances reads the dist object without copying it", {
  skip_if_not(capabilities("profmem"), "R is built without memory profiling")
  p <- distance_problem()
  d <- p$d
  tracemem(d)
  on.exit(untracemem(d))
  expect_silent(cluster_distances(d, p$labels))
  expect_silent(cluster_distances(d, p$labels, method = "medoid"))
})

test_that("labels: names, factors with unused levels, integer dist storage", {
  p <- distance_problem(12L)
  f <- factor(c("b", "a", "c")[p$labels], levels = c("a", "b", "c", "empty"))
  # An unused level would be a column of zeros that pulls every point in:
  # it is dropped, with a message naming it.
  expect_message(avg <- cluster_distances(p$d, f),
                 "cluster_distances: dropped the unused level 'empty' of labels")
  expect_identical(colnames(avg), c("a", "b", "c"))
  expect_identical(unname(avg), unname(cluster_distances(p$d, p$labels)[, c(2, 1, 3)]))
  expect_message(med <- cluster_distances(p$d, f, "medoid"), "'empty'")
  expect_identical(med, suppressMessages(cluster_distances(p$d, droplevels(f), "medoid")))
  # Character labels: the sorted unique values are the clusters.
  chr <- cluster_distances(p$d, c("z", "y", "x")[p$labels])
  expect_identical(colnames(chr), c("x", "y", "z"))
  # An integer-valued matrix through as.dist() gives integer storage.
  m <- matrix(c(0L, 2L, 5L, 2L, 0L, 3L, 5L, 3L, 0L), 3)
  expect_identical(cluster_distances(as.dist(m), c(1, 1, 2)),
                   cluster_distances(as.dist(m + 0), c(1, 1, 2)))
  # Point names come from the dist object's Labels.
  expect_identical(rownames(cluster_distances(dist(p$x[1:3, ]), 1:3)),
                   rownames(p$x)[1:3])
  expect_null(rownames(cluster_distances(as.dist(m), 1:3)))
})

test_that("Inf distances are allowed, NA is refused", {
  m <- as.matrix(dist(matrix(c(0, 1, 5, 6), 4)))
  m[1, 4] <- m[4, 1] <- Inf
  avg <- cluster_distances(as.dist(m), c(1, 1, 2, 2))
  expect_identical(avg[1, 2], Inf)
  expect_true(all(is.finite(avg[2:3, ])))
  m[2, 3] <- m[3, 2] <- NA
  expect_error(cluster_distances(as.dist(m), c(1, 1, 2, 2)),
               "d holds NA or NaN distances \\(the first at position 4\\)")
})

test_that("an NA or NaN anywhere in d is refused by both methods", {
  # 40 points: the pairs are walked eight columns at a time and the last
  # columns one at a time. A pair across two clusters adds nothing to a
  # medoid sum, so only the look for NaN on the way can catch it there.
  x <- matrix(seq_len(80) / 7, 40)
  labels <- rep(1:2, each = 20)
  at <- function(i, j) 40 * (i - 1) - i * (i - 1) / 2 + j - i  # i < j
  cases <- list(c(1, 40), c(3, 5), c(9, 30), c(39, 40), c(20, 21))
  for (p in cases) for (value in c(NA, NaN)) for (method in c("average", "medoid")) {
    d <- dist(x)
    d[at(p[1], p[2])] <- value
    expect_error(cluster_distances(d, labels, method),
                 sprintf("d holds NA or NaN distances \\(the first at position %d\\)",
                         at(p[1], p[2])),
                 info = paste(method, value, p[1], p[2]))
  }
  # +Inf and -Inf in one column are no NA: the medoids take them.
  d <- dist(x)
  d[at(2, 30)] <- Inf
  d[at(2, 35)] <- -Inf
  expect_false(anyNA(cluster_distances(d, labels, "medoid")))
})

test_that("cluster_distances rejects what is not a dist, and mismatched labels", {
  p <- distance_problem(10L)
  expect_error(cluster_distances(p$x, p$labels),
               "d must be a \"dist\" object, not a double matrix; for a data matrix pass dist\\(d\\)")
  expect_error(cluster_distances(as.data.frame(p$x), p$labels), "pass dist\\(d\\)")
  expect_error(cluster_distances(1:10, p$labels), "pass dist\\(x\\) for a data matrix x")
  expect_error(cluster_distances(p$d, p$labels[-1]),
               "d \\(a \"dist\" over 10 points\\) has 10 points, labels has 9 entries")
  expect_error(cluster_distances(p$d, replace(p$labels, 2, NA)), "position 2 is NA")
  expect_error(cluster_distances(p$d), "labels is missing")
  bad <- p$d
  attr(bad, "Size") <- 11L
  expect_error(cluster_distances(bad, p$labels), "malformed \"dist\" object")
})

test_that("a dist must hold numbers, checked before anything else", {
  chr <- dist(1:4)
  storage.mode(chr) <- "character"
  lst <- structure(as.list(1:6), Size = 4L, class = "dist")
  lgl <- structure(rep(TRUE, 6), Size = 4L, class = "dist")
  for (bad in list(chr, lst, lgl)) {
    expect_error(cluster_distances(bad, c(1, 1, 2, 2)),
                 sprintf("d must hold numbers, but this \"dist\" object holds %s values",
                         typeof(bad)), info = typeof(bad))
  }
  # Even with a wrong Size, the type is what is reported first.
  attr(chr, "Size") <- 9L
  expect_error(cluster_distances(chr, 1:4), "holds character values")
})

test_that("NaN distances from allowed inputs come with a warning", {
  m <- as.matrix(dist(1:4))
  m[1, 2] <- m[2, 1] <- Inf
  m[1, 3] <- m[3, 1] <- -Inf
  expect_warning(out <- cluster_distances(as.dist(m), c(1, 2, 2, 1)),
                 "distances from points to clusters are NaN, point 1 to cluster '2' first")
  expect_true(is.nan(out[1, 2]))
})

test_that("labels that miss the Size, several methods and negative dissimilarities are refused with a remedy", {
  p <- distance_problem(10L)
  short <- p$d
  attr(short, "Labels") <- letters[1:3]
  several <- "method must be one of \"average\", \"medoid\", not c\\(\"medoid\", \"average\"\\); pass a single one, as in method = \"medoid\""
  cases <- list(
    list(quote(cluster_distances(short, p$labels)),
         "d is a malformed \"dist\" object: its \"Labels\" attribute names 3 points but its \"Size\" is 10; .*attr\\(d, \"Labels\"\\) <- NULL"),
    list(quote(stability_score(short, p$labels, baselines = 2)), "its \"Labels\" attribute names 3 points"),
    list(quote(cluster_distances(p$d, p$labels, method = c("medoid", "average"))), several),
    list(quote(stability_score(p$d, p$labels, method = c("medoid", "average"))), several))
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], info = deparse(case[[1]]))

  # Correlations passed as dissimilarities: a negative point-to-cluster
  # distance is refused where it is made, by both routes and methods, with
  # the same words; negative values that leave every distance at 0 or more
  # pass both (stability_score() would accept that matrix too).
  set.seed(2)
  r <- as.dist(cor(t(matrix(rnorm(40), 10))))
  for (method in c("average", "medoid")) {
    why <- sprintf(paste0("d holds negative dissimilarities, which make the %s ",
                          "distance from point \\d+ to cluster '\\d' -[0-9.]+; ",
                          "dissimilarities are 0 or more.*as.dist\\(1 - r\\)"), method)
    expect_error(cluster_distances(r, p$labels, method = method), why)
    expect_error(stability_score(r, p$labels, method = method, baselines = 2), why)
    expect_silent(cluster_distances(as.dist(1 - as.matrix(r)), p$labels, method = method))
  }
  mild <- p$d
  mild[3] <- -0.01
  d <- cluster_distances(mild, p$labels)
  expect_true(all(d >= 0))
  from_dist <- stability_score(mild, p$labels, baselines = 2, seed = 1)
  expect_identical(from_dist$distances, "average linkage of the dist")
  from_dist$distances <- "as given in d"
  expect_identical(from_dist, stability_score(d, p$labels, baselines = 2, seed = 1))
})
