# The tasks of a stability scan: one per K on the data, one per reference
# set. Each task is a plain list that holds everything it needs, so that it
# runs the same here, on a parallel cluster's worker or under any future
# plan; its seeds are fixed before any task runs.

# The seed of one K: a fixed mixing of the scan's seed and K (congruential
# steps modulo the largest prime below 2^32, every product exact in double
# arithmetic), mapped onto the integers other than NA. A reference set r
# mixes in -r the same way (see reference_tasks()).
seed_for_k <- function(base, k) {
  m <- 4294967291
  step <- function(v) (v * 69069 + 1) %% m
  v <- (step(base %% m) + k %% m) %% m
  v <- step(step(step(v)))
  as.integer(v - 2147483647)
}

data_tasks <- function(input, fits, k, base, settings) {
  lapply(seq_along(k), function(i) {
    kk <- k[[i]]
    task <- c(settings, list(type = "data", data = input$data, dd = fits$dd,
                             k = kk, seed = seed_for_k(base, kk),
                             distinct = fits$distinct))
    if (!is.null(fits$given)) {
      task$labels <- fits$given[[i]]
      task$noise <- fits$noise[[i]]
    }
    if (fits$tree) {
      task$tree <- fits$first$fit
      task$warnings <- fits$first$warnings
    } else if (!is.null(fits$first) && fits$first$k == kk) {
      task$fit <- fits$first$fit
      task$warnings <- fits$first$warnings
    }
    task
  })
}

# One task per reference set r in `sets` (1..references at first, further
# sets when the choice is close): drawn under seed_for_k(s_0, -r), with s_0
# the seed of K = 0, and clustered at K under seed_for_k(s_K, -r). So set r
# is the same set whether it is drawn first or later, here or on a worker.
reference_tasks <- function(data, k, base, reference, sets, tree, settings) {
  lapply(sets, function(r) {
    c(settings, list(type = "reference", data = data, k = k, r = r,
                     reference = reference, stability = TRUE, tree = tree,
                     draw_seed = seed_for_k(seed_for_k(base, 0L), -r),
                     seeds = vapply(k, function(kk)
                       seed_for_k(seed_for_k(base, kk), -r), integer(1))))
  })
}

# Runs the tasks here, on the workers of a cluster, or over the future plan,
# and returns their results in task order.
run_tasks <- function(tasks, backend, progress) {
  if (progress && requireNamespace("progressr", quietly = TRUE)) {
    return(progressr::with_progress({
      step <- progressr::progressor(steps = length(tasks))
      # Each call says how many tasks are done so far, and the bar moves by
      # the new ones; NA (from a future's worker) is one more.
      done <- 0L
      run_tasks_on(tasks, backend, function(i) {
        if (is.na(i)) return(step())
        if (i > done) step(amount = i - done)
        done <<- i
      })
    }))
  }
  tick <- NULL
  if (progress) {
    pb <- utils::txtProgressBar(min = 0, max = length(tasks), style = 3)
    on.exit(close(pb))
    tick <- function(i) utils::setTxtProgressBar(pb, i)
  }
  run_tasks_on(tasks, backend, tick)
}

run_tasks_on <- function(tasks, backend, tick) {
  m <- length(tasks)
  if (inherits(backend, "perturbix_forks")) {
    return(run_forked(tasks, backend$processes, tick))
  }
  if (is.null(backend)) {
    results <- vector("list", m)
    for (i in seq_len(m)) {
      results[[i]] <- run_task(tasks[[i]])
      if (!is.null(tick)) tick(i)
    }
    return(results)
  }
  if (identical(backend, "future")) {
    f <- run_task
    if (!is.null(tick) && requireNamespace("progressr", quietly = TRUE)) {
      # progressr relays the condition from wherever the future runs; the
      # text bar cannot, and moves once at the end.
      f <- function(task, step) {
        out <- run_task(task)
        step(NA_integer_)
        out
      }
      return(future.apply::future_lapply(tasks, f, step = tick,
                                         future.seed = NULL))
    }
    results <- future.apply::future_lapply(tasks, f, future.seed = NULL)
    if (!is.null(tick)) tick(m)
    return(results)
  }
  on_cluster({
    prepare_workers(backend)
    if (is.null(tick)) return(parallel::parLapplyLB(backend, tasks, run_task))
    # In rounds of one task per worker, so that the bar moves.
    results <- vector("list", m)
    for (start in seq(1L, m, by = length(backend))) {
      idx <- start:min(m, start + length(backend) - 1L)
      results[idx] <- parallel::clusterApply(backend, tasks[idx], run_task)
      tick(max(idx))
    }
    results
  })
}

