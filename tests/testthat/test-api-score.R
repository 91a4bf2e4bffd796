score_problem <- function() {
  p <- make_problem(40L, 3L, seed = 21)
  dimnames(p$d) <- list(sprintf("pt%02d", 1:40), c("A", "B", "C"))
  p
}

test_that("stability_score returns what the scoring entry point computes", {
  p <- score_problem()
  s <- stability_score(p$d, p$labels, beta = 1.3, baselines = 7, seed = 5)
  raw <- scores_call(p, seed = 5L, b = 7L, beta = 1.3)
  expect_s3_class(s, "perturbix_score")
  expect_identical(s$baseline_scores, raw$scores)
  expect_identical(as.double(t(s$stability)), raw$stability)
  expect_identical(as.double(t(s$cluster_stability)), raw$cluster)
  # The mean has the bits of the library's own mean.
  expect_identical(s$score, entry("_score", p$rows, p$labels, p$n, p$k, 5L, 7L,
                                  1.3, TRUE, TRUE))
  own <- p$labels
  expect_equal(s$own_stability,
               mean(s$stability[cbind(seq_len(p$n), own)]))
  expect_identical(dimnames(s$stability), dimnames(p$d))
  expect_identical(dimnames(s$cluster_stability), list(c("A", "B", "C"), c("A", "B", "C")))
  expect_identical(levels(s$labels), c("A", "B", "C"))
  expect_identical(as.integer(s$sizes), as.integer(table(p$labels)))
  expect_identical(s[c("beta", "baselines", "seed", "scheme")],
                   list(beta = 1.3, baselines = 7L, seed = 5L,
                        scheme = "permute_by_column"))
})

test_that("each scheme reaches the library as its pair of flags", {
  p <- score_problem()
  flags <- list(permute_by_column = c(TRUE, TRUE), permute_all = c(TRUE, FALSE),
                resample_by_column = c(FALSE, TRUE), resample_all = c(FALSE, FALSE))
  for (scheme in names(flags)) {
    f <- flags[[scheme]]
    s <- stability_score(p$d, p$labels, baselines = 4, seed = 3, scheme = scheme)
    raw <- scores_call(p, seed = 3L, b = 4L, permute = f[1], by_column = f[2])
    expect_identical(s$baseline_scores, raw$scores, info = scheme)
  }
  expect_error(stability_score(p$d, p$labels, scheme = "shuffle"),
               "scheme must be one of \"permute_by_column\", .*, not \"shuffle\"")
  expect_identical(stability_score(p$d, p$labels, baselines = 4, seed = 3,
                                   scheme = "resample_a")$scheme, "resample_all")
})

test_that("seeds follow R's conventions", {
  p <- score_problem()
  set.seed(17)
  a <- stability_score(p$d, p$labels, baselines = 5)
  set.seed(17)
  b <- stability_score(p$d, p$labels, baselines = 5)
  expect_identical(a, b)
  expect_true(is.integer(a$seed) && !is.na(a$seed))
  # The drawn seed, given back, reproduces the run.
  expect_identical(stability_score(p$d, p$labels, baselines = 5, seed = a$seed), a)
  # An integer seed is used as given, negative ones included, and does not
  # touch R's random number stream.
  set.seed(4); before <- .Random.seed
  neg <- stability_score(p$d, p$labels, baselines = 5, seed = -1)
  expect_identical(.Random.seed, before)
  expect_identical(neg$baseline_scores, scores_call(p, seed = -1L, b = 5L)$scores)
  expect_identical(stability_score(p$d, p$labels, baselines = 5, seed = 2^31 - 1)$seed,
                   .Machine$integer.max)
  # More baselines extend the earlier ones.
  more <- stability_score(p$d, p$labels, baselines = 9, seed = -1)
  expect_identical(more$baseline_scores[1:5], neg$baseline_scores)
  for (bad in list(2.5, NA, 2^31, "1", c(1, 2), Inf)) {
    expect_error(stability_score(p$d, p$labels, seed = bad),
                 "seed must be NULL .* or a single whole number between")
  }
})

