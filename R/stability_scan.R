#' Choose the number of clusters by stability
#'
#' The workflow the package is for: for each number of clusters K, cluster
#' the data, build every point's distance to every cluster, and score the
#' clustering against shuffled baselines (\code{\link{stability_score}}).
#' The K with the highest mean baseline score is the one whose points sit
#' most firmly in their clusters, compared with shuffled copies of the same
#' distances.
#'
#' By default each K is clustered with \code{\link[stats]{kmeans}} (10
#' starts unless \code{...} says otherwise) and the distances are those from
#' each point to the k-means centres.  \code{clustering} may instead be a
#' function called as \code{clustering(x, k, ...)} that returns the labels,
#' or a fit holding them in \code{$cluster} (as \code{kmeans} does) or
#' \code{$clustering} (as \code{cluster::pam} does); a fit with a
#' \code{$centers} matrix over the columns of \code{x} is scored on the
#' distances to its centres, any other on \code{\link{cluster_distances}}
#' of \code{dist(x)} by \code{method}.  \code{clustering} may also be a
#' list of label vectors, one clustering each, whose K are then their
#' numbers of clusters.
#'
#' Seeds: one seed per K is derived up front from \code{seed} (drawn from
#' R's random number generator when \code{NULL}) and from K alone.  Each K
#' is clustered under \code{set.seed()} of its seed, with the session's
#' \code{\link{RNGkind}}, and scored with the same seed, so a K's row does
#' not depend on the other K values scanned, on their order, or on the
#' process it runs in; the seeds are in the \code{seed} column, and the
#' session's own random number stream is left as it was after the one draw
#' of \code{seed = NULL}.
#'
#' Parallel runs: \code{parallel} takes a cluster from
#' \code{\link[parallel]{makeCluster}}, local or remote, whose workers have
#' this package installed (a worker first looks in the library this session
#' loaded it from).  The K values are spread over the workers, and the
#' results are identical to a serial run.  Each task carries the data, so a
#' user's \code{clustering} function must not rely on objects of this
#' session's global environment.
#'
#' @param x The data: a numeric matrix or data frame, points as rows; or a
#'   \code{dist} object, when \code{clustering} is a function that takes it
#'   or a list of labels.
#' @param k The numbers of clusters to try, whole numbers from 1 to the
#'   number of points.
#' @inheritParams stability_score
#' @param seed \code{NULL}, or a whole number from which the seed of every K
#'   is derived.
#' @param clustering \code{NULL} for k-means, a clustering function, or a
#'   list of label vectors; see Details.
#' @param method The point-cluster distances of a clustering without
#'   centres: \code{"average"} or \code{"medoid"}, as in
#'   \code{\link{cluster_distances}}.
#' @param verbose Whether to show a progress bar (\code{\link[utils]{txtProgressBar}})
#'   while several K are scanned.
#' @param parallel \code{NULL} (serial), or a cluster from
#'   \code{\link[parallel]{makeCluster}}.
#' @param threads Threads for each K's distances and scoring (see
#'   \code{\link{perturbix_threads}}).
#' @param ... Further arguments to \code{kmeans} or to \code{clustering}.
#' @return An object of class \code{perturbix_scan}, a data frame with one
#'   row per K: \code{k}, \code{score} (the mean baseline score),
#'   \code{score_sd} (the standard deviation of the baseline scores),
#'   \code{own_stability}, \code{min_size} (the smallest cluster) and
#'   \code{seed}.  Its attributes hold the details: \code{"best"} (the K of
#'   the highest score), \code{"scores"} (the \code{perturbix_score} object
#'   of every K) and \code{"centres"} (the centres of every K clustered with
#'   centres, else \code{NULL}), both named by K.  \code{print} names the
#'   best K, \code{plot} draws the score against K.
#' @examples
#' x <- scale(faithful)
#' scan <- stability_scan(x, k = 2:4, baselines = 20, seed = 1)
#' scan
#' plot(scan)
#' best <- attr(scan, "scores")[[as.character(attr(scan, "best"))]]
#' plot(best)
#'
#' # Hierarchical clustering, scored on average-linkage distances
#' hc <- function(d, k) cutree(hclust(d, "average"), k)
#' stability_scan(dist(x), k = 2:4, clustering = hc, baselines = 20, seed = 1)
#'
#' # Medoids with the cluster package, when it is installed
#' if (requireNamespace("cluster", quietly = TRUE)) {
#'   stability_scan(x, k = 2:3, clustering = cluster::pam, method = "medoid",
#'                  baselines = 20, seed = 1)
#' }
#' @export
stability_scan <- function(x, k = 2:8, beta = 1, baselines = 100, seed = NULL,
                           clustering = NULL, method = c("average", "medoid"),
                           scheme = shuffle_schemes,
                           verbose = interactive(), parallel = NULL,
                           threads = perturbix_threads(), ...) {
  if (inherits(x, "dist")) {
    dd <- as_dist_input(x, "x")
    data <- NULL
    n <- dist_size(dd)
  } else {
    data <- as_data_matrix(x, "x")
    dd <- NULL
    n <- nrow(data)
  }
  if (n < 2L) stop("x must hold at least two points", call. = FALSE)

  labels <- NULL
  if (is.null(clustering)) {
    if (is.null(data)) {
      stop(paste0("k-means needs the data, not a \"dist\" object: pass the data ",
                  "matrix, or a clustering function that takes the \"dist\", ",
                  "such as function(d, k) cutree(hclust(d), k)"), call. = FALSE)
    }
    how <- "k-means"
  } else if (is.function(clustering)) {
    how <- "the given clustering function"
  } else if (is.list(clustering) && !is.data.frame(clustering) &&
             length(clustering) > 0L) {
    if (!missing(k)) {
      stop(paste0("give k or a list of labels, not both: with a list, each ",
                  "clustering's K is its number of clusters"), call. = FALSE)
    }
    labels <- lapply(seq_along(clustering), function(i)
      as_clusters(clustering[[i]], n, arg = sprintf("clustering[[%d]]", i),
                  where = "x"))
    k <- vapply(labels, function(cl) cl$k, integer(1))
    labels <- lapply(labels, function(cl)
      factor(cl$names[cl$codes], levels = cl$names))
    how <- "the given labels"
  } else {
    stop(paste0("clustering must be NULL (k-means), a clustering function, ",
                "or a non-empty list of label vectors"), call. = FALSE)
  }
  if (is.null(labels)) k <- as_ks(k, n)

  beta <- as_number(beta, "beta", finite = FALSE)
  baselines <- as_count(baselines, "baselines")
  scheme <- match.arg(scheme)
  method <- match.arg(method)
  if (!(isTRUE(verbose) || isFALSE(verbose))) {
    stop("verbose must be TRUE or FALSE", call. = FALSE)
  }
  if (!is.null(parallel) && !inherits(parallel, "cluster")) {
    stop(paste0("parallel must be NULL or a cluster made with ",
                "parallel::makeCluster()"), call. = FALSE)
  }

  base <- as_seed(seed)
  seeds <- vapply(k, function(kk) seed_for_k(base, kk), integer(1))
  if (is.null(dd) && !is.null(data) && !is.null(labels) && is.null(parallel)) {
    dd <- stats::dist(data)
  }
  common <- list(data = data, dd = dd, clustering = clustering,
                 args = list(...), kind = RNGkind(), beta = beta,
                 baselines = baselines, scheme = scheme, method = method,
                 threads = as_threads(threads))
  tasks <- lapply(seq_along(k), function(i)
    c(common, list(k = k[[i]], seed = seeds[[i]], labels = labels[[i]])))

  results <- run_tasks(tasks, parallel, verbose && length(tasks) > 1L)

  table <- do.call(rbind, lapply(results, `[[`, "row"))
  keys <- make.unique(if (!is.null(names(clustering)) && is.list(clustering) &&
                          !is.function(clustering) && all(nzchar(names(clustering))))
                        names(clustering) else as.character(k))
  scores <- stats::setNames(lapply(results, `[[`, "score"), keys)
  centres <- stats::setNames(lapply(results, `[[`, "centres"), keys)
  structure(table, class = c("perturbix_scan", "data.frame"),
            best = best_k(table), scores = scores, centres = centres,
            clustering = how, n = n)
}

