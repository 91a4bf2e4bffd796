# The calibration of a stability scan: reference data without clusters,
# the gap of the data's own-cluster stability over theirs, and the rule that
# turns the gaps into one K.

# One reference data set: as many points as `data`, uniform over the box of
# the data's principal components ("pca", rotated back into the data's
# coordinates) or over the range of each column ("box"). Draws from R's
# random number generator.
reference_data <- function(data, reference) {
  # "skewed pca", "skewed box": as skewed as the data (scan_skew.R).
  if (startsWith(reference, "skewed ")) {
    return(skew_reference(data, sub("^skewed ", "", reference)))
  }
  n <- nrow(data)
  p <- ncol(data)
  centre <- colMeans(data)
  if (identical(reference, "pca")) {
    centred <- sweep(data, 2L, centre)
    rotation <- svd(centred, nu = 0L)$v
    coords <- centred %*% rotation
  } else {
    rotation <- NULL
    coords <- data
  }
  lo <- apply(coords, 2L, min)
  hi <- apply(coords, 2L, max)
  u <- matrix(stats::runif(n * ncol(coords)), n)
  u <- sweep(sweep(u, 2L, hi - lo, "*"), 2L, lo, "+")
  if (is.null(rotation)) return(u)
  u <- u %*% t(rotation)
  sweep(u, 2L, centre, "+")[, seq_len(p), drop = FALSE]
}

# The reference columns of the table, from K-by-set matrices: the mean
# own-cluster stability of the reference sets (`own`), the gap, its
# standard error, and the dispersion gap over the same sets (`wss`, their
# log within-cluster sums of squares; `log_wss` the data's).
reference_gaps <- function(table, own, wss, log_wss) {
  se <- function(v) apply(v, 1L, stats::sd) * sqrt(1 + 1 / ncol(v))
  data.frame(reference = unname(rowMeans(own)),
             gap = table$own_stability - unname(rowMeans(own)),
             gap_se = unname(se(own)),
             wss_gap = unname(rowMeans(wss)) - log_wss,
             wss_se = unname(se(wss)))
}

# One figure of every reference set at every K: a K-by-set matrix, rows
# named by `keys` when given.
per_k <- function(sets, what, keys = NULL) {
  m <- length(sets[[1L]][[what]])
  out <- matrix(vapply(sets, `[[`, numeric(m), what), m)
  if (!is.null(keys)) rownames(out) <- keys
  out
}

# The z-score a gap must reach for its K to count as structure.
gap_threshold <- 3

# How many standard errors of the dispersion gap a smaller K may fall
# short of the tightest among the K of near-equal stability gaps.
tie_tolerance <- 2

# The narrower tolerance that holds when the dispersion gap peaks at the
# tightest K (it falls at the next K scanned): there the data's dispersion
# stops gaining on the reference sets', as it does past the true number of
# clusters, while cutting one wide cluster further keeps it rising.
peak_tolerance <- 1

# How many standard errors of the step from K = 1 a K's dispersion gap
# must rise by to count.
dispersion_rise <- 3

# How many reference sets as skewed as the data the scan draws, and the
# standard errors a K's own-cluster stability must rise above theirs by
# (scan_skew.R).
skew_sets <- 10L
skew_level <- 2

# The settings of the rule; the defaults are the scan's. Kept in one list
# so that the benchmark can weigh each step on the scans it captured. Off
# by default, steps weighed there and left out as they gained nothing on
# the held-out shapes: `tightest` (each K's data figures from the tightest
# of its clusterings), `mode` (the K most resamplings choose), `paired`
# (the tie-break on the paired standard error of the step),
# `classical_one` (K = 1 whenever the classical gap rule says 1), and
# `band` "sum" (the band one standard error of the difference of two gaps
# wide, in place of the largest gap's own).
rule_defaults <- list(threshold = gap_threshold, tie = tie_tolerance,
                      peak = peak_tolerance, band = "top",
                      tie_break = TRUE, small = TRUE, small_share = 0.5,
                      least = 5L, least_share = 0.01, loose = 0.02,
                      raise = FALSE, weakest = TRUE, below = 0,
                      tightest = FALSE, mode = FALSE, paired = FALSE,
                      rise = dispersion_rise, skew = skew_level,
                      classical_one = FALSE)

