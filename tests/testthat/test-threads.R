# The threads argument: the same result on any number of threads; the
# default and its limits; Ctrl-C in a long call.

test_that("every function gives the same result on 1, 2, 3 and 7 threads", {
  set.seed(7)
  x <- rbind(matrix(rnorm(1200, 0), ncol = 2), matrix(rnorm(1200, 3), ncol = 2))
  labels <- kmeans(x, 4, nstart = 2)$cluster
  d <- dist(x)
  run <- function(threads) {
    average <- cluster_distances(d, labels, threads = threads)
    list(average = average,
         medoid = cluster_distances(d, labels, "medoid", threads = threads),
         stability = point_stability(average, threads = threads),
         scores = lapply(c("permute_by_column", "permute_all",
                           "resample_by_column", "resample_all"),
                         function(s) stability_score(average, labels, seed = 3,
                                                     baselines = 9, scheme = s,
                                                     threads = threads)),
         sorted = sort_stability(point_stability(average), labels,
                                 threads = threads),
         image = stability_image(x[1:5, ], nx = 61, ny = 47,
                                 threads = threads),
         scan = stability_scan(d, k = 2:3, baselines = 4, seed = 1,
                               clustering = function(d, k) cutree(hclust(d), k),
                               verbose = FALSE, threads = threads))
  }
  one <- run(1)
  for (t in c(2, 3, 7)) expect_identical(run(t), one, info = paste(t, "threads"))
  # The entry points behind the functions give the plain entry points' bits.
  n <- attr(d, "Size")
  plain <- double(n * 4)
  entry("_calculateAverageLinkageDistances", plain, as.integer(labels), n, 4L, d)
  expect_identical(plain, to_rows(one$average))
})

test_that("threads is checked and the default follows the option, the variable and the limits", {
  for (bad in list(0, -1, 1.5, NA, "2", c(1, 2), 2000)) {
    expect_error(point_stability(diag(2), threads = bad), "threads must be")
  }
  old <- options(perturbix.threads = NULL)
  on.exit(options(old))
  withr_env <- function(vars, code) {
    saved <- Sys.getenv(names(vars), unset = NA)
    on.exit(for (v in names(vars)) {
      if (is.na(saved[[v]])) Sys.unsetenv(v) else do.call(Sys.setenv, as.list(saved[v]))
    })
    for (v in names(vars)) {
      if (is.na(vars[[v]])) Sys.unsetenv(v) else do.call(Sys.setenv, as.list(vars[v]))
    }
    code
  }
  clear <- c(PERTURBIX_NUM_THREADS = NA, OMP_THREAD_LIMIT = NA,
             "_R_CHECK_LIMIT_CORES_" = NA)
  cores <- parallel::detectCores()
  withr_env(clear, expect_identical(perturbix_threads(),
                                    as.integer(max(1L, cores %/% 2L))))
  withr_env(replace(clear, "PERTURBIX_NUM_THREADS", "5"),
            expect_identical(perturbix_threads(), 5L))
  withr_env(replace(clear, c("PERTURBIX_NUM_THREADS", "OMP_THREAD_LIMIT"),
                    c("5", "3")),
            expect_identical(perturbix_threads(), 3L))
  withr_env(replace(clear, c("PERTURBIX_NUM_THREADS", "_R_CHECK_LIMIT_CORES_"),
                    c("5", "TRUE")),
            expect_identical(perturbix_threads(), 2L))
  options(perturbix.threads = 4)
  withr_env(replace(clear, "PERTURBIX_NUM_THREADS", "6"),
            expect_identical(perturbix_threads(), 4L))
  options(perturbix.threads = "many")
  expect_error(perturbix_threads(), "perturbix.threads")
})

test_that("the thread cap and the scheme names are the library's", {
  rules <- perturbix:::library_rules()
  expect_identical(rules$thread_cap, 1024L)
  expect_identical(rules$schemes, c("resample_all", "resample_by_column",
                                    "permute_all", "permute_by_column"))
  table <- perturbix:::scheme_table
  codes <- 2L * table["permute", ] + table["by_column", ]
  expect_identical(rules$schemes[codes + 1L], colnames(table))
  expect_error(point_stability(diag(2), threads = 1025), "from 1 to 1024, not 1025")
  plan <- function(threads) .Call("_score_plan", 10L, 2L, 3L, TRUE, FALSE,
                                  threads, PACKAGE = "perturbix")
  expect_error(plan(1025L), "_score_plan: argument 6 \\(threads\\) must be at most 1024 threads")
  expect_identical(plan(1024L), c(together = 0, extra_matrices = 2,
                                  peak_bytes = 8 * (9 + 4 + 20 + 2 * 20)))
})

