# What a stability scan ships to a remote backend, and what that costs: the
# bytes its tasks carry when each holds its own copy of the data (every
# task serialised on its own, as a future or a cluster node receives it)
# against the tasks with what they share split out and sent once per
# worker; and the wall time of the same tasks on a multisession plan of 4
# workers, each way, in one run. The tasks are those stability_scan()
# builds for the data below at its defaults but for 20 baselines (caught
# on their way to the backend); both ways must give the same results.
#
#   Rscript bench/scan_shipping.R [library] [n] [p]
#                                 (default: build/Rlib, 4000, 8)

args <- commandArgs(trailingOnly = TRUE)
lib <- if (length(args) >= 1L) args[[1]] else "build/Rlib"
n <- if (length(args) >= 2L) as.integer(args[[2]]) else 4000L
p <- if (length(args) >= 3L) as.integer(args[[3]]) else 8L
.libPaths(c(normalizePath(lib), .libPaths()))
suppressPackageStartupMessages(library(perturbix))
stopifnot(requireNamespace("future.apply", quietly = TRUE))
ns <- asNamespace("perturbix")
workers <- 4L

set.seed(1)
x <- matrix(rnorm(n * p), n, p) + rep(rep(0:3, length.out = n) * 3, p)

# The tasks of one scan, caught where the scan hands them to its backend.
caught <- NULL
real <- get("run_tasks_on", envir = ns)
catcher <- function(tasks, backend, tick) {
  if (is.null(caught)) caught <<- tasks
  real(tasks, NULL, tick)
}
unlockBinding("run_tasks_on", ns)
assign("run_tasks_on", catcher, envir = ns)
invisible(stability_scan(x, k = 1:8, baselines = 20, seed = 1,
                         parallel = "future"))
assign("run_tasks_on", real, envir = ns)
tasks <- caught

bytes <- function(obj) length(serialize(obj, NULL))
split <- ns$share_out(tasks)
each <- sum(vapply(tasks, bytes, 0))
once <- sum(vapply(split$tasks, bytes, 0)) + workers * bytes(split$shared)
cat(sprintf("scan of %d x %d, %d tasks, %d workers\n", n, p, length(tasks),
            workers))
cat(sprintf("  bytes shipped, a copy per task   %12.0f\n", each))
cat(sprintf("  bytes shipped, shared per worker %12.0f  (%.1f times fewer)\n",
            once, each / once))

future::plan(future::multisession, workers = workers)
on.exit(future::plan(future::sequential))
# Warm the workers (the package loaded on each) before timing either way.
invisible(future.apply::future_lapply(seq_len(workers), function(i) i))
per_task <- function() {
  future.apply::future_lapply(tasks, ns$run_task, future.seed = NULL)
}
shared <- function() real(tasks, "future", NULL)
times <- list(per_task = double(), shared = double())
for (rep in 1:3) {
  times$per_task <- c(times$per_task, system.time(a <- per_task())[["elapsed"]])
  times$shared <- c(times$shared, system.time(b <- shared())[["elapsed"]])
}
stopifnot(identical(a, b))
cat(sprintf("  wall time, a copy per task   %6.2f s (median of 3, %.2f to %.2f)\n",
            median(times$per_task), min(times$per_task), max(times$per_task)))
cat(sprintf("  wall time, shared per worker %6.2f s (median of 3, %.2f to %.2f); ratio %.2f\n",
            median(times$shared), min(times$shared), max(times$shared),
            median(times$per_task) / median(times$shared)))
