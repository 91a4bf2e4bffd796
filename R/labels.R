# Cluster labels as the library takes them: a fresh integer vector `codes`
# in 1..k (the entry points shift labels in place for the duration of a
# call, so they never get a vector that belongs to the user), the cluster
# names and k. In four steps, each its own function: refuse what cannot be
# labels, encode them, match them to the columns of a matrix that fixes the
# clusters, warn of columns without points. as_clusters() runs the steps a
# caller needs, and none of them for labels that are the codes already.

# Labels that are not labels are refused: NULL, a list or fit, a matrix,
# another type, a length other than n, NA.
refuse_labels <- function(labels, n, arg, where, call) {
  if (is.null(labels)) {
    abort(sprintf("%s is missing: give one cluster label per point", arg),
          "labels", call)
  }
  if (is.list(labels) && !is.factor(labels)) {
    hint <- if (!is.null(labels$cluster)) {
      sprintf("; for a fit such as kmeans() pass its $cluster")
    } else if (!is.null(labels$clustering)) {
      "; for a fit such as cluster::pam() pass its $clustering"
    } else if (!is.null(labels$classification)) {
      "; for a fit such as mclust::Mclust() pass its $classification"
    } else ""
    abort(sprintf("%s must be a vector or factor of cluster labels, not %s%s",
                  arg, describe(labels), hint), "labels", call)
  }
  if (!is.null(dim(labels)) && length(dim(labels)) > 1L &&
      sum(dim(labels) > 1L) > 1L) {
    abort(sprintf("%s must be a vector or factor of cluster labels, not a matrix",
                  arg), "labels", call)
  }
  if (!(is.factor(labels) || is.numeric(labels) || is.character(labels) ||
        is.logical(labels))) {
    abort(sprintf(paste0("%s must be integer, numeric, character or factor ",
                         "labels, not %s"), arg, describe(labels)),
          "labels", call)
  }
  if (length(labels) != n) {
    abort(sprintf(paste0("%s must give one cluster per point: %s has %d ",
                         "points, %s has %d entries"),
                  arg, where, n, arg, length(labels)), "labels", call)
  }
  if (anyNA(labels)) {
    abort(sprintf(paste0("%s must not contain NA (position %d is NA); give ",
                         "every point a cluster, or drop the points without one"),
                  arg, which(is.na(labels))[1]), "labels", call)
  }
  if (is.factor(labels) && anyNA(levels(labels))) {
    # addNA() makes NA a level, which anyNA() does not see.
    at <- which(is.na(levels(labels))[as.integer(labels)])
    where_na <- if (length(at)) {
      sprintf("position %d is in the NA level", at[1])
    } else {
      "it has an NA level"
    }
    abort(sprintf(paste0("%s must not contain NA (%s); give every point a ",
                         "cluster, or drop the points without one and the ",
                         "level with droplevels()"), arg, where_na),
          "labels", call)
  }
  invisible(NULL)
}

# The codes (a fresh integer vector in 1..m, without attributes) and the
# names of the clusters of labels that are not a factor: their sorted
# unique values, as factor(labels) makes them. Positive integers in a range not much wider than their number (the
# usual labels 1..K) are tabulated: no vector of the labels' size is made
# but the codes. Other whole numbers (integers, and doubles below 2^53 with
# no fraction) are matched to their sorted values: factor() turns every
# label into a string first, which for a million double labels takes most
# of a second; the levels of whole numbers print exactly, so matching the
# numbers gives the codes factor() gives.
label_codes <- function(labels) {
  if (is.integer(labels) && length(labels)) {
    r <- c(min(labels), max(labels))  # range() copies its input
    if (r[1] >= 1L && r[2] <= length(labels) + 65536) {
      present <- tabulate(labels, r[2]) > 0L
      codes <- if (all(present)) labels + 0L else cumsum(present)[labels]
      attributes(codes) <- NULL
      return(list(codes = codes, names = as.character(which(present))))
    }
  }
  whole <- is.integer(labels) || is.logical(labels) ||
    (is.double(labels) && all(labels == trunc(labels)) &&
       all(abs(labels) < 2^53))
  if (!whole) {
    f <- factor(labels)
    return(list(codes = as.integer(f) + 0L, names = levels(f)))
  }
  values <- sort(unique(labels))
  list(codes = match(labels, values), names = as.character(values))
}

# Drops the clusters of encoded labels that are not `used`, with a message
# naming them.
drop_unused <- function(cl, used, arg, call) {
  note(sprintf("dropped the unused level%s %s of %s (clusters without points)",
               if (sum(!used) > 1L) "s" else "", quoted(cl$names[!used]), arg),
       "dropped", call)
  list(codes = cumsum(used)[cl$codes], names = cl$names[used])
}

