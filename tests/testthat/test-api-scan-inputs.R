# The scan's own k-means, its further arguments, data at extreme scales,
# tables that hold NaN, and subsetting a scan's columns.

quiet_scan <- function(...) suppressWarnings(stability_scan(..., verbose = FALSE))

# The value of an expression under set.seed(seed) (or its error's message),
# its warnings, and the random stream it left.
seeded_run <- function(seed, expr) {
  set.seed(seed)
  said <- character()
  value <- tryCatch(withCallingHandlers(expr, warning = function(w) {
    said <<- c(said, conditionMessage(w))
    invokeRestart("muffleWarning")
  }), error = conditionMessage)
  list(value = value, warnings = said, stream = .Random.seed)
}

test_that("the scan's k-means gives stats::kmeans()'s fit, warnings and random stream", {
  # The scan marks data whose rows are distinct, so that kmeans() does not
  # look for repeated rows on every call.
  set.seed(1)
  blobs <- matrix(rnorm(120), 60) + rep(c(0, 4, 8), each = 20)
  rownames(blobs) <- sprintf("p%d", seq_len(60))
  colnames(blobs) <- c("u", "v")
  repeated <- rbind(blobs[1:30, ], blobs[1:30, ])   # every row twice
  ties <- cbind(rep(1:6, 10), rnorm(60))             # ties in column 1 only
  uniform <- matrix(runif(400), 200)                  # no clusters: starts differ
  cases <- list(
    list(x = blobs, k = 3L, args = list(nstart = 10L, iter.max = 100L)),
    list(x = blobs, k = 5L, args = list(nstart = 7)),
    list(x = repeated, k = 4L, args = list(nstart = 10L)),
    list(x = ties, k = 3L, args = list(nstart = 5L)),
    list(x = uniform, k = 6L, args = list(nstart = 20L, iter.max = 100L)),
    list(x = uniform, k = 6L, args = list(nstart = 1L)),
    list(x = uniform, k = 7L, args = list(nstart = 8L, iter.max = 1L)),
    list(x = uniform, k = 4L, args = list(nstart = 6L, algorithm = "Lloyd")),
    list(x = uniform, k = 4L, args = list(nstart = 6L, algorithm = "Forgy",
                                          iter.max = 2L)),
    list(x = uniform, k = 4L, args = list(nstart = 6L, algorithm = "MacQueen")),
    list(x = blobs[1:4, ], k = 4L, args = list(nstart = 3L)),  # an error
    list(x = blobs[1:5, ], k = 4L, args = list(nstart = 3L)),
    list(x = blobs, k = 1L, args = list(nstart = 4L))
  )
  for (i in seq_along(cases)) {
    cs <- cases[[i]]
    distinct <- perturbix:::rows_distinct(cs$x)
    expect_identical(distinct, !anyDuplicated(cs$x), info = i)
    ours <- seeded_run(i, perturbix:::scan_kmeans(cs$x, cs$k, cs$args, distinct))
    theirs <- seeded_run(i, do.call(stats::kmeans, c(list(cs$x, cs$k), cs$args)))
    expect_identical(ours, theirs, info = i)
  }
  # unique() of data marked as distinct is unique() of the data.
  marked <- structure(blobs, class = c("perturbix_distinct_rows", "matrix", "array"))
  expect_identical(unique(marked), unique(blobs))
  # Rows told apart by 0 and -0 are the same row to duplicated(), and to us.
  signed <- cbind(c(0, -0, 1), c(1, 1, 2))
  expect_identical(perturbix:::rows_distinct(signed), !anyDuplicated(signed))
  expect_true(perturbix:::rows_distinct(cbind(c(1, 1, 2), c(1, 2, 2))))
})

test_that("a scan with its own k-means starts equals a scan through stats::kmeans", {
  set.seed(2)
  x <- rbind(matrix(rnorm(80), 40), matrix(rnorm(80, 5), 40))
  km <- function(x, k, ...) stats::kmeans(x, k, ...)
  ours <- quiet_scan(x, k = 1:4, baselines = 5, references = 3, seed = 4,
                     nstart = 5, iter.max = 50, threads = 1)
  theirs <- quiet_scan(x, k = 1:4, baselines = 5, references = 3, seed = 4,
                       clustering = km, nstart = 5, iter.max = 50, threads = 1)
  strip <- function(s) {
    attr(s, "clustering") <- NULL
    s
  }
  expect_identical(strip(ours), strip(theirs))
})