test_that("the same seed gives the same object in a new R session", {
  p <- score_problem()
  here <- stability_score(p$d, p$labels, baselines = 6, seed = 99,
                          scheme = "resample_all")
  data <- tempfile(fileext = ".rds")
  result <- tempfile(fileext = ".rds")
  saveRDS(p, data)
  script <- tempfile(fileext = ".R")
  writeLines(c(
    sprintf(".libPaths(c(%s, .libPaths()))",
            paste(deparse(.libPaths()), collapse = "")),
    sprintf("p <- readRDS(%s)", deparse(data)),
    "s <- perturbix::stability_score(p$d, p$labels, baselines = 6, seed = 99, scheme = 'resample_all')",
    sprintf("saveRDS(s, %s)", deparse(result))
  ), script)
  system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", script))
  expect_identical(readRDS(result), here)
})

test_that("labels: factors, character, 0-based codes, matching by column name", {
  p <- score_problem()
  base <- stability_score(p$d, p$labels, baselines = 4, seed = 8)
  named <- stability_score(p$d, c("A", "B", "C")[p$labels], baselines = 4, seed = 8)
  expect_identical(named, base)
  f <- factor(c("A", "B", "C")[p$labels], levels = c("C", "A", "B"))
  expect_identical(stability_score(p$d, f, baselines = 4, seed = 8), base)
  expect_identical(stability_score(p$d, p$labels - 1L, baselines = 4, seed = 8), base)
  expect_identical(stability_score(p$d, as.double(p$labels), baselines = 4, seed = 8),
                   base)
  # Without column names, a factor's levels name the clusters in order.
  d <- unname(p$d)
  g <- factor(c("x", "y", "z")[p$labels])
  s <- stability_score(d, g, baselines = 2, seed = 8)
  expect_identical(colnames(s$stability), c("x", "y", "z"))
  expect_identical(unname(s$baseline_scores), base$baseline_scores[1:2])
})

test_that("labels that are not a factor become the factor factor() makes", {
  # A score of labels with a dist keeps them as the factor of its clusters.
  label_factor <- function(labels) {
    s <- stability_score(dist(seq_along(labels)), labels, baselines = 1, seed = 1)
    unname(s$labels)
  }
  cases <- list(
    integers = c(3L, -1L, 3L, 0L, 7L),
    whole_doubles = c(2, 10, -0, 0, 2, 1e15),
    fractions = c(0.5, 0.1 + 0.2, 0.3, 2),
    huge = c(2^60, 1, 2^60),
    logical = c(TRUE, FALSE, TRUE),
    character = c("b", "a", "10", "b"),
    one = 5,
    # Positive integers are tabulated: every value present, some missing,
    # a wide range, a range too wide for the table, and names to drop.
    one_to_k = c(2L, 1L, 3L, 3L, 1L),
    gaps = c(9L, 2L, 9L, 5L),
    wide = c(70000L, 1L, 70000L),
    too_wide = c(.Machine$integer.max, 1L),
    named = c(a = 2L, b = 1L, c = 2L)
  )
  for (nm in names(cases)) {
    expect_identical(label_factor(unname(cases[[nm]])), factor(unname(cases[[nm]])),
                     info = nm)
  }
  codes <- perturbix:::label_codes(cases$named)
  expect_identical(codes$codes, c(2L, 1L, 2L))
  # The codes are a fresh vector: the entry points shift them in place.
  labels <- c(1L, 2L, 2L)
  codes <- perturbix:::label_codes(labels)$codes
  codes[1] <- 5L
  expect_identical(labels, c(1L, 2L, 2L))
})

