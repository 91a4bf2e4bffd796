# The point-cluster distances of a fit over its data, in the fit's own
# metric: to its centres, its medoids (pam, clara), its mixture's
# components (Mclust), or from the dist of its points.

# The point-cluster distances of a fit over its data, and the route they
# took in words (kept in the score and printed): to its centres when it has
# them, in the metric of the fit (a pam fit's, over its standardised data
# when it standardised; a Gaussian mixture's own quadratic distances), else
# from dist(x) by `method`. `x` is the data matrix or a dist object over
# the same points.
fit_distances <- function(fit, x, labels, method, threads, call) {
  linkage <- if (method == "medoid") "to the medoids of" else
    "average linkage of"
  if (inherits(x, "dist")) {
    if (inherits(fit, c("pam", "clara")) && is.numeric(medoid_rows(fit))) {
      return(list(d = dist_columns(x, medoid_rows(fit)),
                  how = "the dist's own, to the medoids"))
    }
    return(list(d = linkage_distances(x, labels, method, threads, call),
                how = paste(linkage, "the dist")))
  }
  centres <- fit_centres(fit, x, call = call)
  if (is.null(centres)) {
    own <- own_dissimilarities(fit, x, call)
    if (is.null(own)) own <- list(dd = stats::dist(x), how = "dist(x)")
    return(list(d = linkage_distances(own$dd, labels, method, threads, call),
                how = paste(linkage, own$how)))
  }
  out <- if (inherits(fit, c("pam", "clara"))) {
    pam_distances(fit, x, centres, call)
  } else if (inherits(fit, "Mclust")) {
    list(d = mixture_distances(fit, x, centres, call),
         how = paste0("the mixture's own (Mahalanobis to each component, ",
                      "with its volume and proportion)"))
  } else {
    list(d = euclidean_to_centres(x, centres),
         how = if (inherits(fit, "kmeans")) "Euclidean, to the k-means centres"
               else "Euclidean, to the centres")
  }
  warn_far_labels(out$d, labels, call = call)
  out
}

# A pam (or clara) fit's distances to its medoids, in its metric, over the data as
# pam saw them: standardised (centred on the column means, scaled by the
# mean absolute deviations) when it was asked to. The data pam keeps are
# standardised already (they carry the centre and scale pam used) and its
# $medoids are rows of the data it was given, so both are brought to the
# standardised coordinates once: standardising the kept data again, or
# leaving the medoids raw, would measure the points and their medoids in
# different coordinates.
pam_distances <- function(fit, x, centres, call) {
  called <- fit[["call"]][["metric"]]
  if (is.character(called) && !called[1L] %in% c("euclidean", "manhattan")) {
    abort(sprintf(paste0("d is a %s fit in the metric \"%s\", whose distances ",
                         "to its medoids are not computed here; score its ",
                         "labels with its dissimilarities, as in ",
                         "stability_score(<dist in that metric>, fit$clustering)"),
                  class(fit)[1L], called[1L]), "fit", call)
  }
  kept <- fit[["data"]]
  stand <- pam_standardised(fit)
  if (stand) {
    spread <- attr(kept, "scaled:scale")
    if (!is.null(spread) && identical(attr(x, "scaled:scale"), spread)) {
      centre <- attr(kept, "scaled:center")  # x is pam's own, standardised
    } else {
      centre <- colMeans(x)
      spread <- colMeans(abs(sweep(x, 2L, centre)))
      x <- scale(x, centre, spread)
    }
    centres <- scale(centres, centre, spread)
  }
  # Constant columns (spread 0) count for nothing, as in pam, which then
  # scales the distances up by the share of the columns it measured.
  flat <- if (stand) !(is.finite(spread) & spread > 0) else logical(ncol(x))
  if (any(flat)) {
    x[, flat] <- 0
    centres[, flat] <- 0
  }
  share <- ncol(x) / max(sum(!flat), 1L)
  d <- euclidean_to_centres(x, centres)
  if (share != 1) d <- d * sqrt(share)
  metric <- "Euclidean"
  manhattan <- if (is.character(called)) identical(called, "manhattan") else
    !is.null(called) &&
      pam_objective_is(fit, manhattan_to_centres(x, centres) * share) &&
      !pam_objective_is(fit, d)
  if (manhattan) {
    d <- manhattan_to_centres(x, centres) * share
    metric <- "Manhattan"
  }
  list(d = d, how = paste0(metric, ", to the medoids",
                           if (stand) " of the standardised data"))
}

