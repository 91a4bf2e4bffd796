# A score's baselines over the workers of a parallel cluster or a future
# plan. Baseline b's seed is the b-th draw of the score's stream whatever
# range computes it, so the scores put together in baseline order are, bit
# for bit, those of one call on one machine.

# The baseline scores, written into `scores` in one call here
# (parallel = NULL), or in contiguous ranges, one per worker: each worker
# receives the distances and labels once, with its range. The stability
# outputs are computed here, by a call with no baselines.
run_baselines <- function(scores, cluster, stability, d, codes, n, k, seed,
                          baselines, beta, flags, threads, parallel) {
  if (is.null(parallel)) {
    call_scores(scores, cluster, stability, d, codes, n, k, seed, baselines,
                beta, flags[["permute"]], flags[["by_column"]], threads)
    return(scores)
  }
  ranges <- baseline_ranges(baselines, backend_workers(parallel))
  tasks <- lapply(ranges, function(r) {
    list(type = "baselines", d = d, codes = codes, n = n, k = k, seed = seed,
         first = r[[1L]] - 1L, count = length(r), beta = beta,
         permute = flags[["permute"]], by_column = flags[["by_column"]])
  })
  parts <- run_tasks_on(tasks, parallel, NULL)
  call_scores(double(0), cluster, stability, d, codes, n, k, seed, 0L, beta,
              flags[["permute"]], flags[["by_column"]], threads)
  unlist(parts, use.names = FALSE)
}

# The number of workers of a cluster or of the current future plan.
backend_workers <- function(parallel) {
  if (identical(parallel, "future")) return(as.integer(future::nbrOfWorkers()))
  length(parallel)
}

# 1..baselines cut into at most `workers` contiguous ranges of near-equal
# length, in order.
baseline_ranges <- function(baselines, workers) {
  m <- max(1L, min(as.integer(workers), baselines))
  ends <- floor(seq_len(m) * baselines / m)
  starts <- c(1, ends[-m] + 1)
  mapply(seq.int, starts, ends, SIMPLIFY = FALSE)
}

# One range of baselines, on one thread of the worker that runs it: the
# workers of a cluster or a plan share the machine between them.
run_baseline_range <- function(task) {
  scores <- double(task$count)
  cluster <- double(as.double(task$k) * task$k)
  stability <- double(as.double(task$n) * task$k)
  call_scores_range(scores, cluster, stability, task$d, task$codes, task$n,
                    task$k, task$seed, task$count, task$beta, task$permute,
                    task$by_column, 1L, task$first)
  scores
}
