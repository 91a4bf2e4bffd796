# A scan's table may hold NaN: a within-cluster sum of squares of 0 (as
# many clusters as distinct points, or identical points) has a log of -Inf,
# and the dispersion gap is then NaN; a clustering function given data
# whose squares overflow or underflow can give NaN stabilities. Such a K
# cannot be weighed, so the rule that chooses K reads only the rows it can
# weigh, the scan says which K it left out and why, and the chosen K is
# always one of the K scanned, or NA.

# The rows the rule may read: K = 1 (every point in one cluster: the answer
# when no K is supported), and every K whose gap, dispersion gap and their
# standard errors are not NaN. An uncalibrated scan keeps every row: its
# choice, the highest mean baseline score, passes over NaN.
rule_rows <- function(scan) {
  keep <- rep(TRUE, nrow(scan))
  if (!isTRUE(attr(scan, "calibrated"))) return(keep)
  for (col in intersect(c("gap", "gap_se", "wss_gap", "wss_se"), names(scan))) {
    keep <- keep & !is.na(scan[[col]])
  }
  keep | scan$k == 1L
}

# The scan restricted to the rows the rule may read.
rule_view <- function(scan) {
  keep <- rule_rows(scan)
  if (all(keep)) scan else scan_rows(scan, which(keep), decide = FALSE)
}

# The chosen K: choose_k() over the rows the rule may read; NA when it
# finds none among the K scanned.
scan_choice <- function(scan, rule = rule_defaults) {
  best <- choose_k(rule_view(scan), rule)
  if (length(best) != 1L || is.na(best) || !best %in% scan$k) return(NA_integer_)
  as.integer(best)
}

# The K left out of the choice, for print.
left_out_k <- function(scan) scan$k[!rule_rows(scan)]

# One warning when the table holds NaN: where, why, and what the choice of
# K does about it. `data_wss` is the data's log within-cluster sum of
# squares per row, `ref_wss` a K-by-set matrix of the reference sets' (or
# NULL).
warn_nan_table <- function(table, data_wss, ref_wss = NULL, call) {
  # `table` is the scan itself, with its attributes.
  cols <- intersect(c("score", "own_stability", "reference", "gap", "gap_se",
                      "wss_gap", "wss_se"), names(table))
  hit <- vapply(cols, function(col) any(is.na(table[[col]])), NA)
  if (!any(hit)) return(invisible())
  k <- table$k
  rows <- Reduce(`|`, lapply(cols[hit], function(col) is.na(table[[col]])))
  ks <- function(which) paste(sort(unique(k[which])), collapse = ", ")
  why <- character()
  ref_zero <- ref_bad <- rep(FALSE, length(k))
  if (!is.null(ref_wss) && length(ref_wss)) {
    ref_zero <- apply(ref_wss == -Inf, 1L, any)
    ref_bad <- apply(is.na(ref_wss) | ref_wss == Inf, 1L, any)
  }
  zero <- (data_wss == -Inf & !is.na(data_wss)) | ref_zero
  if (any(zero & rows)) {
    why <- c(why, sprintf(paste0("at K = %s the within-cluster sum of squares ",
                                 "is 0 on the data or on a reference set (no ",
                                 "more distinct points than clusters), so its ",
                                 "log is -Inf"), ks(zero & rows)))
  }
  bad <- (is.nan(data_wss) | data_wss == Inf) | ref_bad
  if (any(bad & rows, na.rm = TRUE)) {
    why <- c(why, sprintf(paste0("at K = %s a within-cluster sum of squares is ",
                                 "not finite (coordinates too large for their ",
                                 "squares)"), ks(bad & rows)))
  }
  stab <- is.na(table$own_stability)
  if (!is.null(table$reference)) stab <- stab | is.na(table$reference)
  if (any(stab)) {
    why <- c(why, sprintf("at K = %s the stabilities hold NaN", ks(stab)))
  }
  if (!length(why)) why <- sprintf("at K = %s", ks(rows))
  out <- !rule_rows(table)
  left <- if (!any(out)) "" else
    sprintf("; K = %s cannot be weighed and are left out of the choice of K",
            ks(out))
  warn(sprintf("the table holds NaN in %s: %s%s",
                  paste(cols[hit], collapse = ", "),
                  paste(why, collapse = "; "), left), "nan", call)
}