# Runs `expr` on a parallel cluster, turning the bare errors of a lost
# connection to a worker (a node that stopped, crashed or was killed) into
# one that says so and what to do. Errors of the tasks themselves pass as
# they are.
on_cluster <- function(expr) {
  tryCatch(expr, error = function(e) {
    said <- conditionMessage(e)
    if (!grepl("(reading from|writing to) connection|invalid connection", said)) {
      stop(e)
    }
    stop(sprintf(paste0("stability_scan: the parallel cluster lost a worker ",
                        "(%s): a node has stopped or cannot be reached; make ",
                        "a new cluster with parallel::makeCluster(), or run ",
                        "with parallel = NULL"), sub("[.]$", "", said)),
         call. = FALSE)
  })
}

# The scan's own way to use the machine when no backend is given: the tasks
# `threads` at a time in forked processes, each task on one thread, where R
# can fork safely (not on Windows; not in RStudio or R.app, whose sessions
# forked processes can upset, as the future package also judges). NULL
# (serial, each task on `threads` threads) otherwise.
can_fork <- function() {
  .Platform$OS.type == "unix" && !identical(Sys.getenv("RSTUDIO"), "1") &&
    !identical(.Platform$GUI, "AQUA")
}

fork_backend <- function(threads, n_tasks) {
  if (threads < 2L || n_tasks < 2L || !can_fork()) return(NULL)
  structure(list(processes = as.integer(min(threads, n_tasks))),
            class = "perturbix_forks")
}

