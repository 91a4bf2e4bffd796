# Capturing the scans of bench/bench_k.R once, so that a candidate rule is
# weighed on the very same evidence offline: each realisation's scan, with
# all `cap` reference sets drawn (the scan draws sets 1..20 first and
# further ones, up to its cap, only when its choice is close; set r is the
# same set whenever it is drawn, so the first m sets of a capture are what
# a scan that stopped at m would hold), its K-by-set matrices, the peers'
# answers, the data clustered again under further seeds (the scan's
# restarts), and the dispersion over the coordinate box that an earlier rule
# weighed (20 sets, drawn and clustered under the seeds that rule used).
#
# Captures are kept in `cache` under a key of the functions that make the
# scan's evidence, so a change of the statistic or of the reference data
# runs them again, and a change of the rule alone does not.

capture_key <- function(...) {
  ns <- asNamespace("perturbix")
  parts <- c(lapply(c("reference_data", "run_reference", "run_data",
                      "own_stability_of", "labels_at", "call_clustering",
                      "log_wss", "seed_for_k", "run_restart",
                      "restart_tasks", "data_restarts", "skew_reference",
                      "yeo_johnson", "yeo_johnson_inverse",
                      "yeo_johnson_lambda", "skew_tasks", "skew_sets"),
                    function(f) deparse(get(f, ns))), list(...))
  f <- tempfile()
  writeLines(unlist(lapply(parts, as.character)), f)
  on.exit(unlink(f))
  unname(tools::md5sum(f))
}

# The parts of a scan the rule weighs, without the fits and scores.
strip_scan <- function(scan) {
  keep <- c("names", "row.names", "class", "calibrated", "reference",
            "references", "seed", "clusters", "reference_own",
            "reference_wss", "log_wss", "n", "clustering", "restart_own",
            "restart_wss", "restart_clusters", "skew_own")
  attributes(scan) <- attributes(scan)[intersect(keep, names(attributes(scan)))]
  scan
}

# The log within-cluster dispersion of 20 coordinate-box sets at every K,
# drawn and clustered under the seeds of the earlier rule's companion sets.
box_companions <- function(x, k, base, nstart, sets = 20L) {
  ns <- asNamespace("perturbix")
  seed_for_k <- get("seed_for_k", ns)
  out <- matrix(NA_real_, length(k), sets)
  for (r in seq_len(sets)) {
    set.seed(seed_for_k(seed_for_k(base, 0L), -r))
    ref <- get("reference_data", ns)(x, "box")
    for (i in seq_along(k)) {
      labels <- if (k[i] == 1L) rep(1L, nrow(ref)) else {
        set.seed(seed_for_k(seed_for_k(base, k[i]), -r))
        stats::kmeans(ref, k[i], nstart = nstart, iter.max = 100L)$cluster
      }
      out[i, r] <- get("log_wss", ns)(ref, labels)
    }
  }
  out
}

capture_one <- function(x, seed, kmax, nstart, cap, peers = TRUE) {
  scan <- perturbix::stability_scan(x, k = 1:kmax, seed = seed, verbose = FALSE,
                                    nstart = nstart, iter.max = 100L,
                                    references = cap, max_references = cap,
                                    threads = 1)
  list(scan = strip_scan(scan),
       box = if (peers) box_companions(x, 1:kmax, seed, nstart),
       peers = if (peers) peer_choices(x, kmax, nstart))
}

peer_choices <- function(x, kmax, nstart) {
  km <- function(x, k) stats::kmeans(x, k, nstart = nstart, iter.max = 100L)
  gap <- function(space) {
    g <- cluster::clusGap(x, km, K.max = kmax, B = 50, spaceH0 = space,
                          verbose = FALSE)
    cluster::maxSE(g$Tab[, "gap"], g$Tab[, "SE.sim"], "Tibs2001SEmax")
  }
  uni <- gap("original")
  pca <- gap("scaledPCA")
  ps <- fpc::prediction.strength(x, Gmin = 2, Gmax = kmax, M = 20,
                                 clustermethod = fpc::kmeansCBI,
                                 runs = nstart, cutoff = 0.8)$optimalk
  d <- stats::dist(x)
  fits <- lapply(2:kmax, function(k) km(x, k)$cluster)
  sil <- vapply(fits, function(cl)
    mean(cluster::silhouette(cl, d)[, "sil_width"]), 0)
  ch <- vapply(fits, function(cl) fpc::calinhara(x, cl), 0)
  c(`clusGap, uniform box` = uni, `clusGap, PCA box` = pca,
    `prediction.strength` = ps, `silhouette (2..8)` = which.max(sil) + 1L,
    `Calinski-Harabasz (2..8)` = which.max(ch) + 1L)
}

