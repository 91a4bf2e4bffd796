# The earlier rule's step over the coordinate box (the classical gap rule
# over 20 coordinate-box sets raising or lowering the stability's K), kept
# here to weigh it on the same captures as the rule that replaced it.
gap_threshold <- 3
tie_tolerance <- 2

old_scan <- function(one) {
  s <- ns$scan_first_sets(one$scan, 20L)
  box <- one$box
  se <- function(v) apply(v, 1L, stats::sd) * sqrt(1 + 1 / ncol(v))
  s$box_gap <- rowMeans(box) - attr(s, "log_wss")
  s$box_se <- se(box)
  attr(s, "box_wss") <- box
  s
}

old_supported <- function(s) !is.na(s$gap) & s$k > 1L & s$gap > 0 &
  (s$gap_se <= 0 | s$gap >= gap_threshold * s$gap_se)

# The earlier rule whole: supported K, the dispersion tie-break, the box step.
old_rule_k <- function(one) {
  s <- old_scan(one)
  sup <- old_supported(s)
  if (!any(sup)) return(min(s$k))
  ev <- ns$rule_evidence(s)
  chosen <- ns$pick_k(ev, sup)$best
  old_box_step(s, chosen, sup)
}

# The box step applied to another rule's K (with that rule's support).
old_box_k <- function(one, chosen) {
  s <- old_scan(one)
  sup <- ns$supported_k(ns$scan_first_sets(one$scan, 20L))
  if (!any(sup)) return(chosen)
  old_box_step(s, chosen, sup)
}

# The stability's K reconciled with the classical gap rule over the
# coordinate box: up on clear evidence (raised_k()), down where the
# stability gap does not tell the two K apart (lowered_k()).
old_box_step <- function(scan, chosen, supported) {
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

# The paired standard error and the classical gap rule, as the package
# has them.
paired_se <- perturbix:::paired_se
classical_gap_k <- perturbix:::classical_gap_k
