# Calls under an address-space limit (ulimit -v): threads that cannot start,
# buffers that cannot be had, and the up-front check that sees the limit.

test_that("threads that cannot start leave the call on fewer, same bits", {
  out <- run_with_memory_cap(
    c("set.seed(1); big <- matrix(runif(8e5), 2e5, 4)",
      "d <- big[1:1000, ]; labels <- max.col(-d)",
      "s1 <- point_stability(big, threads = 1)",
      "r1 <- stability_score(d, labels, baselines = 64, seed = 2, threads = 1)",
      "dd <- dist(matrix(runif(2000), 1000)); m1 <- cluster_distances(dd, labels, 'medoid', threads = 1)"),
    # 200 threads' stacks alone would need 1.6 GB: most cannot start.
    c("s <- tryCatch(point_stability(big, threads = 200), error = function(e) conditionMessage(e))",
      "cat('stability', identical(s, s1), '\\n')",
      "r <- tryCatch(stability_score(d, labels, baselines = 64, seed = 2, threads = 200), error = function(e) conditionMessage(e))",
      "cat('score', identical(r$baseline_scores, r1$baseline_scores) && identical(r$stability, r1$stability), '\\n')",
      "m <- tryCatch(cluster_distances(dd, labels, 'medoid', threads = 200), error = function(e) conditionMessage(e))",
      "cat('medoid', identical(m, m1), '\\n')"))
  info <- paste(out, collapse = "\n")
  for (what in c("stability", "score", "medoid"))
    expect_true(any(grepl(paste(what, "TRUE"), out)), info = paste(what, info))
})

test_that("an allocation failure names the user's function and what to change", {
  out <- run_with_memory_cap(
    "k <- 2e7L; out <- rep(-1, k); labels <- 1L; seen <- double(1)",
    c("for (medoid in c(FALSE, TRUE)) {",
      "  r <- tryCatch(.Call('_cluster_distances_run', out, labels, 1L, k, double(0), medoid, 2L, seen, PACKAGE = 'perturbix'), error = function(e) conditionMessage(e))",
      "  cat(r, '\\n')",
      "  cat('untouched', identical(labels, 1L) && min(out) == -1 && max(out) == -1, '\\n')",
      "}"))
  info <- paste(out, collapse = "\n")
  expect_identical(sum(grepl(paste0("^cluster_distances\\(\\) ran out of memory ",
                                    ".*pass fewer threads or fewer points"), out)),
                   2L, info = info)
  expect_identical(sum(grepl("untouched TRUE", out)), 2L, info = info)
})

test_that("the up-front memory check sees the address-space limit", {
  out <- run_with_memory_cap(
    "set.seed(1); d <- matrix(runif(300), 100, 3); labels <- max.col(-d)",
    c("cat('free', perturbix:::free_memory() < 128 * 2^20, '\\n')",
      "r <- tryCatch(stability_score(d, labels, baselines = 1e7, seed = 1), error = function(e) conditionMessage(e))",
      "cat(r, '\\n')"))
  info <- paste(out, collapse = "\n")
  expect_true(any(grepl("free TRUE", out)), info = info)
  expect_true(any(grepl("^baselines = 10,000,000 needs about", out)), info = info)
})

test_that("a score's peak memory is the library's plan of the call", {
  # The model R used to hold itself: outputs, one seed and one mean per
  # baseline, R's own codes and picks, and under the permutation schemes a
  # copy per thread past the first unless the baselines run together (a
  # matrix of 2^22 entries or more, at least two points and two clusters),
  # and together under permute_by_column, from two baselines on several
  # threads, one copy for the next baseline's shuffle.
  expected <- function(n, k, b, scheme, threads) {
    together <- as.double(n) * k >= 2^22 && n >= 2 && k >= 2
    extra <- if (startsWith(scheme, "permute") && !together)
      min(threads, b) - 1 else if (together && scheme == "permute_by_column" &&
                                   threads > 1 && b >= 2) 1 else 0
    8 * (3 * b + k * k + as.double(n) * k + k + 3 * n) + 8 * extra * as.double(n) * k
  }
  cases <- expand.grid(n = c(1, 1000, 2^19, 2^22), k = c(1, 2, 8), b = c(1, 3, 100),
                       scheme = perturbix:::library_rules()$schemes,
                       threads = c(1, 2, 7), stringsAsFactors = FALSE)
  for (i in seq_len(nrow(cases))) {
    x <- cases[i, ]
    expect_identical(perturbix:::score_bytes(x$n, x$k, x$b, x$scheme, x$threads),
                     expected(x$n, x$k, x$b, x$scheme, x$threads),
                     info = paste(names(x), x, collapse = " "))
  }
  # Without a scheme: one thread's, the bound the scan and the dist route
  # check before their distances are built.
  expect_identical(perturbix:::score_bytes(500, 4, 20),
                   expected(500, 4, 20, "resample_all", 1))
})

test_that("a score short of memory for its copies runs one baseline per call, same bits", {
  ns <- asNamespace("perturbix")
  # The free memory the check sees, set for the call, and a call of all
  # the baselines at once refused, so that the other way is seen taken.
  with_free <- function(bytes, code) {
    swap <- list(free_memory = function() bytes,
                 call_scores = function(...) stop("all the baselines at once"))
    old <- mget(names(swap), envir = ns)
    for (nm in names(swap)) {
      unlockBinding(nm, ns)
      assign(nm, swap[[nm]], ns)
    }
    on.exit(for (nm in names(swap)) {
      assign(nm, old[[nm]], ns)
      lockBinding(nm, ns)
    })
    code
  }
  set.seed(3)
  cases <- list(
    # a large matrix: the next baseline's copy under permute_by_column
    list(n = 2^19 + 3, k = 8, b = 3, scheme = "permute_by_column", threads = 3),
    # a small one: a copy per thread past the first under permute_all
    list(n = 2000, k = 5, b = 6, scheme = "permute_all", threads = 4))
  for (x in cases) {
    d <- matrix(runif(x$n * x$k, 0.5, 4), x$n)
    labels <- max.col(-d)
    whole <- ns$score_bytes(x$n, x$k, x$b, x$scheme, x$threads)
    one <- ns$score_bytes(x$n, x$k, 1L, x$scheme, x$threads) + 24 * x$b
    expect_lt(one, whole)
    settings <- list(baselines = x$b, scheme = x$scheme)
    expect_false(ns$score_memory(x$n, x$k, settings, x$threads, NULL,
                                 free = whole)$one_at_a_time)
    expect_true(ns$score_memory(x$n, x$k, settings, x$threads, NULL,
                                free = (one + whole) / 2)$one_at_a_time)
    expect_error(ns$score_memory(x$n, x$k, settings, x$threads, NULL,
                                 free = one - 1),
                 "^baselines = [0-9]+ needs about .*ask for fewer baselines or threads")
    plain <- stability_score(d, labels, baselines = x$b, seed = 7,
                             scheme = x$scheme, threads = x$threads)
    short <- with_free((one + whole) / 2,
                       stability_score(d, labels, baselines = x$b, seed = 7,
                                       scheme = x$scheme, threads = x$threads))
    expect_identical(short, plain)
  }
})
