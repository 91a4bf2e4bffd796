# Every refusal of an exported function is a classed condition that names
# the call the user made: directly, through do.call() (by name or with the
# function itself) and through lapply().

caught <- function(expr) {
  tryCatch(expr, error = function(e) e, warning = function(w) w,
           message = function(m) m)
}

condition_cases <- function() {
  set.seed(2)
  x <- matrix(rnorm(40), 20)
  d <- dist(x)
  labels <- rep(1:2, 10)
  m <- as.matrix(d)[, 1:2]
  score <- stability_score(m, labels, baselines = 2, seed = 1)
  list(
    list("stability_score", list(m, labels, scheme = "x"), "argument"),
    list("stability_score", list(m, labels[-1]), "labels"),
    list("stability_score", list(-m, labels), "data"),
    list("stability_score", list(m, labels, baselines = 2^31 - 1), "memory"),
    list("stability_score", list(d, labels, method = "x"), "argument"),
    list("stability_score", list(d, c(labels[-1], NA)), "labels"),
    list("stability_score", list(kmeans(x, 2), x, beta = NA), "argument"),
    list("stability_score", list(kmeans(x, 2), x[-1, ]), "fit"),
    list("stability_score", list(kmeans(x, 2), x, baselines = 2^31 - 1), "memory"),
    list("stability_score", list(d, labels, baselines = 2^31 - 1), "memory"),
    list("stability_score", list(m, labels, parallel = "x"), "parallel"),
    list("stability_score", list(m, labels, bogus = 1), "argument"),
    list("cluster_distances", list(d, labels[-1]), "labels"),
    list("cluster_distances", list(as.matrix(d), labels), "argument"),
    list("point_stability", list(m, beta = "a"), "argument"),
    list("point_stability", list(m, threads = 0), "argument"),
    list("centre_distances", list(x, x[1:2, 1, drop = FALSE]), "argument"),
    list("sort_stability", list(m, labels, order = "x"), "argument"),
    list("sort_stability", list(m, labels[-1]), "labels"),
    list("stability_image", list(x[1:2, ], margin = -1), "argument"),
    list("silhouette_widths", list(labels[-1], d), "labels"),
    list("stability_scan", list(x, k = 0), "argument"),
    list("stability_scan", list(x, k = 1:2, nstrat = 3), "argument"),
    list("scan_best", list(data.frame(k = 1)), "argument")
  )
}

test_that("errors are classed and name the user's call however it is made", {
  for (case in condition_cases()) {
    name <- case[[1]]
    f <- getExportedValue("perturbix", name)
    args <- case[[2]]
    classes <- c(paste0("perturbix_error_", case[[3]]), "perturbix_error", "error")
    info <- sprintf("%s(%s)", name, case[[3]])

    direct <- caught(do.call(name, args))
    expect_s3_class(direct, classes, exact = FALSE)
    expect_true(inherits(direct, classes[1]), info = info)
    expect_identical(conditionCall(direct)[[1]], as.name(name), info = info)

    # The function itself, as do.call() and lapply() receive it.
    passed <- caught(do.call(f, args))
    expect_true(inherits(passed, classes[1]), info = info)
    expect_identical(conditionCall(passed)[[1]], f, info = info)

    mapped <- caught(do.call(lapply, c(list(args[1], f), args[-1])))
    expect_true(inherits(mapped, classes[1]), info = info)
    expect_identical(conditionCall(mapped)[[1]], as.name("FUN"), info = info)
  }
})

test_that("a labels error of the distances names cluster_distances, not another function", {
  d <- dist(matrix(1:6, 3))
  e <- caught(point_stability(cluster_distances(d, 1:2)))
  expect_s3_class(e, "perturbix_error_labels")
  expect_identical(conditionCall(e), quote(cluster_distances(d, 1:2)))
  e <- caught(perturbix::cluster_distances(d, 1:2))
  expect_identical(deparse(conditionCall(e)[[1]]), "perturbix::cluster_distances")
})

test_that("a dispatched method names the generic's call, a direct one its own", {
  m <- matrix(c(1, 2, 2, 1), 2)
  e <- caught(stability_score(m, 1:2, beta = NA))
  expect_identical(conditionCall(e), quote(stability_score(m, 1:2, beta = NA)))
  e <- caught(perturbix:::stability_score.default(m, 1:2, beta = NA))
  expect_identical(conditionCall(e)[[1]], quote(perturbix:::stability_score.default))
  # The methods of other generics too.
  s <- stability_score(m, 1:2, baselines = 2, seed = 1)
  e <- caught(as.data.frame(s, noise = NA))
  expect_s3_class(e, "perturbix_error_argument")
  expect_identical(conditionCall(e), quote(as.data.frame(s, noise = NA)))
  e <- caught(plot(s, which = "x"))
  expect_identical(conditionCall(e), quote(plot(s, which = "x")))
})

test_that("the scan's tasks name the scan's call on what they refuse", {
  x <- matrix(rnorm(40), 20)
  bad <- function(x, k) "not labels"
  e <- caught(stability_scan(x, k = 1:2, clustering = bad, baselines = 2,
                             references = 0, seed = 1, threads = 1))
  expect_s3_class(e, "perturbix_error_labels")
  expect_identical(conditionCall(e)[[1]], as.name("stability_scan"))
  failing <- function(x, k) stop("no")
  e <- caught(stability_scan(x, k = 1:2, clustering = failing, baselines = 2,
                             references = 0, seed = 1, threads = 1))
  expect_s3_class(e, "perturbix_error_clustering")
  expect_match(conditionMessage(e), "the clustering function failed at k = 2: no")
  expect_identical(conditionCall(e)[[1]], as.name("stability_scan"))
})

test_that("warnings and messages are classed and name the call", {
  d <- rbind(c(1, 2), c(Inf, Inf))
  w <- caught(point_stability(d))
  expect_s3_class(w, c("perturbix_warning_nan", "perturbix_warning", "warning"))
  expect_identical(conditionCall(w), quote(point_stability(d)))
  m <- matrix(c(1, 2, 2, 1, 1, 3), 2)
  w <- caught(stability_score(m, 1:2, baselines = 2, seed = 1))
  expect_s3_class(w, "perturbix_warning_empty")
  dd <- dist(1:4)
  f <- factor(c(1, 1, 2, 2), levels = 1:3)
  msg <- caught(cluster_distances(dd, f))
  expect_s3_class(msg, c("perturbix_message_dropped", "perturbix_message", "message"))
  expect_identical(conditionCall(msg), quote(cluster_distances(dd, f)))
  expect_match(conditionMessage(msg), "^cluster_distances: dropped the unused level '3'")
  # Under do.call() with the function itself the call names no function,
  # and the message goes without the prefix.
  msg <- caught(do.call(cluster_distances, list(dd, f)))
  expect_match(conditionMessage(msg), "^dropped the unused level '3'")
})
