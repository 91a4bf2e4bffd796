# Fits without centres that carry a metric of their own: hclust trees (and
# factoextra's hcut, an hclust cut at k), cluster::agnes and diana trees,
# and cluster::fanny. A tree is scored on the labels of one cut; all of
# them on the average-linkage (or medoid) distances of the dissimilarities
# they were built from.

# Whether a fit is a tree that is cut into clusters: an hclust tree or
# cluster's agnes and diana ("twins").
is_tree <- function(fit) inherits(fit, c("hclust", "twins"))

# A tree as an hclust tree, which cutree() cuts: agnes and diana trees
# through cluster's as.hclust() method, whose merges keep the points'
# order.
as_hclust_tree <- function(tree, call) {
  if (inherits(tree, "hclust")) return(tree)
  if (!requireNamespace("cluster", quietly = TRUE)) {
    abort(sprintf("cutting an %s tree needs the cluster package; install it",
                  class(tree)[1]), "fit", call)
  }
  stats::as.hclust(tree)
}

# The labels of a tree cut into k clusters, k checked against its size.
cut_tree <- function(tree, k, call) {
  tree <- as_hclust_tree(tree, call)
  n <- length(tree[["order"]])
  k <- as_count(k, "k", min = 1L, call = call)
  if (k > n) {
    abort(sprintf("k must be from 1 to the %d points of the tree, not %d", n, k),
          "argument", call)
  }
  as.integer(stats::cutree(tree, k))
}

# A tree with its data: cut at k (or, for an hcut, its own $cluster when no
# k is given), then scored as any fit.
score_tree <- function(fit, x, k = NULL, ..., call) {
  what <- if (inherits(fit, "hclust")) "hclust()" else
    sprintf("cluster::%s()", class(fit)[1])
  if (!is.null(k)) {
    fit[["cluster"]] <- cut_tree(fit, k, call)
  } else if (!(inherits(fit, "hcut") && !is.null(fit[["cluster"]]))) {
    abort(sprintf(paste0("d is a tree from %s; cut it into clusters first and ",
                         "score the labels with the distances, as in ",
                         "stability_score(dist(x), cutree(tree, k)), or give ",
                         "k, as in stability_score(tree, x, k = 3)"), what),
          "argument", call)
  }
  if (missing(x)) x <- NULL
  score_fit(fit, x, ..., call = call)
}

# The dissimilarities a fit without centres was built from, and their
# route in words; NULL for a fit that keeps no metric. An hclust tree
# names its metric in $dist.method (dist()'s methods); agnes, diana and
# fanny keep their dissimilarities in $diss when asked to, and otherwise
# name their metric and standardisation in their call (standardised as pam
# does, by the column means and mean absolute deviations, unless `x`
# carries the scaling of the standardised data they keep).
own_dissimilarities <- function(fit, x, call) {
  if (inherits(fit, "hclust")) {
    metric <- fit[["dist.method"]]
    methods <- c("euclidean", "maximum", "manhattan", "canberra", "binary",
                 "minkowski")
    if (!is.character(metric) || length(metric) != 1L ||
        !metric %in% methods || metric == "minkowski") {
      metric <- "euclidean"
    }
    return(list(dd = stats::dist(x, metric),
                how = if (metric == "euclidean") "dist(x)" else
                  sprintf("dist(x, \"%s\")", metric)))
  }
  if (!inherits(fit, c("twins", "fanny"))) return(NULL)
  diss <- fit[["diss"]]
  if (inherits(diss, "dist") || inherits(diss, "dissimilarity")) {
    if (length(diss) == nrow(x) * (nrow(x) - 1) / 2) {
      return(list(dd = diss, how = "the fit's own dissimilarities ($diss)"))
    }
  }
  metric <- fit[["call"]][["metric"]]
  metric <- if (is.character(metric) && length(metric) == 1L) metric else
    "euclidean"
  if (!metric %in% c("euclidean", "manhattan", "SqEuclidean")) {
    abort(sprintf(paste0("the %s fit used the \"%s\" metric, which the score ",
                         "does not recompute; pass its dissimilarities as x"),
                  class(fit)[1], metric), "fit", call)
  }
  stand <- pam_standardised(fit)
  if (stand) {
    spread <- attr(fit[["data"]], "scaled:scale")
    if (is.null(spread) || !identical(attr(x, "scaled:scale"), spread)) {
      centre <- colMeans(x)
      spread <- colMeans(abs(sweep(x, 2L, centre)))
      spread[!(is.finite(spread) & spread > 0)] <- 1
      x <- scale(x, centre, spread)
    }
  }
  dd <- if (metric == "SqEuclidean") stats::dist(x)^2 else
    stats::dist(x, metric)
  named <- c(euclidean = "Euclidean", manhattan = "Manhattan",
             SqEuclidean = "squared Euclidean")[[metric]]
  list(dd = dd, how = paste0("dist(x), ", named,
                             if (stand) ", over the standardised data"))
}