# Encoded labels matched to the k columns of a matrix (named `columns`, or
# NULL): by name when the column names cover every cluster name; labels
# that name some columns but not all, and labels that are not numbers
# beside named columns, are refused; whole numbers in 1..k are column
# numbers; other labels are taken in order, and then they must name
# exactly k clusters.
match_columns <- function(cl, labels, k, columns, arg, where, call) {
  if (anyDuplicated(columns)) {
    abort(sprintf(paste0("the column names of %s name each cluster and must be ",
                         "unique; '%s' appears twice"),
                  where, columns[anyDuplicated(columns)]), "labels", call)
  }
  names <- cl$names
  numbers <- !is.factor(labels) && is.numeric(labels)
  if (!is.null(columns)) {
    named <- names %in% columns
    if (all(named)) {
      return(list(codes = match(names, columns)[cl$codes], names = columns,
                  k = k))
    }
    if (any(named) || !numbers) {
      abort(sprintf(paste0("%s %s match%s no column of %s (its columns: %s); ",
                           "every label must name a column, or %s must be ",
                           "column numbers 1..%d"),
                    arg, quoted(names[!named]),
                    if (sum(!named) > 1L) "" else "es", where, quoted(columns),
                    arg, k), "labels", call)
    }
  }
  if (numbers && in_one_to(labels, k)) {
    # Column numbers: when every column has points, the codes are the
    # labels already.
    return(list(codes = if (length(names) == k) cl$codes else
                  as.integer(labels) + 0L,
                names = columns %||% as.character(seq_len(k)), k = k))
  }
  if (length(names) != k) {
    abort(sprintf(paste0("%s name %d clusters (%s) but %s has %d columns, one ",
                         "per cluster; pass labels 1..%d, or a factor with %d ",
                         "levels in column order"),
                  arg, length(names), quoted(names, quote = ""), where, k, k, k),
          "labels", call)
  }
  list(codes = cl$codes, names = columns %||% names, k = k)
}

# Warns of the columns that no point is labelled with: they still take part
# in every point's stability.
warn_empty_columns <- function(cl, empty, where, call) {
  several <- sum(empty) > 1L
  warn(sprintf(paste0("cluster%s %s of %s %s no points, but %s column%s ",
                      "still take%s part in every point's stability; drop ",
                      "%s from %s"),
               if (several) "s" else "", quoted(cl$names[empty]), where,
               if (several) "have" else "has", if (several) "their" else "its",
               if (several) "s" else "", if (several) "" else "s",
               if (several) "those columns" else "that column", where),
       "empty", call)
  invisible(cl)
}

# The steps in order. Without `k` the labels' own clusters, unused levels
# dropped (with `drop`); with `k` (the columns of a matrix, `columns` their
# names) the labels matched to those columns, unused levels beside named
# columns dropped, and with `warn_empty` a column without points reported.
as_clusters <- function(labels, n, k = NULL, columns = NULL, arg = "labels",
                        where = "the data", drop = is.null(k),
                        warn_empty = FALSE, call) {
  # Labels that are the codes already, as a fit's are: a plain vector of
  # whole numbers 1..K without NA, one per point, every one of 1..K used
  # when K is theirs, and the columns (if any) named 1..K. Nothing is left
  # to refuse, drop or match; the codes are a fresh copy.
  if (is.numeric(labels) && !is.object(labels) && is.null(dim(labels)) &&
      length(labels) == n && n > 0L && !anyNA(labels)) {
    top <- if (is.null(k)) max(labels) else k
    # Without K, labels above n cannot use every cluster.
    if (min(labels) >= 1 && max(labels) <= top && (!is.null(k) || top <= n) &&
        (is.integer(labels) || all(labels == trunc(labels))) &&
        (is.null(columns) || identical(columns, as.character(seq_len(top))))) {
      counts <- tabulate(labels, top)
      if (!is.null(k) || all(counts > 0L)) {
        top <- length(counts)
        out <- list(codes = as.integer(labels) + 0L,
                    names = if (is.null(columns)) as.character(seq_len(top))
                            else columns, k = if (is.null(k)) top else k)
        if (warn_empty && any(counts == 0L)) {
          warn_empty_columns(out, counts == 0L, where, call)
        }
        return(out)
      }
    }
  }
  refuse_labels(labels, n, arg, where, call)
  cl <- if (is.factor(labels)) {
    list(codes = as.integer(labels) + 0L, names = levels(labels))
  } else {
    label_codes(labels)
  }
  if (drop || !is.null(columns)) {
    # Beside named columns only the unused levels that name no column go:
    # they are clusters a subset() left behind, which the matrix lacks.
    used <- tabulate(cl$codes, length(cl$names)) > 0L
    if (!drop) used <- used | cl$names %in% columns
    if (!all(used)) cl <- drop_unused(cl, used, arg, call)
  }
  if (is.null(k)) return(list(codes = cl$codes, names = cl$names,
                              k = length(cl$names)))
  out <- match_columns(cl, labels, k, columns, arg, where, call)
  if (warn_empty) {
    empty <- tabulate(out$codes, k) == 0L
    if (any(empty)) warn_empty_columns(out, empty, where, call)
  }
  out
}

# Whether numeric labels are all whole numbers in 1..k; integers by their
# range, without a vector of their size.
in_one_to <- function(labels, k) {
  if (is.integer(labels)) return(min(labels) >= 1L && max(labels) <= k)
  all(labels == round(labels)) && all(labels >= 1 & labels <= k)
}

# table(codes_factor(codes, levels), dnn = NULL), counted without the
# copies table() makes of its input.
codes_table <- function(codes, levels) {
  structure(tabulate(codes, length(levels)), dim = length(levels),
            dimnames = list(levels), class = "table")
}

# The factor of integer codes 1..length(levels) without building a string
# per point.
codes_factor <- function(codes, levels) {
  structure(as.integer(codes), levels = levels, class = "factor")
}
