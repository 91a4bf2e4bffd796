# Noise points: the labels users mark as noise are left out of a score,
# with the column of the distances that belongs to them.

as_noise <- function(noise, call) {
  if (is.null(noise)) return(NULL)
  if (!(is.atomic(noise) || is.factor(noise)) || !length(noise) ||
      anyNA(noise)) {
    abort(paste0("noise must be NULL (no noise points) or the labels of noise ",
                 "points, such as 0 for dbscan::dbscan() fits"), "argument", call)
  }
  if (is.factor(noise)) as.character(noise) else noise
}

# Drops the points labelled as noise, and the column of d that belongs to a
# noise label: the column named after it, or, for columns without names,
# the column the labels give it before the noise goes (so that the other
# points keep their own clusters' columns: labels 0, 1, 2 over three
# unnamed columns put 1 on the second column, with or without noise). The
# labels must be a vector as long as d has rows; anything else is left for
# as_clusters() to refuse.
leave_out_noise <- function(d, labels, noise, call) {
  out <- list(d = d, labels = labels, noise = integer(0),
              noise_labels = character(0))
  if (!(is.atomic(labels) || is.factor(labels)) || length(labels) != nrow(d)) {
    return(out)
  }
  is_noise <- labels %in% noise
  is_noise[is.na(labels)] <- FALSE
  if (all(is_noise)) {
    abort(sprintf(paste0("every point is noise (labels %s); there is nothing ",
                         "to score; set noise = NULL to score them as a cluster"),
                  quoted(unique(as.character(noise)))), "labels", call)
  }
  columns <- colnames(d)
  if (is.null(columns) && any(is_noise)) {
    # The columns as all the labels name them; when they cannot (the noise
    # has no column of its own), the kept labels name them below.
    all_in <- tryCatch(as_clusters(labels, nrow(d), k = ncol(d), where = "d",
                                   call = call),
                       error = function(e) NULL)
    if (!is.null(all_in)) {
      colnames(out$d) <- columns <- all_in$names
      noise_columns <- unique(all_in$codes[is_noise])
      if (length(noise_columns) < ncol(d)) {
        out$d <- out$d[, -noise_columns, drop = FALSE]
        columns <- NULL
      }
    }
  }
  if (any(is_noise)) {
    out$noise <- which(is_noise)
    names(out$noise) <- rownames(d)[is_noise]
    out$noise_labels <- as.character(labels[is_noise])
    out$d <- out$d[!is_noise, , drop = FALSE]
    out$labels <- labels[!is_noise]
  }
  if (is.factor(out$labels)) {
    out$labels <- factor(out$labels,
                         levels = setdiff(levels(out$labels), as.character(noise)))
  }
  if (!is.null(columns)) {
    out$d <- out$d[, !(columns %in% as.character(noise)), drop = FALSE]
  }
  out
}

