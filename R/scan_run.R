# Running one task of a scan: a K on the data (cluster, distances, score)
# or a reference set (drawn, then clustered at every K), and the clustering
# calls they make under their own seeds.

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
      abort(sprintf("%s failed at k = %d: %s%s", who, k, said,
                   if (is.null(f)) kmeans_hint(said, input, k) else ""),
            "clustering", NULL)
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
  centres <- if (is.null(task$clustering)) {
    fit_centres(made$fit, task$data, call = NULL)
  } else if (!is.null(task$data)) {
    # The fit's centres in the user's units (pam's may be rows of `input`).
    in_units(fit_centres(made$fit, input, call = NULL), -scale_of(task))
  }
  list(labels = fit_labels(made$fit, NULL), centres = centres,
       fit = made$fit, warnings = made$warnings)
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
    own <- fit_distances(at$fit, fit_data, at$labels, method, threads, NULL)
    return(structure(own$d, how = own$how))
  }
  # The centres are over the data's columns already (fit_centres()).
  if (!is.null(at$centres)) return(euclidean_to_centres(data, at$centres))
  linkage_distances(dd, at$labels, method, threads, NULL)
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
  # The scan checked the settings and the memory of its largest K once.
  inputs <- score_inputs(d, at$labels, task$noise, NULL)
  score <- score_engine(inputs, task[c("beta", "baselines", "seed", "scheme")],
                        task$threads, NULL, NULL)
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
      sub$tree <- as_hclust_tree(made$fit, NULL)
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
  cl <- as_clusters(labels, n, k = ncol(d), columns = colnames(d), where = "d",
                    call = NULL)
  s <- stability_engine(d, beta, threads, NULL)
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
warn_clustering <- function(data, refs, call) {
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
  warn(paste0("the clustering warned ", paste(lines, collapse = "; ")), "clustering", call)
}