test_that("arguments the scan does not know are refused by name, with a hint", {
  x <- scale(faithful)
  km <- function(x, k, nstart = 1) stats::kmeans(x, k, nstart = nstart)
  cases <- list(
    list(call = quote(stability_scan(x, referenes = 5)),
         says = "unknown argument `referenes`.*did you mean `references`"),
    list(call = quote(stability_scan(x, K = 1:3)),
         says = "unknown argument `K`.*did you mean `k`"),
    list(call = quote(stability_scan(x, k = 2, nstrat = 3)),
         says = "unknown argument `nstrat`.*k-means \\(iter.max, nstart, algorithm, trace\\).*did you mean `nstart`"),
    list(call = quote(stability_scan(x, k = 2, algorithm = "Lloid")),
         says = "algorithm must be one of \"Hartigan-Wong\", \"Lloyd\", \"Forgy\", \"MacQueen\", not \"Lloid\""),
    list(call = quote(stability_scan(x, k = 2, centers = 3)),
         says = "`centers` is set by the scan"),
    list(call = quote(stability_scan(x, k = 2, nstart = 2, nst = 3)),
         says = "k-means' `nstart` is given twice"),
    list(call = quote(stability_scan(x, k = 2, clustering = km, nstrat = 3)),
         says = "unknown argument `nstrat`.*the clustering function \\(x, k, nstart\\).*did you mean `nstart`"),
    list(call = quote(stability_scan(x, clustering = list(a = rep(1:2, 136)),
                                     refs = 3)),
         says = "unknown argument `refs`: a list of clusterings takes no further arguments")
  )
  for (cs in cases) expect_error(eval(cs$call), cs$says, info = deparse(cs$call))
  # Names k-means takes, shortened as R allows, still reach it; so do the
  # arguments of a clustering function that takes `...`.
  scan <- quiet_scan(x, k = 1:2, baselines = 3, references = 2, seed = 1,
                     iter = 50, nst = 2)
  expect_identical(scan, quiet_scan(x, k = 1:2, baselines = 3, references = 2,
                                    seed = 1, iter.max = 50, nstart = 2))
  dots <- function(x, k, ...) stats::kmeans(x, k, ...)
  expect_s3_class(quiet_scan(x, k = 1:2, baselines = 3, references = 2, seed = 1,
                             clustering = dots, nstart = 2), "perturbix_scan")
})

test_that("k-means' errors in a scan say the reason", {
  few <- cbind(rep(1:3, 4), rep(c(1, 5, 9), 4))  # three distinct points
  expect_error(quiet_scan(few, k = 1:4, baselines = 3, references = 2, seed = 1),
               "kmeans\\(\\) failed at k = 4: .*fewer clusters than the 3 distinct points")
})

test_that("a lost worker of a parallel cluster is named as the fault", {
  skip_on_os("windows")
  cl <- parallel::makeCluster(1L, type = "PSOCK")
  on.exit(try(close(cl[[1]]$con), silent = TRUE))
  pid <- parallel::clusterCall(cl, Sys.getpid)[[1]]
  tools::pskill(pid)
  Sys.sleep(0.5)
  expect_error(stability_scan(scale(faithful), k = 1:2, baselines = 3,
                              references = 2, seed = 1, verbose = FALSE,
                              parallel = cl),
               "the parallel cluster lost a worker .*parallel::makeCluster\\(\\)")
})

# Three clusters of 30 points in two dimensions.
three_blobs <- function() {
  set.seed(1)
  g <- rep(1:3, each = 30)
  matrix(rnorm(180, sd = 0.5), 90) + cbind(g * 4, -g * 4)
}