as_ks <- function(k, n) {
  ok <- is.numeric(k) && length(k) > 0L && !anyNA(k) && all(is.finite(k)) &&
    all(k == round(k)) && all(k >= 1 & k <= n)
  if (!ok) {
    stop(sprintf("k must hold whole numbers from 1 to the number of points (%d)",
                 n), call. = FALSE)
  }
  if (anyDuplicated(k)) {
    stop(sprintf("k must not repeat a value; %d appears twice",
                 k[anyDuplicated(k)]), call. = FALSE)
  }
  as.integer(k)
}

# The seed of one K: a fixed mixing of the scan's seed and K (congruential
# steps modulo the largest prime below 2^32, every product exact in double
# arithmetic), mapped onto the integers other than NA.
seed_for_k <- function(base, k) {
  m <- 4294967291
  step <- function(v) (v * 69069 + 1) %% m
  v <- (step(base %% m) + k %% m) %% m
  v <- step(step(step(v)))
  as.integer(v - 2147483647)
}

best_k <- function(table) {
  if (!nrow(table) || all(is.na(table$score))) return(NA_integer_)
  table$k[which.max(table$score)]
}

# Runs the tasks here or on the workers of a cluster, in task order.
run_tasks <- function(tasks, cl, progress) {
  m <- length(tasks)
  pb <- NULL
  if (progress) {
    pb <- utils::txtProgressBar(min = 0, max = m, style = 3)
    on.exit(close(pb))
  }
  results <- vector("list", m)
  if (is.null(cl)) {
    for (i in seq_len(m)) {
      results[[i]] <- scan_one(tasks[[i]])
      if (!is.null(pb)) utils::setTxtProgressBar(pb, i)
    }
    return(results)
  }
  prepare_workers(cl)
  if (is.null(pb)) return(parallel::parLapplyLB(cl, tasks, scan_one))
  # In rounds of one task per worker, so that the bar moves.
  for (start in seq(1L, m, by = length(cl))) {
    idx <- start:min(m, start + length(cl) - 1L)
    results[idx] <- parallel::clusterApply(cl, tasks[idx], scan_one)
    utils::setTxtProgressBar(pb, max(idx))
  }
  results
}