test_that("labels that are the codes already score as their factor does", {
  # Plain whole numbers 1..K take a short way to the codes; every case must
  # give the object the same clusters give as a factor, warnings included.
  p <- make_problem(30L, 3L, seed = 41)
  d <- p$d
  dimnames(d) <- NULL
  named <- d
  colnames(named) <- c("1", "2", "3")
  one_empty <- ifelse(p$labels == 2L, 1L, p$labels)
  x <- matrix(stats::rnorm(60), 30)
  cases <- list(
    integers = list(d, p$labels),
    doubles = list(d, as.double(p$labels)),
    with_names = list(d, stats::setNames(p$labels, paste0("p", 1:30))),
    columns_named_1_to_k = list(named, p$labels),
    empty_column = list(d, one_empty),
    dist = list(dist(x), p$labels),
    dist_doubles = list(dist(x), as.double(p$labels))
  )
  for (nm in names(cases)) {
    dd <- cases[[nm]][[1]]
    labels <- cases[[nm]][[2]]
    before <- labels
    as_factor <- factor(unname(labels), levels = seq_len(max(labels)))
    if (inherits(dd, "dist")) as_factor <- droplevels(as_factor)
    slow_w <- character()
    fast_w <- character()
    fast <- withCallingHandlers(
      stability_score(dd, labels, baselines = 3, seed = 5),
      warning = function(w) {
        fast_w <<- c(fast_w, conditionMessage(w))
        invokeRestart("muffleWarning")
      })
    slow <- withCallingHandlers(
      stability_score(dd, as_factor, baselines = 3, seed = 5),
      warning = function(w) {
        slow_w <<- c(slow_w, conditionMessage(w))
        invokeRestart("muffleWarning")
      })
    expect_identical(fast, slow, info = nm)
    expect_identical(fast_w, slow_w, info = nm)
    expect_identical(labels, before, info = nm)
    expect_identical(length(fast_w) > 0L, nm == "empty_column", info = nm)
  }
  # Labels 1..K that leave a cluster of their own out, or run past n, or
  # stand beside columns named otherwise, take the long way and keep
  # their meaning.
  gap <- stability_score(dist(x), one_empty, baselines = 2, seed = 5)
  expect_identical(levels(gap$labels), c("1", "3"))
  big <- p$labels
  big[big == 3L] <- 1e6L
  expect_identical(levels(stability_score(dist(x), big, baselines = 2,
                                          seed = 5)$labels),
                   c("1", "2", "1000000"))
  lettered <- d
  colnames(lettered) <- c("a", "b", "c")
  expect_identical(colnames(stability_score(lettered, p$labels, baselines = 2,
                                            seed = 5)$stability),
                   c("a", "b", "c"))
})

test_that("the sizes of a score are the table of its labels", {
  p <- make_problem(40L, 4L, seed = 31)
  s <- stability_score(p$d, p$labels, baselines = 2, seed = 1)
  expect_identical(s$sizes, table(s$labels, dnn = NULL))
  sorted <- sort_stability(s$stability, p$labels)
  expect_identical(sorted$sizes, table(sorted$labels, dnn = NULL))
})

test_that("a column without points stays, with a warning", {
  p <- make_problem(24L, 3L, seed = 22)
  labels <- factor(c("a", "b")[ifelse(p$labels == 3L, 1L, p$labels)],
                   levels = c("a", "b", "c"))
  expect_warning(s <- stability_score(p$d, labels, baselines = 3, seed = 2),
                 "cluster 'c' of d has no points, but its column still takes part")
  expect_identical(unname(s$cluster_stability["c", ]), c(0, 0, 0))
  expect_identical(as.integer(s$sizes), c(sum(labels == "a"), sum(labels == "b"), 0L))
  expect_identical(colnames(s$stability), c("a", "b", "c"))
  expect_output(print(s), "Stability score of 24 points in 3 clusters")
  expect_true(is.na(summary(s)$clusters["c", "own_stability"]))
  # Integer labels that leave a column unused name columns directly.
  two <- ifelse(p$labels == 2L, 1L, p$labels)
  expect_warning(s2 <- stability_score(p$d, two, baselines = 3, seed = 2),
                 "cluster '2' of d has no points")
  expect_identical(as.integer(s2$sizes), c(sum(two == 1L), 0L, sum(two == 3L)))
})