test_that("the scan's answer does not depend on the data's scale", {
  x <- three_blobs()
  run <- function(s) {
    stability_scan(x * s, k = 1:5, baselines = 10, references = 5, seed = 1,
                   verbose = FALSE)
  }
  plain <- run(1)
  expect_identical(attr(plain, "best"), 3L)
  for (s in c(2^300, 2^-300, 1e160, 1e-200, 1e300)) {
    scan <- expect_silent(run(s))
    expect_identical(attr(scan, "best"), 3L, info = s)
    expect_false(anyNA(as.data.frame(scan)), info = s)
    fit <- scan_best(scan)$fit
    expect_identical(fit$cluster, attr(plain, "fits")[["3"]]$cluster, info = s)
  }
  # A power of two scales every coordinate, distance and centre exactly:
  # the stabilities and their gaps are those at scale 1 to the bit, the
  # dispersion gaps (differences of logarithms) to rounding, and the fit is
  # in the data's units.
  exact <- run(2^300)
  for (col in c("score", "own_stability", "reference", "gap", "gap_se")) {
    expect_identical(exact[[col]], plain[[col]], info = col)
  }
  for (col in c("wss_gap", "wss_se")) {
    expect_equal(exact[[col]], plain[[col]], tolerance = 1e-12, info = col)
  }
  expect_identical(attr(exact, "centres")[["3"]],
                   attr(plain, "centres")[["3"]] * 2^300)
  expect_identical(attr(exact, "fits")[["3"]]$centers,
                   attr(plain, "fits")[["3"]]$centers * 2^300)
  expect_identical(attr(exact, "fits")[["3"]]$withinss,
                   attr(plain, "fits")[["3"]]$withinss * 2^300 * 2^300)
  # Each reference set's dispersion gap, free of the scale.
  expect_equal(attr(exact, "reference_wss") - attr(exact, "log_wss"),
               attr(plain, "reference_wss") - attr(plain, "log_wss"),
               tolerance = 1e-12)
  # A clustering function is called on the data as given.
  seen <- NULL
  pam_seen <- function(x, k) {
    seen <<- max(abs(x))
    cluster::pam(x, k)
  }
  skip_if_not_installed("cluster")
  scan <- stability_scan(x * 2^300, k = 1:3, clustering = pam_seen,
                         baselines = 5, references = 2, seed = 1,
                         verbose = FALSE, threads = 1)
  expect_gt(seen, 2^300)
  plain <- stability_scan(x, k = 1:3, clustering = pam_seen, baselines = 5,
                          references = 2, seed = 1, verbose = FALSE, threads = 1)
  expect_identical(scan$own_stability, plain$own_stability)
  expect_identical(attr(scan, "centres")[["3"]],
                   attr(plain, "centres")[["3"]] * 2^300)
})

test_that("NaN in the table is warned, and never chooses K", {
  skip_if_not_installed("cluster")
  pam <- function(x, k) cluster::pam(x, k)
  same <- matrix(1, 10, 2)           # identical points: every dispersion is 0
  expect_warning(
    scan <- stability_scan(same, k = 1:3, clustering = pam, baselines = 5,
                           references = 3, seed = 2, verbose = FALSE),
    "the table holds NaN in wss_gap.*within-cluster sum of squares is 0.*K = 2, 3 cannot be weighed")
  expect_identical(attr(scan, "best"), 1L)
  expect_output(print(scan), "K = 2, 3 left out of the choice")
  expect_false(is.null(scan_best(scan)))
  tiny <- {
    set.seed(1)
    matrix(rnorm(36), 12) * 1e-300
  }
  # pam is called on the data as given, whose squares underflow: its
  # labels then disagree with its medoids, which the score warns about.
  scan <- suppressWarnings(
    stability_scan(tiny, k = 1:3, clustering = pam, baselines = 8,
                   references = 3, seed = 2, verbose = FALSE))
  expect_true(attr(scan, "best") %in% scan$k)
  expect_output(print(scan), "K = ")
  expect_false(is.null(scan_best(scan)))

  # The rule reads only the rows without NaN: a K whose gap or dispersion
  # gap is NaN is never chosen, and with none left but K = 1, K = 1 it is.
  x <- three_blobs()
  scan <- stability_scan(x, k = 1:5, baselines = 10, references = 5, seed = 1,
                         verbose = FALSE)
  for (col in c("gap", "gap_se", "wss_gap", "wss_se")) {
    broken <- scan
    broken[[col]][broken$k == 3L] <- NaN
    again <- broken[seq_len(nrow(broken)), ]
    expect_true(attr(again, "best") %in% c(1L, 2L, 4L, 5L), info = col)
    expect_output(print(again), "K = 3 left out", info = col)
  }
  broken <- scan
  broken$gap_se[broken$k > 1L] <- NaN
  again <- broken[seq_len(nrow(broken)), ]
  expect_identical(attr(again, "best"), 1L)
  expect_identical(attr(again[2:5, ], "best"), NA_integer_)
  expect_output(print(again[2:5, ]), "No K could be scored")
  expect_null(scan_best(again[2:5, ]))
})

test_that("one index selects columns, as for a data frame", {
  x <- three_blobs()
  scan <- stability_scan(x, k = 1:4, baselines = 5, references = 3, seed = 1,
                         verbose = FALSE)
  table <- as.data.frame(scan)
  expect_identical(scan[c("k", "gap")], table[c("k", "gap")])
  expect_identical(scan[2:3], table[2:3])
  expect_identical(scan["gap"], table["gap"])
  expect_identical(scan[c(TRUE, FALSE)], table[c(TRUE, FALSE)])
  expect_identical(scan[, "gap"], table$gap)
  expect_identical(scan[], scan)
  rows <- scan[2:3, ]
  expect_s3_class(rows, "perturbix_scan")
  expect_identical(rows$k, 2:3)
})
