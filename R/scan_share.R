# What the tasks of one run have in common (the data, their dist, the
# tree cut at every K, the clustering function), split from the tasks so
# that a remote backend receives it once per worker instead of once per
# task. Here and in forked processes the tasks share the objects anyway,
# so they run as built.

# The fields that tasks may hold in common.
shared_fields <- c("data", "dd", "tree", "clustering", "args")

# list(tasks, shared): each value of a field of `shared_fields` that two or
# more tasks hold (the same object, or an identical one) goes once into
# `shared`, and in those tasks a marker holding its place in `shared`
# stands for it, so that a task keeps its fields in their order. (A
# reference task's `tree` is a flag, a data task's the tree itself: each
# value is shared among the tasks that hold it.)
share_out <- function(tasks) {
  shared <- list()
  for (field in shared_fields) {
    values <- list()
    at <- integer(length(tasks))
    for (i in seq_along(tasks)) {
      v <- tasks[[i]][[field]]
      if (is.null(v)) next
      j <- Position(function(u) identical(u, v), values)
      if (is.na(j)) {
        values <- c(values, list(v))
        j <- length(values)
      }
      at[i] <- j
    }
    for (j in seq_along(values)) {
      users <- which(at == j)
      if (length(users) < 2L) next
      shared[[length(shared) + 1L]] <- values[[j]]
      marker <- structure(length(shared), class = "perturbix_shared")
      for (i in users) tasks[[i]][[field]] <- marker
    }
  }
  list(tasks = tasks, shared = shared)
}

# A task as it was built: each marker replaced by the value it stands for.
share_in <- function(task, shared) {
  for (field in shared_fields) {
    v <- task[[field]]
    if (inherits(v, "perturbix_shared")) task[[field]] <- shared[[unclass(v)]]
  }
  task
}

# The name under which a cluster's workers hold what the tasks of one run
# share, in their global environment (as parallel::clusterExport() puts
# its variables there), for the duration of the run.
shared_name <- ".perturbix_shared_tasks"

# On a worker: keeps `shared` for the tasks that follow, or drops it.
keep_shared <- function(shared) {
  assign(shared_name, shared, envir = globalenv())
  invisible(NULL)
}
drop_shared <- function() {
  if (exists(shared_name, envir = globalenv(), inherits = FALSE)) {
    rm(list = shared_name, envir = globalenv())
  }
  invisible(NULL)
}

# On a cluster's worker: a task with what it shares, run.
run_shared_task <- function(task) {
  run_task(share_in(task, get(shared_name, envir = globalenv())))
}

# Under a future plan: a task with `shared`, which each future receives
# once as an argument of the call it makes over its chunk of the tasks;
# `step` (progressr's) told of each task done.
run_task_with <- function(task, shared, step = NULL) {
  out <- run_task(share_in(task, shared))
  if (!is.null(step)) step(NA_integer_)
  out
}
