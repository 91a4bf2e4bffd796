# The methods of a score: as.data.frame(), print(), summary() and the
# summary's print.

#' @rdname stability_score
#' @param row.names,optional Ignored (the rows are named after the points).
#' @details \code{as.data.frame()} of a score has one row per point, in the
#'   shape of \code{cluster::silhouette()}'s table: \code{cluster} (its
#'   label), \code{stability} (its stability in its own cluster),
#'   \code{neighbor} (the other cluster where it is most stable; \code{NA}
#'   with a single cluster) and \code{neighbor_stability} (its stability
#'   there).  The rows are named after the points: the row names of the
#'   distances (of the data, for a fit), or else the points' positions in
#'   the input, so that with noise left out the names still say which point
#'   each row is (and \code{merge()} by row name finds it).
#' @export
as.data.frame.perturbix_score <- function(x, row.names = NULL, optional = FALSE,
                                          noise = FALSE, ...) {
  if (!(isTRUE(noise) || isFALSE(noise))) {
    abort("noise must be TRUE (a row for every point, noise too) or FALSE",
          "argument", method_call())
  }
  s <- x$stability
  n <- nrow(s)
  own <- as.integer(x$labels)
  others <- s
  others[cbind(seq_len(n), own)] <- -Inf
  neighbor <- if (ncol(s) > 1L) max.col(others, ties.method = "first") else
    rep(NA_integer_, n)
  neighbor[!is.na(neighbor) & neighbor == own] <- NA_integer_
  clusters <- levels(x$labels)
  left_out <- x$noise %||% integer(0)
  at <- if (length(left_out)) seq_len(n + length(left_out))[-left_out] else
    seq_len(n)
  points <- rownames(s) %||% as.character(at)
  table <- data.frame(
    cluster = factor(clusters[own], levels = clusters),
    stability = s[cbind(seq_len(n), own)],
    neighbor = factor(clusters[neighbor], levels = clusters),
    neighbor_stability = s[cbind(seq_len(n), neighbor)],
    row.names = points,
    stringsAsFactors = FALSE
  )
  if (!noise || !length(left_out)) return(table)
  # The noise rows, named as the kept rows are, then every row at its place.
  noise_labels <- x$noise_labels
  if (length(noise_labels) != length(left_out)) {
    noise_labels <- rep("noise", length(left_out))
  }
  levels <- c(sort(setdiff(unique(noise_labels), clusters)), clusters)
  noise_names <- if (is.null(rownames(s))) as.character(left_out) else
    names(left_out) %||% as.character(left_out)
  all <- data.frame(
    cluster = factor(c(clusters[own], noise_labels), levels = levels),
    stability = c(table$stability, rep(NA_real_, length(left_out))),
    neighbor = factor(c(clusters[neighbor], rep(NA, length(left_out))),
                      levels = clusters),
    neighbor_stability = c(table$neighbor_stability,
                           rep(NA_real_, length(left_out))),
    row.names = c(points, noise_names),
    stringsAsFactors = FALSE
  )
  all[order(c(at, left_out)), , drop = FALSE]
}

#' @rdname stability_score
#' @param object A result of \code{stability_score()}.
#' @param digits The number of significant digits to print.
#' @export
print.perturbix_score <- function(x, digits = 4, ...) {
  cat(sprintf("Stability score of %s in %s\n",
              counted(length(x$labels), "point"), counted(length(x$sizes), "cluster")))
  if (length(x$noise)) {
    cat(sprintf("  %d noise point%s left out\n", length(x$noise),
                if (length(x$noise) > 1L) "s" else ""))
  }
  if (!is.null(x$distances)) {
    cat(sprintf("  distances: %s\n", x$distances))
  }
  cat(sprintf("  mean baseline score  %s  (%s, %s, seed %d, beta %s)\n",
              format(x$score, digits = digits), counted(x$baselines, "baseline"),
              x$scheme, x$seed,
              format(x$beta, digits = digits)))
  cat(sprintf("  own-cluster stability %s\n",
              format(x$own_stability, digits = digits)))
  cat("Mean stability of each cluster's points in their own cluster:\n")
  print(own_cluster_means(x), digits = digits)
  invisible(x)
}

own_cluster_means <- function(x) {
  means <- diag(x$cluster_stability)
  means[x$sizes == 0] <- NA
  stats::setNames(means, names(x$sizes))
}

#' @rdname stability_score
#' @export
summary.perturbix_score <- function(object, ...) {
  own <- object$stability[cbind(seq_along(object$labels),
                                as.integer(object$labels))]
  by_cluster <- split(own, object$labels)
  clusters <- data.frame(
    size = as.integer(object$sizes),
    own_stability = own_cluster_means(object),
    min_stability = vapply(by_cluster, function(v)
      if (length(v)) min(v) else NA_real_, numeric(1)),
    row.names = names(object$sizes)
  )
  structure(list(
    score = object$score,
    baselines = stats::quantile(object$baseline_scores,
                                c(0, 0.05, 0.5, 0.95, 1), names = TRUE,
                                na.rm = TRUE),
    own_stability = object$own_stability,
    clusters = clusters,
    settings = object[c("beta", "baselines", "seed", "scheme")]
  ), class = "summary.perturbix_score")
}

#' @rdname stability_score
#' @export
print.summary.perturbix_score <- function(x, digits = 4, ...) {
  s <- x$settings
  cat(sprintf("Stability score %s against %s (%s, seed %d, beta %s)\n",
              format(x$score, digits = digits), counted(s$baselines, "baseline"),
              s$scheme, s$seed,
              format(s$beta, digits = digits)))
  cat("Baseline scores:\n")
  print(x$baselines, digits = digits)
  cat(sprintf("Own-cluster stability %s\n",
              format(x$own_stability, digits = digits)))
  cat("Clusters:\n")
  print(x$clusters, digits = digits)
  invisible(x)
}