# Whether a clustering holds a cluster that is no evidence of structure:
# fewer than `least` points (or `least_share` of them), or fewer than
# `small_share` of an even share of the points (n / K) while its points sit
# less firmly than the points overall (`own`, less `loose`). A group of
# outlying points cut off from a skewed or heavy-tailed body is looser
# than the body; a small group apart from the others is not.
outlier_cluster <- function(cl, own, reference, rule = rule_defaults) {
  if (is.null(cl) || length(cl$size) < 2L) return(FALSE)
  n <- sum(cl$size)
  k <- length(cl$size)
  if (any(cl$size < max(rule$least, rule$least_share * n))) return(TRUE)
  if (isTRUE(rule$weakest) && isTRUE(any(cl$own < reference - rule$below))) return(TRUE)
  small <- cl$size < rule$small_share * n / k
  isTRUE(any(small & cl$own < own - rule$loose))
}

# The K of the scan (calibrated: see rule_k()); uncalibrated: the K of the
# highest mean baseline score.
choose_k <- function(scan, rule = rule_defaults) {
  k <- scan$k
  if (!length(k)) return(NA_integer_)
  if (!isTRUE(attr(scan, "calibrated"))) {
    if (all(is.na(scan$score))) return(NA_integer_)
    return(k[which.max(scan$score)])
  }
  rule_k(rule_evidence(scan), rule)
}

# What the rule weighs, from a calibrated scan: the data's own-cluster
# stabilities and dispersions, their clusters, and each reference set's
# figures at every K (K-by-set matrices).
rule_evidence <- function(scan) {
  list(k = scan$k, own_stability = scan$own_stability,
       log_wss = attr(scan, "log_wss") %||% rep(NA_real_, nrow(scan)),
       clusters = attr(scan, "clusters"),
       own = attr(scan, "reference_own"), wss = attr(scan, "reference_wss"),
       gap = scan$gap, gap_se = scan$gap_se, wss_gap = scan$wss_gap,
       wss_se = scan$wss_se, reference = scan$reference,
       restart_own = attr(scan, "restart_own"),
       restart_wss = attr(scan, "restart_wss"),
       restart_clusters = attr(scan, "restart_clusters"),
       skew_own = attr(scan, "skew_own"))
}

# The evidence with the data's figures at each K taken from one of its
# clusterings: `pick[i]` 0 for the scan's own, j for restart j.
evidence_with_data <- function(ev, pick) {
  for (i in which(pick > 0L)) {
    j <- pick[[i]]
    ev$own_stability[[i]] <- ev$restart_own[i, j]
    ev$log_wss[[i]] <- ev$restart_wss[i, j]
    ev$clusters[[i]] <- ev$restart_clusters[[i]][[j]]
  }
  ev
}

# The evidence over a subset of the reference sets (columns `sets`): the
# reference columns recomputed from them.
evidence_over <- function(ev, sets) {
  own <- ev$own[, sets, drop = FALSE]
  wss <- ev$wss[, sets, drop = FALSE]
  se <- function(v) apply(v, 1L, stats::sd) * sqrt(1 + 1 / ncol(v))
  ev$own <- own
  ev$wss <- wss
  ev$reference <- unname(rowMeans(own))
  ev$gap <- ev$own_stability - ev$reference
  ev$gap_se <- unname(se(own))
  ev$wss_gap <- unname(rowMeans(wss)) - ev$log_wss
  ev$wss_se <- unname(se(wss))
  ev
}

supported_k <- function(scan, rule = rule_defaults) {
  rule_steps(if (is.data.frame(scan)) rule_evidence(scan) else scan, rule)$supported
}