test_that("stability_score rejects bad input with messages that say what to pass", {
  p <- score_problem()
  cases <- list(
    list(quote(stability_score(p$d, p$labels[-1])),
         "labels must give one cluster per point: d has 40 points, labels has 39 entries"),
    list(quote(stability_score(p$d, replace(p$labels, 6, NA))),
         "labels must not contain NA \\(position 6 is NA\\)"),
    list(quote(stability_score(p$d)), "labels is missing"),
    list(quote(stability_score(p$d, rep_len(1:4, 40) + 10L)),
         "labels name 4 clusters \\(11, 12, 13, 14\\) but d has 3 columns"),
    list(quote(stability_score(p$d, kmeans(p$d, 3))),
         "for a fit such as kmeans\\(\\) pass its \\$cluster"),
    list(quote(stability_score(p$d, p$labels, baselines = -1)),
         "baselines must be a single whole number, 1 or more"),
    list(quote(stability_score(p$d, p$labels, baselines = 0)),
         "baselines must be a single whole number, 1 or more"),
    list(quote(stability_score(p$d, p$labels, baselines = 1.5)), "baselines"),
    # A whole number past the largest R integer: the real limit.
    list(quote(stability_score(p$d, p$labels, baselines = 1e12)),
         "baselines must be a single whole number, 1 or more and at most 2147483647 \\(the largest integer R holds\\), not 1e\\+12"),
    list(quote(stability_score(p$d, p$labels, scheme = c("permute_all", "resample_all"))),
         "scheme must be one of .*, not c\\(\"permute_all\", \"resample_all\"\\); pass a single one, as in scheme = \"permute_all\""),
    list(quote(stability_score(p$d[0, ], integer(0))), "at least one row"),
    list(quote(stability_score(replace(p$d, 3, NA), p$labels)), "d holds NA"),
    list(quote(stability_score(`colnames<-`(p$d, c("A", "A", "B")), p$labels)),
         "column names of d name each cluster and must be unique")
  )
  for (case in cases) {
    err <- tryCatch(eval(case[[1]]), error = function(e) e)
    expect_s3_class(err, "error")
    expect_match(conditionMessage(err), case[[2]], info = deparse(case[[1]]))
    # The entry points' own checks never fire on user-level misuse.
    expect_false(grepl("^_", conditionMessage(err)))
  }
})

test_that("print and summary describe the score", {
  p <- score_problem()
  s <- stability_score(p$d, p$labels, baselines = 10, seed = 1)
  expect_output(print(s), "mean baseline score .*10 baselines, permute_by_column, seed 1")
  expect_output(expect_invisible(print(s)), "own-cluster stability")
  sm <- summary(s)
  expect_s3_class(sm, "summary.perturbix_score")
  expect_identical(rownames(sm$clusters), c("A", "B", "C"))
  expect_identical(sm$clusters$size, as.integer(table(p$labels)))
  expect_output(print(sm), "Baseline scores:")
  one <- stability_score(p$d, p$labels, baselines = 1, seed = 1)
  expect_output(print(summary(one)), "Clusters:")
})

test_that("labels must name every column or none: no silent remapping", {
  d <- rbind(c(.1, 5, 5), c(5, .1, 5), c(5, 5, .1))
  colnames(d) <- c("x", "y", "z")
  cases <- list(
    list(c("x", "y", "q"), "labels 'q' matches no column of d \\(its columns: 'x', 'y', 'z'\\)"),
    list(c("a", "b", "c"), "labels 'a', 'b', 'c' match no column of d"),
    list(factor(c("x", "y", "w")), "labels 'w' matches no column"),
    list(addNA(factor(c("x", "y", NA))), "labels must not contain NA \\(position 3 is in the NA level\\)"),
    list(addNA(factor(c("x", "y", "z"))), "labels must not contain NA \\(it has an NA level\\)")
  )
  for (case in cases) {
    expect_error(stability_score(d, case[[1]], baselines = 2, seed = 1), case[[2]],
                 info = deparse(case[[1]]))
  }
  # Numbers that name some columns by name but not all are as ambiguous.
  colnames(d) <- c("1", "2", "3")
  expect_error(stability_score(d, 0:2, baselines = 2, seed = 1),
               "labels '0' matches no column of d \\(its columns: '1', '2', '3'\\)")
  # What still matches: every label a column name, or column numbers.
  colnames(d) <- c("x", "y", "z")
  ok <- stability_score(d, c("x", "y", "z"), baselines = 2, seed = 1)
  expect_identical(ok$own_stability, 1)
  expect_identical(stability_score(d, 1:3, baselines = 2, seed = 1), ok)
  expect_identical(stability_score(d, factor(c("x", "y", "z"), levels = c("z", "x", "y")),
                                   baselines = 2, seed = 1), ok)
  # An unused level that names no column is what subset() leaves behind:
  # dropped with a message, the score unchanged.
  f <- factor(c("x", "y", "z"), levels = c("x", "y", "z", "gone"))
  expect_message(s <- stability_score(d, f, baselines = 2, seed = 1),
                 "stability_score: dropped the unused level 'gone' of labels")
  expect_identical(s, ok)
})

