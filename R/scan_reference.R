# The calibration of a stability scan: reference data without clusters,
# the gap of the data's own-cluster stability over theirs, and the rule that
# turns the gaps into one K.

# One reference data set: as many points as `data`, uniform over the box of
# the data's principal components ("pca", rotated back into the data's
# coordinates) or over the range of each column ("box"). Draws from R's
# random number generator.
reference_data <- function(data, reference) {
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
# standard error, the dispersion gap over the same sets (`wss`), and the
# dispersion gap over the coordinate box (`box_wss`: the sets drawn over
# the range of each column; the same sets as `own`'s when those are drawn
# there).
reference_gaps <- function(table, own, wss, box_wss, log_wss) {
  se <- function(v) apply(v, 1L, stats::sd) * sqrt(1 + 1 / ncol(v))
  data.frame(reference = unname(rowMeans(own)),
             gap = table$own_stability - unname(rowMeans(own)),
             gap_se = unname(se(own)),
             wss_gap = unname(rowMeans(wss)) - log_wss,
             wss_se = unname(se(wss)),
             box_gap = unname(rowMeans(box_wss)) - log_wss,
             box_se = unname(se(box_wss)))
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
# short of the tightest among the K of near-equal stability gaps: a
# dispersion gap creeps up as a wide cluster is cut into ever smaller
# pieces, and such pieces should not outweigh a smaller K by less.
tie_tolerance <- 2

# The K of the scan. Calibrated: among the K whose gap is positive and at
# least `gap_threshold` standard errors, those within one standard error of
# the largest gap; of those, the smallest K whose dispersion gap is within
# `tie_tolerance` standard errors of their largest dispersion gap. That K
# then moves to the K of the classical gap rule over the coordinate box
# when the evidence allows (see box_k()). When no K qualifies, K = 1 if
# it was scanned, else the smallest K.
# Uncalibrated: the K of the highest mean baseline score.
choose_k <- function(scan) {
  k <- scan$k
  if (!length(k)) return(NA_integer_)
  if (!isTRUE(attr(scan, "calibrated"))) {
    if (all(is.na(scan$score))) return(NA_integer_)
    return(k[which.max(scan$score)])
  }
  supported <- supported_k(scan)
  if (!any(supported)) return(min(k))
  box_k(scan, stability_k(scan, supported), supported)
}

# The K of the stability gap and the tie-break by dispersion, among the
# supported K.
stability_k <- function(scan, supported = supported_k(scan)) {
  gap <- scan$gap
  top <- which(supported)[which.max(gap[supported])]
  near <- which(supported & gap >= gap[top] - scan$gap_se[top])
  wss <- scan$wss_gap
  tight <- near[which.max(wss[near])]
  near <- near[wss[near] >= wss[tight] - tie_tolerance * scan$wss_se[tight]]
  min(scan$k[near])
}

# The stability's K reconciled with the classical gap rule over the
# coordinate box: up on clear evidence (raised_k()), down where the
# stability gap does not tell the two K apart (lowered_k()).
box_k <- function(scan, chosen, supported) {
  if (is.null(scan$box_gap)) return(chosen)
  classical <- classical_gap_k(scan$k, scan$box_gap, scan$box_se)
  if (is.na(classical) || classical == chosen) return(chosen)
  if (classical > chosen) raised_k(scan, chosen, classical, supported)
  else lowered_k(scan, chosen, classical, supported)
}

# A wide cluster in many dimensions can be cut into pieces that sit about
# as firmly as the whole cluster, relative to the reference sets, and the
# stability gap then barely moves with K; the dispersion over the
# coordinate box stops at the real clusters. Its smaller K is taken when
# that K is supported and its stability gap is within `tie_tolerance`
# standard errors of the chosen K's. The standard error is that of the
# difference, as each reference set is clustered at both K.
lowered_k <- function(scan, chosen, classical, supported) {
  own <- attr(scan, "reference_own")
  if (is.null(own)) return(chosen)
  to <- match(classical, scan$k)
  from <- match(chosen, scan$k)
  if (!supported[to]) return(chosen)
  spread <- paired_se(own, from, to)
  if (is.na(spread) || scan$gap[to] < scan$gap[from] - tie_tolerance * spread) {
    return(chosen)
  }
  classical
}

# Close clusters in many dimensions can hold together as firmly as one
# cluster as they do apart, so the stability gap alone merges them; the
# within-cluster dispersion over the coordinate box still sees them apart.
# That box also cuts elongated clusters and wide ones into pieces, so its
# K is taken only on clear evidence:
# - its stability gap supports it;
# - each step of the box's dispersion gap from the chosen K up to it
#   clears `gap_threshold` standard errors of the step itself (every
#   reference set is clustered at both K, so the step's spread is the
#   spread of the sets' own steps, free of how far apart the sets lie);
# - the dispersion gap over the principal components' box does not fall
#   by more than its standard error on the way: that box follows an
#   elongated cluster, and its pieces are no tighter than uniform data's.
raised_k <- function(scan, chosen, classical, supported) {
  sets <- attr(scan, "box_wss")
  if (is.null(sets)) return(chosen)
  k <- scan$k
  to <- match(classical, k)
  from <- match(chosen, k)
  if (!supported[to]) return(chosen)
  if (scan$wss_gap[to] < scan$wss_gap[from] - scan$wss_se[to]) return(chosen)
  steps <- which(k >= chosen & k <= classical)
  steps <- steps[order(k[steps])]
  for (i in seq_len(length(steps) - 1L)) {
    a <- steps[i]
    b <- steps[i + 1L]
    spread <- paired_se(sets, a, b)
    step <- scan$box_gap[b] - scan$box_gap[a]
    if (is.na(step) || is.na(spread) || step < gap_threshold * spread) return(chosen)
  }
  classical
}

# The standard error of the change of a gap from row a to row b of a
# K-by-set matrix: the spread of each reference set's own change, as a gap
# is, times sqrt(1 + 1/R) for R sets.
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

supported_k <- function(scan) {
  gap <- scan$gap
  se <- scan$gap_se
  ok <- !is.na(gap) & scan$k > 1L & gap > 0
  ok & (se <= 0 | gap >= gap_threshold * se)
}