test_that("the threaded entry points check their arguments as the plain ones do", {
  call <- function(name, ...) .Call(name, ..., PACKAGE = "perturbix")
  n <- 4L; k <- 2L
  d <- matrix(c(1, 2, 3, 4, 4, 3, 2, 1), n, k)
  labels <- c(1L, 2L, 1L, 2L)
  pairwise <- as.double(dist(1:4))
  calls <- list(
    list("_stability_matrix_columns_run", list(d, n, k, 1, 2000L, double(2)), 5L,
         "threads"),
    list("_stability_matrix_columns_run", list(d, n, 3L, 1, 1L, double(2)), 1L,
         "distances"),
    list("_calculateScores_run", list(double(2), double(4), double(8), as.double(t(d)),
                                      labels, n, k, 1L, 2L, 1, TRUE, TRUE, 2000L),
         13L, "threads"),
    list("_calculateScores_run", list(double(2), double(4), double(8), as.double(t(d)),
                                      c(1L, 3L, 1L, 2L), n, k, 1L, 2L, 1, TRUE, TRUE, 1L),
         5L, "labels"),
    list("_cluster_distances_run", list(double(8), labels, n, k, pairwise, FALSE, 2000L, double(1)),
         7L, "threads"),
    list("_cluster_distances_run", list(double(8), labels, n, k, pairwise[-1], FALSE, 1L, double(1)),
         5L, "pairwise_distances"),
    list("_sort_stability_matrix_columns_run",
         list(double(8), integer(4), integer(2), as.double(d), labels, n, k, 1L, 2000L,
              double(4), integer(4)),
         9L, "threads"),
    list("_sort_stability_matrix_columns_run",
         list(double(8), integer(3), integer(2), as.double(d), labels, n, k, 1L, 1L,
              double(4), integer(4)),
         2L, "point_order"),
    list("_make_stability_image_run",
         list(double(6), 3L, 2L, 0, 0, 0, 0, c(0, 0, 1, 1), 2L, 1, double(3), double(2),
              0.1, 2000L),
         14L, "threads"),
    list("_make_stability_image_run",
         list(double(6), 3L, 2L, 0, 0, 0, 0, c(0, 0, 1), 2L, 1, double(3), double(2),
              0.1, 1L),
         8L, "centres")
  )
  for (cl in calls) {
    args <- cl[[2]]
    before <- lapply(args, function(a) a + 0)
    expect_error(do.call(call, c(cl[[1]], args)),
                 sprintf("^%s: argument %d \\(%s\\)", cl[[1]], cl[[3]], cl[[4]]),
                 info = paste(cl[[1]], cl[[4]]))
    expect_identical(lapply(args, function(a) a + 0), before, info = paste(cl[[1]], cl[[4]]))
  }
})

test_that("a NA in a dist is found in one native pass and named by position", {
  d <- dist(matrix(1:20, 10))
  d[17] <- NA
  expect_error(cluster_distances(d, rep(1:2, 5)), "first at position 17")
  expect_identical(entry("_first_na", c(1, 2, NaN)), 3)
  expect_identical(entry("_first_na", c(1L, NA)), 2)
  expect_identical(entry("_first_na", double(0)), 0)
  expect_error(entry("_first_na", "a"), "_first_na: argument 1 \\(x\\)")
})

test_that("the medoid pass reports a NA it read, wherever it lies, on any thread count", {
  n <- 40L
  labels <- rep(1:2, length.out = n)
  clean <- dist(matrix(seq_len(2 * n) %% 7, n))
  # Pairs (1, 2), (1, 4) and (39, 40) lie across the two clusters: no
  # medoid sum uses them; (1, 3) lies within one.
  for (at in c(1L, 2L, 3L, length(clean))) {
    d <- clean
    d[at] <- NA
    for (threads in c(1L, 4L)) {
      expect_error(cluster_distances(d, labels, "medoid", threads = threads),
                   sprintf("first at position %d", at), info = paste(at, threads))
      seen <- double(1)
      entry("_cluster_distances_run", double(2 * n), labels, n, 2L, d, TRUE,
            threads, seen)
      expect_identical(seen, 1, info = paste(at, threads))
    }
  }
  seen <- c(7)
  entry("_cluster_distances_run", double(2 * n), labels, n, 2L, clean, TRUE, 4L, seen)
  expect_identical(seen, 0)
  seen <- c(7)
  entry("_cluster_distances_run", double(2 * n), labels, n, 2L, clean, FALSE, 4L, seen)
  expect_identical(seen, 0)
})

