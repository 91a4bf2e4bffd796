# Where the scan's tasks run: here, in forked processes, on the workers of a
# parallel cluster or over a future plan; the results come back in task
# order whichever runs them.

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
  # A remote backend receives what the tasks share once per worker: as an
  # argument of each future (one per worker, each running a chunk of the
  # tasks), or kept on each worker of a cluster for the run.
  split <- share_out(tasks)
  if (identical(backend, "future")) {
    if (!is.null(tick) && requireNamespace("progressr", quietly = TRUE)) {
      # progressr relays the condition from wherever the future runs; the
      # text bar cannot, and moves once at the end.
      return(future.apply::future_lapply(split$tasks, run_task_with,
                                         shared = split$shared, step = tick,
                                         future.seed = NULL))
    }
    results <- future.apply::future_lapply(split$tasks, run_task_with,
                                           shared = split$shared,
                                           future.seed = NULL)
    if (!is.null(tick)) tick(m)
    return(results)
  }
  on_cluster({
    prepare_workers(backend)
    parallel::clusterCall(backend, keep_shared, split$shared)
    on.exit(try(parallel::clusterCall(backend, drop_shared), silent = TRUE))
    tasks <- split$tasks
    if (is.null(tick)) {
      return(parallel::parLapplyLB(backend, tasks, run_shared_task))
    }
    # In rounds of one task per worker, so that the bar moves.
    results <- vector("list", m)
    for (start in seq(1L, m, by = length(backend))) {
      idx <- start:min(m, start + length(backend) - 1L)
      results[idx] <- parallel::clusterApply(backend, tasks[idx],
                                             run_shared_task)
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
    abort(sprintf(paste0("the parallel cluster lost a worker ",
                        "(%s): a node has stopped or cannot be reached; make ",
                        "a new cluster with parallel::makeCluster(), or run ",
                        "with parallel = NULL"), sub("[.]$", "", said)),
          "parallel", NULL)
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
    if (inherits(r, "try-error")) abort(as.character(r), "parallel", NULL)
    if (is.null(r)) {
      abort("a forked task of the scan ended without a result", "parallel",
            NULL)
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
    abort(sprintf(paste0("perturbix cannot be loaded on %d of the %d workers; ",
                        "install it there, or point the workers to its library ",
                        "with parallel::clusterCall(cl, .libPaths, \"%s\")"),
                 sum(is.na(versions)), length(versions), lib), "parallel", NULL)
  }
  if (any(versions != here)) {
    abort(sprintf("the workers run perturbix %s but this session runs %s",
                 paste(unique(versions[versions != here]), collapse = ", "),
                 here), "parallel", NULL)
  }
  invisible(NULL)
}
