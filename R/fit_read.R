# What the package reads of the clusterings R users already have: kmeans
# ($cluster, $centers), cluster::pam and clara ($clustering, $medoids),
# mclust::Mclust ($classification, $parameters$mean), dbscan::dbscan,
# hdbscan and optics ($cluster, 0 for noise), and plain label vectors:
# labels, noise label, kept data and centres. stability_score() and
# stability_scan() both read fits through these.

# The cluster of each point in a fit, or the fit itself when it is a vector
# of labels.
fit_labels <- function(fit, call) {
  labels <- labels_of(fit)
  if (!is.null(labels)) return(labels)
  abort(paste0("the clustering function must return a vector of labels, or a ",
               "fit holding them in $cluster (as kmeans() and dbscan::dbscan() ",
               "do), $clustering (as cluster::pam() does) or $classification ",
               "(as mclust::Mclust() does)"), "clustering", call)
}

labels_of <- function(fit) {
  if (is.factor(fit) || (is.atomic(fit) && is.null(dim(fit)))) return(fit)
  if (is.list(fit)) {
    for (field in c("cluster", "clustering", "classification")) {
      labels <- fit[[field]]
      if (!is.null(labels)) return(labels)
    }
  }
  NULL
}

# The density-based fits, which label their noise points 0; every other
# fit labels each point with its cluster. Readers take noise = 0 for a fit
# that inherits from one of these, NULL for any other.
noise_fits <- c("dbscan", "hdbscan", "optics")

# The data a fit keeps (Mclust always, pam unless it got dissimilarities),
# or NULL.
fit_data <- function(fit) {
  if (inherits(fit, "Mclust") && is.matrix(fit[["data"]])) return(fit[["data"]])
  if (inherits(fit, "hcut") && (is.matrix(fit[["data"]]) ||
                                 is.data.frame(fit[["data"]]) ||
                                 inherits(fit[["data"]], "dist"))) {
    return(fit[["data"]])
  }
  if (inherits(fit, c("pam", "clara", "fanny", "twins")) &&
      !is.null(fit[["data"]])) {
    data <- fit[["data"]]
    # pam's standardisation leaves a constant column NA throughout (its
    # spread is 0), and pam then measures without it; so does the score.
    blank <- is.matrix(data) && anyNA(data) && nrow(data) > 0L
    if (blank) blank <- colSums(!is.na(data)) == 0L
    if (any(blank)) data[, blank] <- 0
    return(data)
  }
  NULL
}

# A fit's centres, one row per cluster: a k-means fit's $centers, a pam
# fit's medoids (its $medoids when they are coordinates, else the rows
# $id.med of `data`), an Mclust fit's component means. NULL for any other
# fit, and for a pam fit to dissimilarities without data.
centres_of <- function(fit, data = NULL) {
  if (!is.list(fit)) return(NULL)
  centres <- NULL
  if (is.matrix(fit[["centers"]])) {
    centres <- fit[["centers"]]
  } else if (inherits(fit, c("pam", "clara"))) {
    if (is.matrix(fit[["medoids"]])) {
      centres <- fit[["medoids"]]
    } else if (!is.null(data) && is.numeric(medoid_rows(fit)) &&
               all(medoid_rows(fit) %in% seq_len(nrow(data)))) {
      centres <- data[medoid_rows(fit), , drop = FALSE]
    }
    if (!is.null(centres)) rownames(centres) <- NULL
  } else if (inherits(fit, "Mclust") && is.numeric(fit[["parameters"]][["mean"]])) {
    means <- fit[["parameters"]][["mean"]]
    centres <- if (is.matrix(means)) t(means) else matrix(means, ncol = 1L)
    rownames(centres) <- NULL
  }
  if (!is.null(centres) && is.null(rownames(centres))) {
    rownames(centres) <- seq_len(nrow(centres))
  }
  centres
}

# The centres of a fit over the columns of `data`, named after the labels
# they belong to; NULL without data, for a fit without centres, and for a
# fit whose labels are not the rows of its centres. Columns that are not
# the data's own, in their order, are matched to the data's by
# centres_over(), which refuses data that cannot be the fit's.
fit_centres <- function(fit, data, arg = "x", call) {
  if (is.null(data)) return(NULL)
  centres <- centres_of(fit, data)
  labels <- labels_of(fit)
  if (is.null(centres) || !is.numeric(labels) ||
      !all(labels %in% seq_len(nrow(centres)))) {
    return(NULL)
  }
  # Centres over the data's own columns, in their order, need no matching.
  if (ncol(centres) == ncol(data) &&
      identical(colnames(centres), colnames(data))) {
    return(centres)
  }
  centres_over(centres, data, arg, what = "the fit's centres", call = call)
}

# The rows of the data that are a pam or clara fit's medoids.
medoid_rows <- function(fit) {
  if (inherits(fit, "clara")) fit[["i.med"]] else fit[["id.med"]]
}