# The steps of the rule, each a logical per row, and the K chosen.
rule_steps <- function(ev, rule = rule_defaults) {
  if (isTRUE(rule$tightest)) ev <- tightest_data(ev)
  k <- ev$k
  gap <- ev$gap
  se <- ev$gap_se
  ok <- !is.na(gap) & !is.na(se) & k > 1L & gap > 0
  clears <- ok & (se <= 0 | gap >= rule$threshold * se)
  small <- vapply(seq_along(k), function(i) {
    isTRUE(rule$small) && k[i] > 1L &&
      outlier_cluster(ev$clusters[[i]], ev$own_stability[i], ev$reference[i], rule)
  }, NA)
  flat <- flat_dispersion(ev, rule)
  skewed <- skewed_k(ev, rule)
  supported <- clears & !small & !flat & !skewed
  c(list(clears = clears, small = small, flat = flat, skewed = skewed,
         supported = supported),
    pick_k(ev, supported, rule))
}

# The K whose dispersion gap does not rise above K = 1's by `rule$rise`
# standard errors of the step (each reference set's own change from K = 1
# to K): the data's clusters tighten its dispersion no more than cutting
# data without clusters into K pieces does. None flagged without K = 1 in
# the scan, or with `rule$rise` NA.
flat_dispersion <- function(ev, rule = rule_defaults) {
  k <- ev$k
  one <- match(1L, k)
  none <- rep(FALSE, length(k))
  if (is.na(one) || is.null(ev$wss)) return(none)
  if (isTRUE(rule$classical_one) &&
      identical(classical_gap_k(k, ev$wss_gap, ev$wss_se), 1L)) {
    return(k > 1L)
  }
  if (is.na(rule$rise %||% NA_real_)) return(none)
  rise <- ev$wss_gap - ev$wss_gap[one]
  se <- vapply(seq_along(k), function(i) paired_se(ev$wss, one, i), 0)
  out <- k > 1L & !is.na(rise) & !(rise > rule$rise * se)
  out[is.na(out)] <- FALSE
  out
}

# Among the supported K, those within one standard error of the largest
# gap (`near`); of those, the smallest K whose dispersion gap is within
# `tie` standard errors of their largest, or `peak` where the dispersion
# gap peaks at their largest (the others `set_aside`; `tie_used` the
# tolerance that held, NA when none was weighed; `tight` their tightest K;
# `peak_at` that K when the narrower tolerance held). No supported K:
# K = 1 when scanned, else the smallest K.
pick_k <- function(ev, supported, rule = rule_defaults) {
  k <- ev$k
  none <- rep(FALSE, length(k))
  if (!any(supported)) {
    return(list(near = none, set_aside = none, top = NA_integer_, best = min(k),
                reach = rep(NA_real_, length(k)), tie_used = NA_real_,
                tight = NA_integer_, peak_at = NA_integer_))
  }
  gap <- ev$gap
  top <- which(supported)[which.max(gap[supported])]
  reach <- gap[top] - band_se(ev, top, rule)
  near <- supported & gap >= reach
  keep <- near
  allowed <- NA_real_
  peak_at <- tight_k <- NA_integer_
  if (isTRUE(rule$tie_break)) {
    wss <- ev$wss_gap
    idx <- which(near)
    if (!all(is.na(wss[idx]))) {
      tight <- idx[which.max(wss[idx])]
      tol <- if (isTRUE(rule$paired)) {
        vapply(seq_along(k), function(i) paired_se(ev$wss, i, tight), 0)
      } else ev$wss_se[tight]
      allowed <- tie_allowed(ev, tight, rule)
      tight_k <- k[[tight]]
      if (allowed < rule$tie) peak_at <- tight_k
      keep <- near & !is.na(wss) & wss >= wss[tight] - allowed * tol
    }
  }
  best <- min(k[keep])
  raised <- if (isTRUE(rule$raise)) raised_k(ev, best, supported, rule) else best
  list(near = near, set_aside = near & !keep, top = top, best = raised,
       reach = reach, raised_from = if (raised != best) best, tie_used = allowed,
       tight = tight_k, peak_at = peak_at)
}