# The tasks in forked processes, in rounds of one task per process when a
# bar moves. Each task is seeded on its own, so the results are the serial
# ones; its warnings come back with it and are given again here, in task
# order, and an error is raised again as it was.
run_forked <- function(tasks, processes, tick) {
  one <- function(task) {
    task$threads <- 1L
    said <- list()
    tryCatch({
      out <- withCallingHandlers(run_task(task), warning = function(w) {
        said[[length(said) + 1L]] <<- w
        invokeRestart("muffleWarning")
      })
      list(out = out, warnings = said)
    }, error = function(e) list(error = e, warnings = said))
  }
  some <- function(idx) {
    parallel::mclapply(tasks[idx], one, mc.cores = processes,
                       mc.preschedule = FALSE, mc.set.seed = FALSE)
  }
  m <- length(tasks)
  done <- if (is.null(tick)) some(seq_len(m)) else {
    done <- vector("list", m)
    for (start in seq(1L, m, by = processes)) {
      idx <- start:min(m, start + processes - 1L)
      done[idx] <- some(idx)
      tick(max(idx))
    }
    done
  }
  lapply(done, function(r) {
    if (inherits(r, "try-error")) stop(as.character(r), call. = FALSE)
    if (is.null(r)) {
      stop("a forked task of the scan ended without a result", call. = FALSE)
    }
    for (w in r$warnings) warning(w)
    if (!is.null(r$error)) stop(r$error)
    r$out
  })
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

run_task <- function(task) {
  switch(task$type,
         reference = run_reference(task),
         restart = run_restart(task),
         baselines = run_baseline_range(task),
         run_data(task))
}

# Calls the clustering (k-means by default) under set.seed(seed) and
# gathers its warnings instead of letting them through one by one.
# For k-means, `distinct` says whether the rows of `input` are distinct
# (rows_distinct(), once per data set), so that scan_kmeans() may spare
# kmeans() its search for repeated rows.
call_clustering <- function(f, input, k, args, seed, kind, distinct = FALSE) {
  warnings <- character()
  fit <- withCallingHandlers(
    with_r_seed(seed, kind, {
      if (is.null(f)) {
        args <- utils::modifyList(list(nstart = 10L, iter.max = 100L), args)
        scan_kmeans(input, k, args, distinct)
      } else {
        # Called from the function's own environment, so that a function
        # that evaluates a call in its caller's frame (mclust::Mclust) finds
        # its package's functions without the package being attached.
        do.call(f, c(list(input, k), args), envir = environment(f) %||% globalenv())
      }
    }),
    warning = function(w) {
      warnings <<- c(warnings, conditionMessage(w))
      invokeRestart("muffleWarning")
    },
    error = function(e) {
      who <- if (is.null(f)) "kmeans()" else "the clustering function"
      said <- sub("[.]$", "", conditionMessage(e))
      stop(sprintf("stability_scan: %s failed at k = %d: %s%s", who, k, said,
                   if (is.null(f)) kmeans_hint(said, input, k) else ""),
           call. = FALSE)
    })
  list(fit = fit, warnings = unique(warnings))
}

# What to do about an error of kmeans(), where its message alone does not
# say: too many clusters for the points there are, or an empty cluster.
kmeans_hint <- function(said, x, k) {
  if (grepl("more cluster centers than|must lie between", said)) {
    return(sprintf(paste0("; k-means needs fewer clusters than the %d distinct ",
                          "points of these data, so lower the largest k"),
                   nrow(unique(x))))
  }
  if (grepl("empty cluster", said)) {
    return(paste0("; the Hartigan-Wong algorithm stops where a cluster ends ",
                  "empty, as repeated points can make it: try ",
                  "algorithm = \"Lloyd\" or a smaller k"))
  }
  ""
}

# The labels, the centres (or NULL) and the fit of one K. K = 1 needs no
# clustering: every point is in the one cluster, around the mean. `input`
# is what the clustering is called on: the data in the user's units for a
# clustering function, the scan's data (task$data, divided by 2^task$scale)
# for k-means; the centres come back in the scan's units.
labels_at <- function(task, input, k, seed) {
  if (!is.null(task$labels)) {
    return(list(labels = task$labels, centres = NULL, fit = task$labels,
                warnings = character()))
  }
  if (k == 1L) {
    centres <- if (!is.null(task$data)) {
      matrix(colMeans(task$data), 1L, dimnames = list("1", colnames(task$data)))
    }
    return(list(labels = rep(1L, attr_n(task, input)), centres = centres,
                fit = NULL, warnings = character()))
  }
  if (inherits(task$tree, "hclust")) {
    return(list(labels = stats::cutree(task$tree, k), centres = NULL,
                fit = task$tree, warnings = character()))
  }
  made <- if (!is.null(task$fit)) list(fit = task$fit, warnings = task$warnings)
          else call_clustering(task$clustering, input, k, task$args, seed,
                               task$kind, isTRUE(task$distinct))
  centres <- if (is.null(task$clustering)) fit_centres(made$fit, task$data)
    else if (!is.null(task$data)) {
      # The fit's centres in the user's units (pam's may be rows of `input`).
      in_units(fit_centres(made$fit, input), -scale_of(task))
    }
  list(labels = fit_labels(made$fit), centres = centres,
       fit = made$fit, warnings = made$warnings)
}

# The power of two the scan's data were divided by (0: none; see
# scan_scale()).
scale_of <- function(task) task$scale %||% 0L

# x times 2^e: exact in binary floating point, short of overflow and
# underflow; x itself for e = 0 (and for NULL). In two steps, so that each
# power of two is a normal double for any e the scan uses.
in_units <- function(x, e) {
  if (is.null(x) || e == 0L) return(x)
  half <- e %/% 2L
  x * 2^half * 2^(e - half)
}

# What the clustering is called on: the data in the user's units for a
# clustering function, the scan's own data for k-means.
clustering_input <- function(task, data) {
  if (is.null(task$clustering)) data else in_units(data, scale_of(task))
}

# A k-means fit on the data divided by 2^e, in the data's units.
kmeans_in_units <- function(fit, e) {
  if (e == 0L || !inherits(fit, "kmeans")) return(fit)
  fit$centers <- in_units(fit$centers, e)
  for (a in c("totss", "withinss", "tot.withinss", "betweenss")) {
    fit[[a]] <- in_units(in_units(fit[[a]], e), e)
  }
  fit
}

attr_n <- function(task, input) {
  if (!is.null(task$data)) nrow(task$data) else dist_size(input)
}

# The point-cluster distances of one clustering: to its centres, or from
# the dist of the points by `method`. `fit_data` is the data the clustering
# was called on (in the user's units for a clustering function).
distances_of <- function(at, data, dd, method, threads = 1L, fit_data = data) {
  # A pam or Mclust fit in its own metric, as stability_score(fit, x), over
  # the data it was made from: its medoids and covariances are in the
  # units it was given.
  if (!is.null(at$centres) && inherits(at$fit, c("pam", "clara", "Mclust"))) {
    own <- fit_distances(at$fit, fit_data, at$labels, method)
    return(structure(own$d, how = own$how))
  }
  if (!is.null(at$centres)) return(centre_distances(data, at$centres))
  cluster_distances(dd, at$labels, method, threads = threads)
}

# Log of the within-cluster sum of squares around the cluster means.
log_wss <- function(data, labels) {
  if (is.null(data)) return(NA_real_)
  g <- label_codes(labels)$codes  # 1..m, each with points
  means <- rowsum(data, g) / tabulate(g)
  log(sum((data - means[g, , drop = FALSE])^2))
}

# One K on the data: cluster (unless given), distances, score.
run_data <- function(task) {
  input <- if (is.null(task$data)) task$dd else clustering_input(task, task$data)
  at <- labels_at(task, input, task$k, task$seed)
  d <- distances_of(at, task$data, task$dd, task$method, task$threads,
                    fit_data = input)
  warnings <- at$warnings
  if (is.null(task$labels) && ncol(d) != task$k) {
    warnings <- c(warnings, sprintf("the clustering has %d clusters", ncol(d)))
  }
  score <- stability_score(d, at$labels, beta = task$beta,
                           baselines = task$baselines, seed = task$seed,
                           scheme = task$scheme, noise = task$noise,
                           threads = task$threads)
  score$distances <- if (!is.null(attr(d, "how"))) attr(d, "how")
    else if (!is.null(at$centres)) "Euclidean, to the centres"
    else if (task$method == "medoid") "to the medoids of the dist"
    else "average linkage of the dist"
  row <- data.frame(k = task$k, score = score$score,
                    score_sd = if (task$baselines > 1L)
                      stats::sd(score$baseline_scores) else NA_real_,
                    own_stability = score$own_stability,
                    min_size = min(as.integer(score$sizes)), seed = task$seed)
  # Given clusterings may leave noise points out: say how many, as the
  # scores of such a row cover fewer points.
  if (!is.null(task$labels)) row$noise <- length(score$noise)
  e <- scale_of(task)
  list(type = "data", row = row, score = score,
       centres = in_units(at$centres, e),
       fit = if (task$k > 1L) {
         if (is.null(task$clustering)) kmeans_in_units(at$fit, e) else at$fit
       },
       log_wss = log_wss(task$data, at$labels), warnings = warnings)
}

# One reference set: drawn, then clustered at every K (a tree once), with
# each K's log within-cluster sum of squares and, unless the set serves the
# dispersion alone, its own-cluster stability.
run_reference <- function(task) {
  ref <- with_r_seed(task$draw_seed, task$kind,
                     reference_data(task$data, task$reference))
  dimnames(ref) <- dimnames(task$data)
  sub <- task
  sub$data <- ref
  sub$fit <- NULL
  sub$labels <- NULL
  if (is.null(task$clustering)) sub$distinct <- rows_distinct(ref)
  ref_in <- clustering_input(task, ref)
  dd <- NULL
  m <- length(task$k)
  own <- wss <- numeric(m)
  warnings <- vector("list", m)
  for (i in seq_len(m)) {
    kk <- task$k[[i]]
    if (kk > 1L && isTRUE(task$tree) && !inherits(sub$tree, "hclust")) {
      made <- call_clustering(task$clustering, ref_in, kk, task$args,
                              task$seeds[[i]], task$kind)
      sub$tree <- as_hclust_tree(made$fit)
      warnings[[i]] <- made$warnings
    }
    at <- labels_at(sub, ref_in, kk, task$seeds[[i]])
    warnings[[i]] <- unique(c(warnings[[i]], at$warnings))
    wss[[i]] <- log_wss(ref, at$labels)
    if (isFALSE(task$stability)) {
      own[[i]] <- NA_real_
      next
    }
    if (is.null(at$centres) && is.null(dd)) dd <- stats::dist(ref)
    d <- distances_of(at, ref, dd, task$method, task$threads, fit_data = ref_in)
    own[[i]] <- own_stability_of(d, at$labels, task$beta, task$threads)
  }
  list(type = "reference", reference = task$reference,
       stability = !isFALSE(task$stability), k = task$k, own = own,
       log_wss = wss, warnings = warnings)
}

# The mean stability of the points in their own clusters, as the score
# computes it, without the score's baselines.
own_stability_of <- function(d, labels, beta, threads = 1L) {
  n <- nrow(d)
  cl <- as_clusters(labels, n, k = ncol(d), columns = colnames(d), where = "d")
  s <- point_stability(d, beta, threads = threads)
  sum(s[cbind(seq_len(n), cl$codes)]) / n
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

# One warning for all that the clustering said, naming the K values.
warn_clustering <- function(data, refs) {
  said <- list()
  for (r in data) for (w in r$warnings) said[[w]] <- c(said[[w]], r$row$k)
  ref_said <- list()
  for (r in refs) for (i in seq_along(r$warnings)) {
    for (w in r$warnings[[i]]) ref_said[[w]] <- c(ref_said[[w]], r$k[[i]])
  }
  if (!length(said) && !length(ref_said)) return(invisible())
  lines <- c(
    vapply(names(said), function(w) sprintf("at K = %s: %s",
      paste(sort(unique(said[[w]])), collapse = ", "), w), ""),
    vapply(names(ref_said), function(w) sprintf(
      "on the reference sets at K = %s: %s",
      paste(sort(unique(ref_said[[w]])), collapse = ", "), w), ""))
  warning(paste0("the clustering warned ", paste(lines, collapse = "; ")),
          call. = FALSE)
}
