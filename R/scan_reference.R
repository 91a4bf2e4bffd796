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

# The reference columns of the table: the mean own-cluster stability of the
# reference sets, the gap, its standard error and the dispersion gap.
reference_gaps <- function(table, refs, log_wss) {
  m <- nrow(table)
  own <- vapply(refs, `[[`, numeric(m), "own")
  wss <- vapply(refs, `[[`, numeric(m), "log_wss")
  own <- matrix(own, m)
  wss <- matrix(wss, m)
  r <- ncol(own)
  reference <- rowMeans(own)
  spread <- apply(own, 1L, stats::sd)
  data.frame(reference = reference,
             gap = table$own_stability - reference,
             gap_se = spread * sqrt(1 + 1 / r),
             wss_gap = rowMeans(wss) - log_wss,
             wss_se = apply(wss, 1L, stats::sd) * sqrt(1 + 1 / r))
}

# The z-score a gap must reach for its K to count as structure.
gap_threshold <- 3

# The K of the scan. Calibrated: among the K whose gap is positive and at
# least `gap_threshold` standard errors, those within one standard error of
# the largest gap; of those, the smallest K whose dispersion gap is within
# one standard error of their largest dispersion gap. When no K qualifies,
# K = 1 if it was scanned, else the smallest K.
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
  gap <- scan$gap
  top <- which(supported)[which.max(gap[supported])]
  near <- which(supported & gap >= gap[top] - scan$gap_se[top])
  wss <- scan$wss_gap
  tight <- near[which.max(wss[near])]
  near <- near[wss[near] >= wss[tight] - scan$wss_se[tight]]
  min(k[near])
}

supported_k <- function(scan) {
  gap <- scan$gap
  se <- scan$gap_se
  ok <- !is.na(gap) & scan$k > 1L & gap > 0
  ok & (se <= 0 | gap >= gap_threshold * se)
}