# How far below the largest supported gap (row `top`) each K's gap may lie
# and still be in the band: one standard error of the difference of the
# two gaps, sqrt(gap_se[top]^2 + gap_se^2) (`rule$band` "sum"), or of the
# largest gap alone ("top").
band_se <- function(ev, top, rule = rule_defaults) {
  se <- ev$gap_se
  out <- switch(rule$band %||% "top",
                top = rep(se[top], length(se)),
                sum = sqrt(se[top]^2 + se^2))
  out[is.na(out)] <- se[top]
  out
}

# The standard errors of the dispersion gap a smaller K may fall short of
# the tightest K (row `tight`) by: `rule$peak` when the dispersion gap
# falls from the tightest K to the next K scanned, else `rule$tie`.
tie_allowed <- function(ev, tight, rule = rule_defaults) {
  peak <- rule$peak %||% NA_real_
  if (is.na(peak)) return(rule$tie)
  k <- ev$k
  after <- which(k > k[tight])
  if (!length(after)) return(rule$tie)
  nxt <- after[which.min(k[after])]
  falls <- isTRUE(ev$wss_gap[nxt] < ev$wss_gap[tight])
  if (falls) min(peak, rule$tie) else rule$tie
}

# Close clusters in many dimensions can sit as firmly merged as apart; the
# dispersion gap may still tell them apart. The classical gap rule's K on
# the dispersion gap is taken when it is larger, supported, and each step
# of the dispersion gap on the way clears `threshold` standard errors of
# the step itself (each reference set is clustered at both K).
raised_k <- function(ev, chosen, supported, rule = rule_defaults) {
  k <- ev$k
  classical <- classical_gap_k(k, ev$wss_gap, ev$wss_se)
  if (is.na(classical) || classical <= chosen) return(chosen)
  if (!supported[match(classical, k)]) return(chosen)
  steps <- which(k >= chosen & k <= classical)
  steps <- steps[order(k[steps])]
  for (i in seq_len(length(steps) - 1L)) {
    a <- steps[i]
    b <- steps[i + 1L]
    spread <- paired_se(ev$wss, a, b)
    step <- ev$wss_gap[b] - ev$wss_gap[a]
    if (is.na(step) || is.na(spread) || step < rule$threshold * spread) return(chosen)
  }
  classical
}

# The standard error of the change of a gap from row a to row b of a
# K-by-set matrix: the spread of each reference set's own change, times
# sqrt(1 + 1/R) for R sets.
paired_se <- function(sets, a, b) {
  stats::sd(sets[b, ] - sets[a, ]) * sqrt(1 + 1 / ncol(sets))
}

# The gap statistic's own rule (Tibshirani, Walther and Hastie 2001): the
# smallest K whose gap is at least the next K's gap less its standard
# error, over the K scanned in increasing order; the largest K when none is.
classical_gap_k <- function(k, gap, se) {
  ok <- !is.na(gap) & !is.na(se)
  if (!any(ok)) return(NA_integer_)
  o <- order(k)
  o <- o[ok[o]]
  k <- k[o]
  gap <- gap[o]
  se <- se[o]
  m <- length(k)
  if (m > 1L) {
    for (i in seq_len(m - 1L)) if (gap[i] >= gap[i + 1L] - se[i + 1L]) return(k[i])
  }
  k[m]
}

rule_k <- function(ev, rule = rule_defaults) rule_steps(ev, rule)$best