# Whether pam standardised the data: stand = TRUE in its call or, for a
# call that named stand by a variable, kept data whose columns have mean 0
# and mean absolute deviation 1, as pam's standardisation leaves them.
# (Kept data carry "scaled:scale" whenever the input came from scale(),
# standardised by pam or not, so that attribute alone does not tell.)
pam_standardised <- function(fit) {
  stand <- fit[["call"]][["stand"]]
  if (is.logical(stand) || is.null(stand)) return(isTRUE(stand))
  kept <- fit[["data"]]
  if (!is.matrix(kept) || !is.numeric(kept) || nrow(kept) < 2L) return(FALSE)
  centred <- abs(colMeans(kept)) < 1e-8
  spread <- abs(colMeans(abs(kept)) - 1) < 1e-8
  all(centred & spread)
}

# Whether distances to the medoids give pam's objective, the mean distance
# of the points to their medoids: tells the metric of a call that named it
# by a variable.
pam_objective_is <- function(fit, d) {
  objective <- fit[["objective"]]
  labels <- fit[["clustering"]]
  if (!is.numeric(objective) || !length(objective) ||
      !in_one_to(labels, ncol(d))) {
    return(FALSE)
  }
  mean_distance <- mean(d[cbind(seq_len(nrow(d)), labels)])
  goal <- objective[[length(objective)]]
  isTRUE(abs(mean_distance - goal) <= 1e-8 * max(abs(goal), 1e-300))
}

# Each point's distance to each component of a Gaussian mixture, in the
# model's own terms: the square root of its quadratic discriminant,
#   (x - mu_k)' S_k^-1 (x - mu_k) + log det S_k - 2 log p_k - c,
# that is -2 log(p_k phi_k(x)) up to a constant, with c the smallest
# log det S_k - 2 log p_k over the components, so that it is never below
# the squared Mahalanobis distance and never negative. The nearest
# component is then the one the model assigns the point to; the
# Euclidean distance to the means ignores the components' shapes, and the
# Mahalanobis distance alone ignores their volumes and proportions (on
# iris, faithful, banknote, diabetes and USArrests at G = 2 to 4, up to 93
# and 22 points are nearer another component than their own by those two,
# at most 1 by this one). With equal volumes and proportions it is the
# Mahalanobis distance. The quadratic form goes through the Cholesky factor
# of S_k.
mixture_distances <- function(fit, x, centres, call) {
  variance <- fit[["parameters"]][["variance"]]
  k <- nrow(centres)
  p <- ncol(x)
  sigma <- variance[["sigma"]]
  if (p == 1L && is.null(sigma)) {
    sigma <- array(rep_len(as.double(variance[["sigmasq"]]), k), c(1L, 1L, k))
  }
  if (!is.numeric(sigma) || length(sigma) != p * p * k) {
    abort(sprintf(paste0("the Mclust fit holds no covariance matrices for its ",
                         "%d components in $parameters$variance$sigma; pass ",
                         "the fit as mclust::Mclust() returned it"), k),
          "fit", call)
  }
  names <- dimnames(sigma)[[1]]
  dim(sigma) <- c(p, p, k)
  if (!is.null(colnames(x)) && !is.null(names)) {
    at <- match(colnames(x), names)
    if (!anyNA(at)) sigma <- sigma[at, at, , drop = FALSE]
  }
  pro <- fit[["parameters"]][["pro"]]
  pro <- if (is.numeric(pro) && length(pro) >= k) pro[seq_len(k)] else
    rep(1 / k, k)
  tx <- t(x)
  quad <- matrix(0, nrow(x), k)
  penalty <- double(k)
  for (j in seq_len(k)) {
    r <- tryCatch(chol(sigma[, , j]), error = function(e) NULL)
    if (is.null(r) || !all(is.finite(r)) || pro[j] <= 0) {
      abort(sprintf(paste0("component %d of the Mclust fit has no positive ",
                           "definite covariance matrix or no weight, so ",
                           "its distances are not defined"), j), "fit", call)
    }
    z <- backsolve(r, tx - centres[j, ], transpose = TRUE)
    quad[, j] <- colSums(z^2)
    penalty[j] <- 2 * sum(log(diag(r))) - 2 * log(pro[j])
  }
  d <- sqrt(sweep(quad, 2L, penalty - min(penalty), "+"))
  dimnames(d) <- list(rownames(x), rownames(centres))
  d
}

# The point-cluster distances of a dist by `method` for labels that are
# checked here (the fit's own).
linkage_distances <- function(dd, labels, method, threads, call) {
  n <- dist_size(dd)
  cl <- as_clusters(labels, n, where = sprintf("d (a \"dist\" over %d points)", n),
                    call = call)
  distances_engine(dd, cl, n, method == "medoid", threads, call)
}
