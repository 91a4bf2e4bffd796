# The score of inputs the verbs have checked. score_inputs() takes a
# checked distance matrix and the user's labels to what the library takes
# (noise left out, labels matched to columns); score_engine() runs the
# baselines and builds the result. Neither checks an argument the verbs
# checked.

# The distances and labels of a score, noise points left out (`noise` the
# user's noise labels, checked here, or NULL): list(d, cl, left_out,
# noise_labels).
score_inputs <- function(d, labels, noise, call) {
  if (nrow(d) == 0L || ncol(d) == 0L) {
    abort("d must have at least one row (point) and one column (cluster)",
          "argument", call)
  }
  # A user's d is refused with NA earlier; distances built from a dist with
  # both +Inf and -Inf hold NaN, and are refused here as that d would be.
  if (anyNA(d)) refuse_na_distances(d, call = call)
  kept <- list(d = d, labels = labels, noise = integer(0),
               noise_labels = character(0))
  if (!is.null(noise)) {
    kept <- leave_out_noise(d, labels, as_noise(noise, call), call)
  }
  cl <- as_clusters(kept$labels, nrow(kept$d), k = ncol(kept$d),
                    columns = colnames(kept$d), where = "d", warn_empty = TRUE,
                    call = call)
  list(d = kept$d, cl = cl, left_out = kept$noise,
       noise_labels = kept$noise_labels)
}

# The score of `inputs` (from score_inputs()) under checked `settings`,
# on `threads` threads or over the workers of `parallel`.
score_engine <- function(inputs, settings, threads, parallel, call) {
  d <- inputs$d
  cl <- inputs$cl
  n <- nrow(d)
  k <- ncol(d)
  baselines <- settings$baselines
  beta <- settings$beta
  scores <- double(baselines)
  cluster <- double(as.double(k) * k)
  # Filled whole by the call, whose baselines shuffle in it first: left
  # untouched until then, so that it can come on large pages.
  stability <- call_large_page_doubles(as.double(n) * k)
  flags <- scheme_table[, settings$scheme]
  if (is.null(parallel) && isTRUE(settings$one_at_a_time)) {
    # Short of memory for the copies a call of all the baselines holds
    # (score_memory()): one baseline per call, the stream jumped to each.
    one <- double(1)
    for (b in seq_len(baselines)) {
      call_scores_range(one, cluster, stability, d, cl$codes, n, k,
                        settings$seed, 1L, beta, flags[["permute"]],
                        flags[["by_column"]], threads, b - 1L)
      scores[b] <- one[1L]
    }
  } else if (is.null(parallel)) {
    call_scores(scores, cluster, stability, d, cl$codes, n, k, settings$seed,
                baselines, beta, flags[["permute"]], flags[["by_column"]],
                threads)
  } else {
    scores <- run_baselines(scores, cluster, stability, d, cl$codes, n, k,
                            settings$seed, baselines, beta, flags, threads,
                            parallel)
  }

  points <- rownames(d)
  dim(stability) <- c(n, k)
  dimnames(stability) <- list(points, cl$names)
  dim(cluster) <- c(k, k)
  dimnames(cluster) <- list(cl$names, cl$names)
  # The factor and the table of the codes, without a string per point or
  # the copies table() makes.
  labels <- structure(cl$codes, levels = cl$names, names = points,
                      class = "factor")
  own <- stability[cbind(seq_len(n), cl$codes)]
  # NaN results say why; the baselines' only when the stabilities have none.
  if (anyNA(stability)) {
    warn_nan_stability(stability, d, beta, TRUE, call)
  } else if (anyNA(scores)) {
    warn_nan_baselines(scores, d, beta, call)
  }

  structure(list(
    # The mean in baseline order from 0.0 (Reduce() adds left to right from
    # its init), each addition rounded: the
    # library's own summation order (its twin: the mean score that
    # _calculateScores returns, src/host/scores_entry.cpp), so that this mean
    # has the library's bits.
    score = Reduce(`+`, scores, 0) / baselines,
    baseline_scores = scores,
    own_stability = sum(own) / n,
    stability = stability,
    cluster_stability = cluster,
    labels = labels,
    sizes = structure(tabulate(cl$codes, k), dim = k,
                      dimnames = list(cl$names), class = "table"),
    noise = inputs$left_out,
    noise_labels = inputs$noise_labels,
    beta = beta,
    baselines = baselines,
    seed = settings$seed,
    scheme = settings$scheme,
    distances = "as given in d"
  ), class = "perturbix_score")
}