test_that("the stability output of a score is a plain double vector of its size", {
  entry <- function(...) .Call(..., PACKAGE = "perturbix")
  for (count in c(0, 3, 2^19 + 5)) {
    v <- entry("_large_page_doubles", count)
    expect_true(is.double(v) && is.null(attributes(v)) && length(v) == count)
  }
  for (bad in list(-1, 2.5, NA_real_, Inf, 3L, "a")) {
    expect_error(entry("_large_page_doubles", bad),
                 "^_large_page_doubles: argument 1 \\(count\\)")
  }
})

# Starts a child R that prepares `setup`, writes a file when it starts the
# long `call`, is sent SIGINT half a second later, and reports how long the
# interrupt took to arrive, then whether `check` holds in the same session.
interrupt_child <- function(setup, call, check) {
  skip_on_os("windows")
  dir <- tempfile("interrupt")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  script <- file.path(dir, "child.R")
  started <- file.path(dir, "started")
  report <- file.path(dir, "report")
  writeLines(c(
    sprintf(".libPaths(c(%s, .libPaths()))", deparse(.libPaths()[1])),
    "library(perturbix)",
    setup,
    sprintf("file.create(%s)", deparse(started)),
    "t0 <- proc.time()[[3]]",
    sprintf("got <- tryCatch({ %s; 'finished' }, interrupt = function(e) 'interrupt')", call),
    "took <- proc.time()[[3]] - t0",
    sprintf("writeLines(c(got, format(took), isTRUE(%s)), %s)", check,
            deparse(report))
  ), script)
  pid_file <- file.path(dir, "pid")
  system(sprintf("%s --vanilla %s >/dev/null 2>&1 & echo $! > %s",
                 shQuote(file.path(R.home("bin"), "Rscript")), shQuote(script),
                 shQuote(pid_file)))
  pid <- as.integer(readLines(pid_file))
  waited <- 0
  while (!file.exists(started) && waited < 120) {
    Sys.sleep(0.05)
    waited <- waited + 0.05
  }
  expect_true(file.exists(started))
  Sys.sleep(0.5)
  tools::pskill(pid, tools::SIGINT)
  waited <- 0
  while (!file.exists(report) && waited < 60) {
    Sys.sleep(0.05)
    waited <- waited + 0.05
  }
  if (!file.exists(report)) tools::pskill(pid, tools::SIGKILL)
  Sys.sleep(0.1)
  readLines(report)
}

test_that("Ctrl-C stops a long score and a long distance build, and the session goes on", {
  setup <- c(
    "set.seed(1)",
    "n <- 2e5; k <- 8",
    "d <- matrix(runif(n * k), n, k); labels <- sample.int(k, n, TRUE)",
    "small <- matrix(runif(300), 100, 3); sl <- rep_len(1:3, 100)",
    "ref <- stability_score(small, sl, seed = 1, baselines = 5)",
    "d0 <- d + 0; l0 <- labels + 0L")
  check <- paste("identical(stability_score(small, sl, seed = 1, baselines = 5),",
                 "ref) && identical(d, d0) && identical(labels, l0)")
  for (threads in c(1, 3)) {
    got <- interrupt_child(
      setup, sprintf("stability_score(d, labels, baselines = 5000, threads = %d)",
                     threads), check)
    expect_identical(got[1], "interrupt", info = paste(threads, "threads"))
    # The long call takes minutes; a generous bound on the time it took.
    expect_lt(as.numeric(got[2]), 30)
    expect_identical(got[3], "TRUE")
  }

  setup <- c(
    "set.seed(1)", "n <- 6000",
    "dd <- structure(runif(n * (n - 1) / 2), Size = n, class = 'dist')",
    "labels <- sample.int(5, n, TRUE)",
    "ref <- cluster_distances(dist(matrix(1:20, 10)), rep(1:2, 5))")
  got <- interrupt_child(
    setup, "for (i in 1:1e4) cluster_distances(dd, labels, 'medoid', threads = 2)",
    "identical(cluster_distances(dist(matrix(1:20, 10)), rep(1:2, 5)), ref)")
  expect_identical(got[1], "interrupt")
  expect_lt(as.numeric(got[2]), 30)
  expect_identical(got[3], "TRUE")
})