# The evidence with the data's figures at each K from the tightest of its
# clusterings (the least within-cluster sum of squares) among the scan's
# own and the restarts in `pool` (0 the scan's own; all by default), and
# the restarts dropped, as they are spent.
tightest_data <- function(ev, pool = NULL) {
  if (is.null(ev$restart_wss)) return(ev)
  wss <- cbind(ev$log_wss, ev$restart_wss)
  pick <- vapply(seq_along(ev$k), function(i) {
    cand <- if (is.null(pool)) seq_len(ncol(wss)) - 1L else pool[[i]]
    w <- which.min(wss[i, cand + 1L])
    if (length(w)) cand[[w]] else 0L
  }, integer(1))
  ev <- evidence_with_data(ev, pick)
  ev$restart_own <- ev$restart_wss <- ev$restart_clusters <- NULL
  evidence_over(ev, seq_len(ncol(ev$own)))
}

# How often the rule picks each K when its evidence is resampled, `draws`
# times under a seed derived from the scan's: the reference sets with
# replacement and, at each K, the data's clustering from the scan's own and
# its restarts, as another seed would have drawn both; and the sets as
# skewed as the data with replacement too, under a seed of their own
# (another seed draws them afresh as well, and a single one of them can
# decide a K). A table of K by share, largest first.
rule_support <- function(ev, seed, kind = RNGkind(), rule = rule_defaults,
                         draws = rule_draws) {
  m <- ncol(ev$own)
  d <- if (is.null(ev$restart_own)) 0L else ncol(ev$restart_own)
  nk <- length(ev$k)
  skew <- ev$skew_own
  skew_picks <- if (!is.null(skew) && ncol(skew) >= 2L) {
    s <- ncol(skew)
    with_r_seed(seed_for_k(seed, -1L), kind,
                matrix(sample.int(s, s * draws, replace = TRUE), draws))
  }
  picks <- with_r_seed(seed, kind, vapply(seq_len(draws), function(b) {
    sets <- sample.int(m, m, replace = TRUE)
    one <- if (!d) ev
      else if (isTRUE(rule$tightest)) {
        tightest_data(ev, lapply(seq_len(nk), function(i)
          sample.int(d + 1L, d + 1L, replace = TRUE) - 1L))
      } else evidence_with_data(ev, sample.int(d + 1L, nk, replace = TRUE) - 1L)
    if (!is.null(skew_picks)) one$skew_own <- skew[, skew_picks[b, ], drop = FALSE]
    rule_k(evidence_over(one, sets), rule)
  }, integer(1)))
  share <- table(picks) / draws
  share <- share[order(-share, as.integer(names(share)))]
  stats::setNames(as.numeric(share), names(share))
}

# How many resamplings of the evidence weigh the support.
rule_draws <- 200L

# The support a choice needs to stand: below it, the scan draws further
# reference sets, and says it is undecided when they run out.
support_level <- 0.9

# The scan with its chosen K and, when calibrated, its support.
decide_scan <- function(scan, rule = rule_defaults) {
  # The rule reads only the rows it can weigh (no NaN): scan_choice().
  attr(scan, "best") <- scan_choice(scan, rule)
  attr(scan, "support") <- NULL
  view <- rule_view(scan)
  if (isTRUE(attr(scan, "calibrated")) && !is.null(attr(view, "reference_own")) &&
      ncol(attr(view, "reference_own")) >= 2L && nrow(view) &&
      !is.na(attr(scan, "best"))) {
    seed <- seed_for_k(seed_for_k(attr(scan, "seed") %||% 0L, 0L), 0L)
    attr(scan, "support") <- rule_support(rule_evidence(view), seed, rule = rule)
    if (isTRUE(rule$mode)) {
      attr(scan, "best") <- as.integer(names(attr(scan, "support"))[1])
    }
  }
  scan
}

# The share of the resampled reference sets whose choice is the scan's.
scan_support <- function(scan) {
  share <- attr(scan, "support")
  best <- attr(scan, "best")
  if (is.null(share) || is.null(best) || is.na(best)) return(NA_real_)
  unname(share[as.character(best)] %|NA|% 0)
}

`%|NA|%` <- function(a, b) if (is.na(a)) b else a

