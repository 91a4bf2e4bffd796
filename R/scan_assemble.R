# The scan's result: its table, the chosen K and the details, put together
# from the results of its tasks.

# Why a scan could not be calibrated, in words for its print.
uncalibrated_reason <- function(given, references, dist_input) {
  if (!is.null(given)) return("given labels cannot be re-clustered on reference data")
  if (dist_input) return("a \"dist\" object gives no data to draw reference sets from")
  if (references == 0L) return("references = 0")
  NULL
}

# The table, the chosen K and the details, from the task results.
assemble_scan <- function(results, k, given, n, base, calibrated, reference,
                          how, n_refs, dist_input) {
  is_ref <- vapply(results, function(r) identical(r$type, "reference"), NA) &
    !is_skewed_result(results)
  is_data <- vapply(results, function(r) identical(r$type, "data"), NA)
  data <- results[is_data]
  refs <- results[is_ref]
  table <- do.call(rbind, lapply(data, `[[`, "row"))
  keys <- if (!is.null(given$names)) given$names else as.character(k)
  restarts <- if (calibrated) restart_evidence(results[vapply(results, function(r)
    identical(r$type, "restart"), NA)], keys)
  if (!is.null(given$names)) table <- cbind(name = keys, table)
  own <- wss <- data_wss <- NULL
  if (calibrated) {
    own <- per_k(refs, "own", keys)
    wss <- per_k(refs, "log_wss", keys)
    data_wss <- vapply(data, `[[`, 0, "log_wss")
    table <- cbind(table, reference_gaps(table, own, wss, data_wss))
  }
  rownames(table) <- NULL
  scan <- structure(table, class = c("perturbix_scan", "data.frame"),
                    calibrated = calibrated,
                    uncalibrated = if (!calibrated)
                      uncalibrated_reason(given, n_refs, dist_input),
                    reference = if (calibrated) reference,
                    references = if (calibrated) n_refs else 0L,
                    seed = base,
                    scores = stats::setNames(lapply(data, `[[`, "score"), keys),
                    fits = stats::setNames(lapply(data, `[[`, "fit"), keys),
                    centres = stats::setNames(lapply(data, `[[`, "centres"), keys),
                    clusters = stats::setNames(lapply(data, function(r)
                      list(size = as.integer(r$score$sizes),
                           own = unname(diag(r$score$cluster_stability)))), keys),
                    reference_own = own,
                    reference_wss = wss,
                    log_wss = data_wss,
                    restart_own = restarts$own,
                    restart_wss = restarts$wss,
                    restart_clusters = restarts$clusters,
                    skew_own = if (calibrated) skew_evidence(results, k),
                    clustering = how,
                    n = n)
  decide_scan(scan)
}