# Captures of every realisation of every scenario in `sets` (generators),
# from the cache when its key matches.
capture_sets <- function(sets, seeds_of, label, cache, workers, kmax, nstart,
                         cap, peers = TRUE) {
  key <- capture_key(label, names(sets), lapply(names(sets), seeds_of), kmax,
                     nstart, cap, peers)
  file <- file.path(cache, sprintf("%s-%s.rds", label, substr(key, 1, 12)))
  if (file.exists(file)) return(readRDS(file))
  out <- lapply(names(sets), function(nm) {
    t0 <- proc.time()[["elapsed"]]
    one <- parallel::mclapply(seeds_of(nm), function(s) {
      set.seed(s)
      d <- sets[[nm]]()
      c(list(k = d$k, seed = s),
        suppressWarnings(capture_one(d$x, s, kmax, nstart, cap, peers)))
    }, mc.cores = workers, mc.preschedule = FALSE)
    bad <- vapply(one, inherits, NA, "try-error")
    if (any(bad)) stop(as.character(one[[which(bad)[1]]]))
    cat(sprintf("  %-48s %6.1f s\n", nm, proc.time()[["elapsed"]] - t0),
        file = stderr())
    one
  })
  names(out) <- names(sets)
  dir.create(cache, showWarnings = FALSE, recursive = TRUE)
  saveRDS(out, file)
  out
}

# The scan clusters its skewed sets only at the K its other steps still
# support. A capture, made with 2 reference sets of its own, would support
# other K than the scan the rule is weighed as (scan_as_drawn(), with 20
# sets and more), so it clusters them at every K: the rule then takes the
# figures at the K that scan needs (skew_only_at()). every_k() makes the
# package's scan ask for every K it does not hold yet; every_k(FALSE)
# puts its own rule back.
every_k <- local({
  own <- NULL
  function(on = TRUE) {
    ns <- asNamespace("perturbix")
    if (is.null(own)) own <<- get("skew_needed", ns)
    unlockBinding("skew_needed", ns)
    assign("skew_needed", if (!on) own else function(scan, rule = NULL) {
      view <- ns$rule_view(scan)
      have <- attr(view, "skew_own")
      held <- if (is.null(have)) rep(FALSE, nrow(view)) else
        apply(!is.na(have), 1L, any)
      view$k[!held]
    }, ns)
    lockBinding("skew_needed", ns)
  }
})

# The scan's sets as skewed as the data (its `skew_own`) beside captures
# made before the scan drew them: captured once, at every K, by a scan with
# 2 reference sets of its own (the skewed sets' seeds do not depend on how many others
# it draws), and joined to each capture. Captures that hold them already
# are returned as they are.
capture_skew <- function(caps, sets, seeds_of, label, cache, workers, kmax,
                         nstart) {
  held <- vapply(caps, function(r) all(vapply(r, function(one)
    !is.null(attr(one$scan, "skew_own")), NA)), NA)
  if (all(held)) return(caps)
  key <- capture_key("skew at every K", label, names(sets),
                     lapply(names(sets), seeds_of), kmax, nstart)
  file <- file.path(cache, sprintf("skew-%s-%s.rds", label, substr(key, 1, 12)))
  own <- if (file.exists(file)) readRDS(file) else {
    out <- lapply(stats::setNames(names(sets), names(sets)), function(nm)
      parallel::mclapply(seeds_of(nm), function(s) {
        every_k()
        on.exit(every_k(FALSE))
        set.seed(s)
        x <- sets[[nm]]()$x
        scan <- suppressWarnings(perturbix::stability_scan(x, k = 1:kmax,
          seed = s, verbose = FALSE, nstart = nstart, iter.max = 100L,
          references = 2L, max_references = 2L, baselines = 10L, threads = 1))
        list(own = attr(scan, "skew_own"), own_stability = scan$own_stability)
      }, mc.cores = workers, mc.preschedule = FALSE))
    saveRDS(out, file)
    out
  }
  for (nm in names(caps)) for (i in seq_along(caps[[nm]])) {
    # The data's side of the scan does not depend on its reference sets.
    stopifnot(identical(own[[nm]][[i]]$own_stability,
                        caps[[nm]][[i]]$scan$own_stability))
    attr(caps[[nm]][[i]]$scan, "skew_own") <- own[[nm]][[i]]$own
  }
  caps
}