test_that("the scored subset of iris: unused levels never become clusters", {
  ir <- iris[iris$Species != "setosa", ]
  expect_message(d <- cluster_distances(dist(ir[, 1:4]), ir$Species), "'setosa'")
  expect_identical(colnames(d), c("versicolor", "virginica"))
  s <- suppressMessages(stability_score(d, ir$Species, baselines = 5, seed = 1))
  expect_gt(s$score, 0)
  sd <- suppressMessages(stability_score(dist(ir[, 1:4]), ir$Species,
                                         baselines = 5, seed = 1))
  expect_identical(sd$distances, "average linkage of the dist")
  sd$distances <- s$distances
  expect_identical(sd, s)
})

test_that("a baselines count the machine cannot hold is refused before any work", {
  p <- score_problem()
  err <- tryCatch(stability_score(p$d, p$labels, baselines = 2^31 - 1),
                  error = function(e) e)
  expect_match(conditionMessage(err),
               "baselines = 2,147,483,647 needs about 48 GB of memory, more than the .* this R session can still take; ask for fewer baselines")
  expect_identical(deparse(conditionCall(err)[[1]]), "stability_score")
  # R's own heap limit counts too, when one is set.
  code <- paste0(
    ".libPaths(", deparse(.libPaths()[1]), "); invisible(mem.maxVSize(200)); ",
    "r <- tryCatch(perturbix::stability_score(matrix(1, 2, 2), 1:2, ",
    "baselines = 2e7), error = conditionMessage); cat(r)")
  out <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", "-e", shQuote(code)),
                 stdout = TRUE, stderr = TRUE)
  expect_match(paste(out, collapse = " "), "baselines = 20,000,000 needs about 458 MB")
})

test_that("NaN results from inputs without NaN always come with a warning", {
  set.seed(3)
  g <- rep(1:3, each = 10)
  M <- as.matrix(dist(matrix(rnorm(60), 30)))
  M[outer(g, g, "!=")] <- Inf
  d <- cluster_distances(as.dist(M), g)
  expect_warning(s <- stability_score(d, g, baselines = 10, seed = 1),
                 "10 of 10 baseline scores are NaN, and so is the mean score: d holds Inf.*replace the Inf distances")
  expect_true(is.nan(s$score))
  cases <- list(
    list(rbind(c(1, 2), c(Inf, Inf)), 1, "1 of 2 points get NaN stabilities, row 2 of d first: its distances are all Inf"),
    list(rbind(c(1, Inf), c(1, 2)), 0, "row 1 of d first: with beta <= 0 .* use beta > 0"),
    list(rbind(c(1, 2), c(2, 2)), 800, "row 2 of d first: beta is so large that exp\\(beta\\) overflows"),
    list(rbind(c(1e200, 1e-200, 1)), 0, "differ by more than double precision")
  )
  # (One point cannot fill every cluster; those warnings are not the point.)
  without_empty <- function(expr) withCallingHandlers(expr, warning = function(w)
    if (grepl("no points", conditionMessage(w))) invokeRestart("muffleWarning"))
  for (case in cases) {
    expect_warning(without_empty(stability_score(case[[1]], rep(1, nrow(case[[1]])),
                                                 beta = case[[2]], baselines = 2,
                                                 seed = 1)), case[[3]])
  }
  # Without NaN, no warning.
  p <- score_problem()
  expect_silent(stability_score(p$d, p$labels, baselines = 3, seed = 1))
})

test_that("errors name the function the user called", {
  p <- score_problem()
  err <- tryCatch(stability_score(p$d, p$labels, scheme = "x"), error = function(e) e)
  expect_identical(deparse(conditionCall(err)), 'stability_score(p$d, p$labels, scheme = "x")')
  err <- tryCatch(perturbix::cluster_distances(dist(1:3), 1:2), error = function(e) e)
  expect_identical(deparse(conditionCall(err)[[1]]), "perturbix::cluster_distances")
})