# Loads this package on every worker, from the library this session loaded
# it from when the worker sees that directory, and checks the versions.
prepare_workers <- function(cl) {
  lib <- dirname(getNamespaceInfo("perturbix", "path"))
  load <- function(lib) {
    paths <- c(lib[dir.exists(lib)], .libPaths())
    if (!suppressWarnings(requireNamespace("perturbix", lib.loc = paths,
                                           quietly = TRUE))) {
      return(NA_character_)
    }
    as.character(getNamespaceVersion("perturbix"))
  }
  environment(load) <- globalenv()
  versions <- unlist(parallel::clusterCall(cl, load, lib))
  here <- as.character(getNamespaceVersion("perturbix"))
  if (anyNA(versions)) {
    stop(sprintf(paste0("perturbix cannot be loaded on %d of the %d workers; ",
                        "install it there, or point the workers to its library ",
                        "with parallel::clusterCall(cl, .libPaths, \"%s\")"),
                 sum(is.na(versions)), length(versions), lib), call. = FALSE)
  }
  if (any(versions != here)) {
    stop(sprintf("the workers run perturbix %s but this session runs %s",
                 paste(unique(versions[versions != here]), collapse = ", "),
                 here), call. = FALSE)
  }
  invisible(NULL)
}

# One K: cluster (unless the labels are given), build the point-cluster
# distances, score. A pure function of the task, wherever it runs.
scan_one <- function(task) {
  centres <- NULL
  labels <- task$labels
  if (is.null(labels)) {
    input <- if (is.null(task$data)) task$dd else task$data
    fit <- with_r_seed(task$seed, task$kind, {
      if (is.null(task$clustering)) {
        args <- utils::modifyList(list(nstart = 10L), task$args)
        do.call(stats::kmeans, c(list(input, centers = task$k), args))
      } else {
        do.call(task$clustering, c(list(input, task$k), task$args))
      }
    })
    labels <- fit_labels(fit)
    centres <- fit_centres(fit, task$data)
  }
  if (!is.null(centres)) {
    d <- centre_distances(task$data, centres)
  } else {
    dd <- task$dd
    if (is.null(dd)) dd <- stats::dist(task$data)
    d <- cluster_distances(dd, labels, task$method, threads = task$threads)
  }
  if (is.null(task$labels) && ncol(d) != task$k) {
    warning(sprintf("the clustering for k = %d has %d clusters", task$k,
                    ncol(d)), call. = FALSE)
  }
  score <- stability_score(d, labels, beta = task$beta,
                           baselines = task$baselines, seed = task$seed,
                           scheme = task$scheme, threads = task$threads)
  sizes <- as.integer(score$sizes)
  row <- data.frame(k = task$k, score = score$score,
                    score_sd = if (task$baselines > 1L)
                      stats::sd(score$baseline_scores) else NA_real_,
                    own_stability = score$own_stability,
                    min_size = min(sizes), seed = task$seed)
  list(row = row, score = score, centres = centres)
}

