# Turning what R users pass into what the entry points take: double
# matrices laid out point after point, fresh 1-based integer labels, integer
# sizes, scalar flags. Every check here is about the user's input; what the R
# side builds itself (lengths, label ranges, output vectors) is right by
# construction, so the entry points' own checks fire only on direct .Call use.

# Calls an entry point of this package by its plain name.
native <- function(name, ...) .Call(name, ..., PACKAGE = "perturbix")

# The library's point-cluster layout: row after row. (Output lengths are
# formed as doubles, as n * K can pass the largest R integer.)
to_rows <- function(m) as.double(t(m))
from_rows <- function(v, n, k) matrix(v, nrow = n, ncol = k, byrow = TRUE)

# A numeric matrix from a matrix or a data frame of numbers, as doubles, with
# its dimnames.
as_numeric_matrix <- function(x, arg) {
  if (is.data.frame(x)) {
    bad <- !vapply(x, function(col) is.numeric(col) || is.logical(col),
                   logical(1))
    if (any(bad)) {
      stop(sprintf(paste0("%s must hold numbers only, but column '%s' is %s; ",
                          "drop it or convert it with as.numeric()"),
                   arg, names(x)[bad][1], class(x[[which(bad)[1]]])[1]),
           call. = FALSE)
    }
    x <- as.matrix(x)
  }
  if (!is.matrix(x) || !(is.numeric(x) || is.logical(x))) {
    stop(sprintf("%s must be a numeric matrix or a data frame of numbers, not %s",
                 arg, describe(x)), call. = FALSE)
  }
  storage.mode(x) <- "double"
  x
}

describe <- function(x) {
  if (is.null(x)) return("NULL")
  if (is.matrix(x)) return(sprintf("a %s matrix", typeof(x)))
  sprintf("an object of class \"%s\"", class(x)[1])
}

# Point-cluster distances: points as rows, clusters as columns. NA and NaN
# would turn whole rows into NaN without a word, so they are refused; +Inf
# and negative values have a defined meaning and pass.
as_distance_matrix <- function(d, arg = "d") {
  if (inherits(d, "dist")) {
    stop(sprintf(paste0("%s must be an n-by-K matrix of point-to-cluster ",
                        "distances, not a \"dist\" object; build one with ",
                        "cluster_distances(%s, labels)"), arg, arg),
         call. = FALSE)
  }
  d <- as_numeric_matrix(d, arg)
  if (anyNA(d)) {
    at <- which(is.na(d), arr.ind = TRUE)[1, ]
    stop(sprintf(paste0("%s holds NA or NaN (row %d, column %d); remove those ",
                        "points or fill in their distances"),
                 arg, at[[1]], at[[2]]), call. = FALSE)
  }
  d
}

# Data coordinates (points as rows): every value finite.
as_data_matrix <- function(x, arg = "x") {
  x <- as_numeric_matrix(x, arg)
  if (!all(is.finite(x))) {
    at <- which(!is.finite(x), arr.ind = TRUE)[1, ]
    stop(sprintf(paste0("%s holds a missing or non-finite value (row %d, ",
                        "column %d); remove or impute it first, for example ",
                        "with %s[complete.cases(%s), ]"),
                 arg, at[[1]], at[[2]], arg, arg), call. = FALSE)
  }
  x
}

# A dist object, passed to the library as it is when it holds doubles (no
# copy). NA is refused; +Inf is a distance like any other.
as_dist_input <- function(d, arg = "d", check_na = TRUE) {
  if (!inherits(d, "dist")) {
    hint <- if (is.matrix(d) || is.data.frame(d)) {
      sprintf(paste0("; for a data matrix pass dist(%s), for a full matrix ",
                     "of distances as.dist(%s)"), arg, arg)
    } else {
      sprintf("; pass dist(x) for a data matrix x")
    }
    stop(sprintf("%s must be a \"dist\" object, not %s%s", arg, describe(d),
                 hint), call. = FALSE)
  }
  n <- attr(d, "Size")
  if (!is.numeric(n) || length(n) != 1L || is.na(n) ||
      length(d) != n * (n - 1) / 2) {
    stop(sprintf(paste0("%s is a malformed \"dist\" object: its \"Size\" ",
                        "attribute does not match its %d distances; rebuild ",
                        "it with dist() or as.dist()"), arg, length(d)),
         call. = FALSE)
  }
  if (check_na) refuse_na_dist(d, arg)
  if (!is.double(d)) storage.mode(d) <- "double"
  d
}

# A dist holding NA or NaN is refused, found in one native pass that
# allocates nothing (anyNA() on a classed vector allocates is.na(d)).
refuse_na_dist <- function(d, arg = "d") {
  at <- if (is.numeric(d) || is.logical(d)) native("_first_na", d) else
    match(TRUE, is.na(d), nomatch = 0L)
  if (at > 0) {
    stop(sprintf(paste0("%s holds NA or NaN distances (the first at position ",
                        "%.0f); remove those points or fill in their distances"),
                 arg, at), call. = FALSE)
  }
}

dist_size <- function(d) as.integer(attr(d, "Size"))

dist_names <- function(d) {
  labels <- attr(d, "Labels")
  if (is.null(labels)) NULL else as.character(labels)
}