# The scan as it stands on its first m reference sets, decided again: what
# a scan that stopped drawing at m sets holds, as set r is the same set
# whenever it is drawn.
scan_first_sets <- function(scan, m, rule = rule_defaults) {
  ev <- evidence_over(rule_evidence(scan), seq_len(m))
  for (col in c("reference", "gap", "gap_se", "wss_gap", "wss_se")) {
    scan[[col]] <- ev[[col]]
  }
  attr(scan, "reference_own") <- ev$own
  attr(scan, "reference_wss") <- ev$wss
  attr(scan, "references") <- m
  decide_scan(scan, rule)
}

# The scan a run with `references` sets first and at most `cap` would
# return, from a scan holding at least `cap` sets.
# Its skewed sets, held at every K, count only at the K where that scan
# would have clustered them.
scan_as_drawn <- function(scan, references, cap, rule = rule_defaults) {
  full <- !is.null(attr(scan, "skew_own"))
  at <- integer()
  settle <- function(m) {
    repeat {
      out <- scan_first_sets(if (full) skew_only_at(scan, at) else scan, m, rule)
      need <- if (full) setdiff(skew_needed(out, rule), at) else integer()
      if (!length(need)) return(out)
      at <<- c(at, need)
    }
  }
  m <- references
  out <- settle(m)
  while (m < cap && needs_more_sets(out)) {
    m <- min(cap, m + references)
    out <- settle(m)
  }
  attr(out, "full_skew_own") <- NULL
  out
}

needs_more_sets <- function(scan) {
  support <- scan_support(scan)
  !is.na(support) && support < support_level
}

# The data's own side of the evidence moves with the seed too: k-means
# from other starts may settle elsewhere at some K. So a calibrated scan
# clusters the data again at every K under `data_restarts` further seeds
# (restart j at K under seed_for_k(s_K, j), apart from the reference sets'
# -r), and the support resamples these beside the reference sets.
data_restarts <- 4L

restart_tasks <- function(data, k, base, restarts, fits, settings) {
  lapply(restarts, function(j) {
    c(settings, list(type = "restart", data = data, dd = fits$dd, k = k,
                     j = j, distinct = fits$distinct,
                     seeds = vapply(k, function(kk)
                       seed_for_k(seed_for_k(base, kk), j), integer(1))))
  })
}

# One restart: the data clustered at every K under the restart's seeds,
# with each K's own-cluster stability, log within-cluster sum of squares,
# and its clusters' sizes and own stabilities (as the scan's `clusters`).
run_restart <- function(task) {
  input <- clustering_input(task, task$data)
  n <- nrow(task$data)
  m <- length(task$k)
  own <- wss <- numeric(m)
  clusters <- vector("list", m)
  for (i in seq_len(m)) {
    at <- suppressWarnings(labels_at(task, input, task$k[[i]], task$seeds[[i]]))
    d <- distances_of(at, task$data, task$dd, task$method, task$threads,
                      fit_data = input)
    cl <- as_clusters(at$labels, n, k = ncol(d), columns = colnames(d),
                      where = "d", call = NULL)
    s <- stability_engine(d, task$beta, task$threads, NULL)
    mine <- s[cbind(seq_len(n), cl$codes)]
    size <- tabulate(cl$codes, ncol(d))
    own[[i]] <- sum(mine) / n
    clusters[[i]] <- list(size = size, own = vapply(seq_len(ncol(d)), function(g)
      if (size[[g]]) sum(mine[cl$codes == g]) / size[[g]] else NA_real_, 0))
    wss[[i]] <- log_wss(task$data, at$labels)
  }
  list(type = "restart", j = task$j, own = own, log_wss = wss,
       clusters = clusters)
}

# The restarts' figures as K-by-restart matrices (`own`, `wss`) and, per
# K, a list of each restart's clusters; NULL without restarts.
restart_evidence <- function(restarts, keys) {
  if (!length(restarts)) return(NULL)
  list(own = per_k(restarts, "own", keys), wss = per_k(restarts, "log_wss", keys),
       clusters = stats::setNames(lapply(seq_along(keys), function(i)
         lapply(restarts, function(r) r$clusters[[i]])), keys))
}
