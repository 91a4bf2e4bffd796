# The tasks of a stability scan: one per K on the data, one per reference
# set. Each task is a plain list that holds everything it needs, so that it
# runs the same here, on a parallel cluster's worker or under any future
# plan (which receive what the tasks share once per worker: scan_share.R);
# its seeds are fixed before any task runs.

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