# Cluster labels as the library takes them. Returns a fresh integer vector
# `codes` in 1..k (the entry points shift labels in place for the duration of
# a call, so they never get a vector that belongs to the user), the cluster
# names and k.
#
# A factor's levels are its clusters, in level order, unused levels
# included; for any other vector the sorted unique values are. Where a matrix
# fixes the clusters as its k columns (`k` given, `columns` its column
# names), the labels are matched to the columns: by name when the column
# names cover every cluster name, as column numbers when they are whole
# numbers in 1..k, else in order, and then they must name exactly k clusters.
as_clusters <- function(labels, n, k = NULL, columns = NULL, arg = "labels",
                        where = "the data") {
  if (is.null(labels)) {
    stop(sprintf("%s is missing: give one cluster label per point", arg),
         call. = FALSE)
  }
  if (is.list(labels) && !is.factor(labels)) {
    hint <- if (!is.null(labels$cluster)) {
      sprintf("; for a fit such as kmeans() pass its $cluster")
    } else if (!is.null(labels$clustering)) {
      "; for a fit such as cluster::pam() pass its $clustering"
    } else ""
    stop(sprintf("%s must be a vector or factor of cluster labels, not %s%s",
                 arg, describe(labels), hint), call. = FALSE)
  }
  if (!is.null(dim(labels)) && length(dim(labels)) > 1L &&
      sum(dim(labels) > 1L) > 1L) {
    stop(sprintf("%s must be a vector or factor of cluster labels, not a matrix",
                 arg), call. = FALSE)
  }
  if (!(is.factor(labels) || is.numeric(labels) || is.character(labels) ||
        is.logical(labels))) {
    stop(sprintf(paste0("%s must be integer, numeric, character or factor ",
                        "labels, not %s"), arg, describe(labels)), call. = FALSE)
  }
  if (length(labels) != n) {
    stop(sprintf(paste0("%s must give one cluster per point: %s has %d ",
                        "points, %s has %d entries"),
                 arg, where, n, arg, length(labels)), call. = FALSE)
  }
  if (anyNA(labels)) {
    stop(sprintf(paste0("%s must not contain NA (position %d is NA); give ",
                        "every point a cluster, or drop the points without one"),
                 arg, which(is.na(labels))[1]), call. = FALSE)
  }

  if (is.factor(labels)) {
    names <- levels(labels)
    codes <- as.integer(labels) + 0L
  } else {
    values <- sort(unique(labels))
    names <- as.character(values)
    codes <- match(labels, values)
  }
  if (is.null(k)) {
    return(list(codes = codes, names = names, k = length(names)))
  }
  if (anyDuplicated(columns)) {
    stop(sprintf(paste0("the column names of %s name each cluster and must be ",
                        "unique; '%s' appears twice"),
                 where, columns[anyDuplicated(columns)]), call. = FALSE)
  }

  if (!is.null(columns) && all(names %in% columns)) {
    codes <- match(names, columns)[codes]
    return(list(codes = codes, names = columns, k = k))
  }
  if (!is.factor(labels) && is.numeric(labels) &&
      all(labels == round(labels)) && all(labels >= 1 & labels <= k)) {
    codes <- as.integer(labels) + 0L
    return(list(codes = codes, names = columns %||% as.character(seq_len(k)),
                k = k))
  }
  if (length(names) != k) {
    shown <- paste(utils::head(names, 5L), collapse = ", ")
    if (length(names) > 5L) shown <- paste0(shown, ", ...")
    stop(sprintf(paste0("%s name %d clusters (%s) but %s has %d columns, one ",
                        "per cluster; pass labels 1..%d, or a factor with %d ",
                        "levels in column order"),
                 arg, length(names), shown, where, k, k, k), call. = FALSE)
  }
  list(codes = codes, names = columns %||% names, k = k)
}

`%||%` <- function(a, b) if (is.null(a)) b else a

# A single number: finite unless `finite = FALSE` (then only NA is refused).
as_number <- function(x, arg, finite = TRUE) {
  ok <- is.numeric(x) && length(x) == 1L && !is.na(x) &&
    (!finite || is.finite(x))
  if (!ok) {
    stop(sprintf("%s must be a single %snumber", arg,
                 if (finite) "finite " else "non-missing "), call. = FALSE)
  }
  as.double(x)
}

# A count as the integer size the entry points take.
as_count <- function(x, arg, min = 0L) {
  ok <- is.numeric(x) && length(x) == 1L && !is.na(x) && is.finite(x) &&
    x == round(x) && x >= min && x <= .Machine$integer.max
  if (!ok) {
    stop(sprintf("%s must be a single whole number, %d or more", arg, min),
         call. = FALSE)
  }
  as.integer(x)
}

# The library's seed is a 32-bit integer, sign-extended inside; every value
# but NA_integer_ is a usable R integer. NULL draws one from R's random
# number generator, so set.seed() makes a run reproducible.
as_seed <- function(seed, arg = "seed") {
  if (is.null(seed)) return(draw_seed())
  ok <- is.numeric(seed) && length(seed) == 1L && !is.na(seed) &&
    is.finite(seed) && seed == round(seed) && abs(seed) <= .Machine$integer.max
  if (!ok) {
    stop(sprintf(paste0("%s must be NULL (drawn from R's random number ",
                        "generator) or a single whole number between %d and %d"),
                 arg, -.Machine$integer.max, .Machine$integer.max),
         call. = FALSE)
  }
  as.integer(seed)
}

draw_seed <- function() {
  as.integer(sample.int(4294967295, 1L) - 2147483648)
}

# The shuffle scheme as the library's two flags.
scheme_flags <- function(scheme) {
  list(permute = scheme %in% c("permute_by_column", "permute_all"),
       by_column = scheme %in% c("permute_by_column", "resample_by_column"))
}

shuffle_schemes <- c("permute_by_column", "permute_all", "resample_by_column",
                     "resample_all")

# A sum in index order from 0.0, rounded after every addition: the library's
# own order, so a mean formed here has the library's bits.
sum_in_order <- function(x) {
  s <- 0
  for (v in x) s <- s + v
  s
}
