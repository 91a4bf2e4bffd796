# Reference sets as skewed as the data. On a skewed body without clusters
# (log-normal or exponential columns) k-means cuts large pieces that sit
# more firmly than in the scan's uniform reference sets, which have no
# skew. So the scan also draws a few sets from its reference in a space
# where each column is made as near normal as a monotone power transform
# makes it (Yeo-Johnson's, which takes any sign, its lambda of largest
# normal likelihood), and maps them back column by column. A skewed
# unimodal column gets a lambda far from 1 and its sets keep the skew; a
# multimodal or symmetric column gets a lambda near 1 and its sets are
# almost the scan's own, so clusters along the axes stay clusters. A K
# counts only when its points also sit more firmly than in these sets, by
# `skew_level` standard errors.

# Yeo-Johnson's transform of v, for one lambda, and its inverse.
yeo_johnson <- function(v, lambda) {
  out <- v
  pos <- v >= 0
  out[pos] <- if (abs(lambda) < 1e-8) log1p(v[pos]) else
    ((v[pos] + 1)^lambda - 1) / lambda
  out[!pos] <- if (abs(lambda - 2) < 1e-8) -log1p(-v[!pos]) else
    -((1 - v[!pos])^(2 - lambda) - 1) / (2 - lambda)
  out
}

yeo_johnson_inverse <- function(y, lambda) {
  out <- y
  pos <- y >= 0
  out[pos] <- if (abs(lambda) < 1e-8) expm1(y[pos]) else
    (lambda * y[pos] + 1)^(1 / lambda) - 1
  out[!pos] <- if (abs(lambda - 2) < 1e-8) -expm1(-y[!pos]) else
    1 - (1 - (2 - lambda) * y[!pos])^(1 / (2 - lambda))
  out
}

# The lambda in [-2, 3] of largest normal likelihood of the transformed v.
yeo_johnson_lambda <- function(v) {
  n <- length(v)
  jacobian <- sum(sign(v) * log1p(abs(v)))
  loglik <- function(lambda) {
    t <- yeo_johnson(v, lambda)
    -n / 2 * log(sum((t - mean(t))^2) / n) + (lambda - 1) * jacobian
  }
  stats::optimize(loglik, c(-2, 3), maximum = TRUE)$maximum
}

# One reference set as skewed as `data`: each column centred at its median
# and scaled by its standard deviation (so the transform does not depend on
# the column's location and units), transformed, the scan's `reference`
# drawn over the transformed columns, and each column mapped back. Where
# the transform bounds a side (lambda outside (0, 2)), the set stops at the
# data's own extreme on that side, as the inverse is not defined beyond.
skew_reference <- function(data, reference = "pca") {
  mid <- apply(data, 2L, stats::median)
  s <- apply(data, 2L, stats::sd)
  s[!is.finite(s) | s <= 0] <- 1
  z <- sweep(sweep(data, 2L, mid), 2L, s, "/")
  lambda <- apply(z, 2L, yeo_johnson_lambda)
  t <- z
  for (j in seq_len(ncol(z))) t[, j] <- yeo_johnson(z[, j], lambda[[j]])
  r <- reference_data(t, reference)
  for (j in seq_len(ncol(z))) {
    if (lambda[[j]] < 1e-8) r[, j] <- pmin(r[, j], max(t[, j]))
    if (lambda[[j]] > 2 - 1e-8) r[, j] <- pmax(r[, j], min(t[, j]))
    r[, j] <- yeo_johnson_inverse(r[, j], lambda[[j]])
  }
  sweep(sweep(r, 2L, s, "*"), 2L, mid, "+")
}

# The skewed sets are clustered only at the K that need them: those the
# rule's other steps support (the step can take support away, never give
# it), as the scan finds them. Elsewhere their figures are NA, and a
# resampling of the support that supports such a K lets it pass.

# The skewed sets' own-cluster stability as a K-by-set matrix (NA at the K
# not clustered), from the results of their tasks, which come in rounds of
# sets 1..skew_sets over the K a round needed; NULL without any.
skew_evidence <- function(results, k) {
  sets <- results[is_skewed_result(results)]
  if (!length(sets)) return(NULL)
  out <- matrix(NA_real_, length(k), skew_sets, dimnames = list(as.character(k), NULL))
  for (i in seq_along(sets)) {
    r <- (i - 1L) %% skew_sets + 1L
    out[match(sets[[i]]$k, k), r] <- sets[[i]]$own
  }
  out
}

# Which results are of the skewed sets' tasks (reference "skewed ...").
is_skewed_result <- function(results) {
  vapply(results, function(r) identical(r$type, "reference") &&
           startsWith(r$reference %||% "", "skewed "), NA)
}

# The tasks of the skewed sets 1..skew_sets at the K `k`: drawn and
# clustered under the seeds of the scan's own reference sets 1..skew_sets,
# so that skewed set r is the scan's set r drawn in the transformed
# columns, and its figure at a K the same whichever K a round clusters.
skew_tasks <- function(data, k, base, reference, tree, settings) {
  reference_tasks(data, k, base, paste("skewed", reference),
                  seq_len(skew_sets), tree, settings)
}

# The K a calibrated scan must still cluster its skewed sets at: supported
# by the rule's other steps, on the rows it weighs, without their figures.
skew_needed <- function(scan, rule = rule_defaults) {
  if (!isTRUE(attr(scan, "calibrated")) || is.na(rule$skew %||% NA_real_)) {
    return(integer())
  }
  view <- rule_view(scan)
  if (!nrow(view) || is.null(attr(view, "reference_own"))) return(integer())
  others <- utils::modifyList(rule, list(skew = NA_real_))
  supported <- rule_steps(rule_evidence(view), others)$supported
  have <- attr(view, "skew_own")
  held <- if (is.null(have)) rep(FALSE, nrow(view)) else
    apply(!is.na(have), 1L, any)
  view$k[supported & !held]
}

# A scan holding its skewed sets at every K (a capture), as a scan that
# clustered them only where needed would hold them: NA outside `k`.
skew_only_at <- function(scan, k) {
  m <- attr(scan, "full_skew_own") %||% attr(scan, "skew_own")
  if (is.null(m)) return(scan)
  attr(scan, "full_skew_own") <- m
  m[!scan$k %in% k, ] <- NA_real_
  # None clustered: none held, as in the scan.
  attr(scan, "skew_own") <- if (length(k)) m
  scan
}

# The K whose own-cluster stability does not rise above the skewed sets'
# by `rule$skew` standard errors of theirs. None flagged without the sets,
# or with `rule$skew` NA.
skewed_k <- function(ev, rule = rule_defaults) {
  none <- rep(FALSE, length(ev$k))
  m <- ev$skew_own
  if (is.null(m) || is.na(rule$skew %||% NA_real_)) return(none)
  gap <- ev$own_stability - rowMeans(m)
  se <- apply(m, 1L, stats::sd) * sqrt(1 + 1 / ncol(m))
  out <- ev$k > 1L & !(gap > rule$skew * se)
  out[is.na(out)] <- FALSE
  out
}