# Evaluates `expr` with R's random number generator set to `kind` and
# seeded with `seed`, and puts the caller's generator back afterwards.
with_r_seed <- function(seed, kind, expr) {
  env <- globalenv()
  had <- exists(".Random.seed", envir = env, inherits = FALSE)
  old <- if (had) get(".Random.seed", envir = env, inherits = FALSE)
  old_kind <- RNGkind()
  on.exit({
    suppressWarnings(RNGkind(old_kind[1], old_kind[2], old_kind[3]))
    if (had) {
      assign(".Random.seed", old, envir = env)
    } else if (exists(".Random.seed", envir = env, inherits = FALSE)) {
      rm(".Random.seed", envir = env)
    }
  })
  suppressWarnings(RNGkind(kind[1], kind[2], kind[3]))
  set.seed(seed)
  expr
}

#' Print and summarise a stability scan
#'
#' \code{print} shows the table of a \code{\link{stability_scan}} and names
#' the best K; \code{summary} adds the summary of the best K's
#' \code{perturbix_score}.
#'
#' @param x,object A result of \code{stability_scan()}, or its summary.
#' @param digits The number of significant digits to print.
#' @param ... Ignored.
#' @return \code{x} (invisibly) for \code{print}; for \code{summary}, a
#'   list with the best K, the table and the best K's score summary.
#' @examples
#' scan <- stability_scan(scale(faithful), k = 2:3, baselines = 10, seed = 1)
#' summary(scan)
#' @name perturbix_scan-methods
#' @export
print.perturbix_scan <- function(x, digits = 4, ...) {
  n <- attr(x, "n")
  how <- attr(x, "clustering")
  if (!is.null(n) && !is.null(how)) {
    cat(sprintf("Stability scan of %d points clustered by %s\n", n, how))
  } else {
    cat("Stability scan\n")
  }
  table <- x
  attributes(table) <- attributes(x)[c("names", "row.names")]
  class(table) <- "data.frame"
  print(table, digits = digits, row.names = FALSE)
  best <- best_k(x)
  if (!is.na(best)) {
    cat(sprintf("\nBest K by mean baseline score: %d\n", best))
  }
  invisible(x)
}

#' @rdname perturbix_scan-methods
#' @export
summary.perturbix_scan <- function(object, ...) {
  best <- best_k(object)
  scores <- attr(object, "scores")
  row <- if (is.na(best)) NA_integer_ else which.max(object$score)
  structure(list(
    best = best,
    table = object,
    best_score = if (!is.null(scores) && !is.na(row)) summary(scores[[row]])
  ), class = "summary.perturbix_scan")
}

#' @rdname perturbix_scan-methods
#' @export
print.summary.perturbix_scan <- function(x, digits = 4, ...) {
  print(x$table, digits = digits)
  if (!is.null(x$best_score)) {
    cat(sprintf("\nAt the best K (%d):\n", x$best))
    print(x$best_score, digits = digits)
  }
  invisible(x)
}
