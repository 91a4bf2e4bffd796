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
      abort(sprintf(paste0("%s must hold numbers only, but column '%s' is %s; ",
                          "drop it or convert it with as.numeric()"),
                   arg, names(x)[bad][1], class(x[[which(bad)[1]]])[1]))
    }
    x <- as.matrix(x)
  }
  if (!is.matrix(x) || !(is.numeric(x) || is.logical(x))) {
    abort(sprintf("%s must be a numeric matrix or a data frame of numbers, not %s",
                 arg, describe(x)))
  }
  # Only when needed: a replacement on an argument copies it, even to the
  # type it already has.
  if (!is.double(x)) storage.mode(x) <- "double"
  x
}

# Where the first TRUE of a logical matrix stands, for messages about one
# cell of an input.
first_cell <- function(flags) {
  at <- which(flags, arr.ind = TRUE)[1, ]
  sprintf("row %d, column %d", at[[1]], at[[2]])
}

# Refuses a matrix input at its first bad cell: "<arg> holds <what> (row i,
# column j); <advice>".
refuse_cell <- function(flags, arg, what, advice) {
  abort(sprintf("%s holds %s (%s); %s", arg, what, first_cell(flags), advice))
}

describe <- function(x) {
  if (is.null(x)) return("NULL")
  if (is.matrix(x)) return(sprintf("a %s matrix", typeof(x)))
  sprintf("an object of class \"%s\"", class(x)[1])
}

# Point-cluster distances: points as rows, clusters as columns. NA and NaN
# would turn whole rows into NaN without a word, so they are refused; +Inf
# passes, and so do negative values (they count as 0) unless `negative` is
# FALSE: then a negative value marks the data passed in place of distances.
# One pass either way: min() is NA exactly when some value is.
#
# With check_na = FALSE (negative values allowed), NA and NaN are left for
# the caller to refuse with refuse_na_distances(), once a pass of its own
# over d has found them.
as_distance_matrix <- function(d, arg = "d", negative = TRUE,
                               check_na = TRUE) {
  if (inherits(d, "dist")) {
    abort(sprintf(paste0("%s must be an n-by-K matrix of point-to-cluster ",
                        "distances, not a \"dist\" object; build one with ",
                        "cluster_distances(%s, labels)"), arg, arg))
  }
  d <- as_numeric_matrix(d, arg)
  if (negative && !check_na) return(d)
  lowest <- if (negative) NULL else if (length(d)) min(d) else 0
  if (if (negative) anyNA(d) else is.na(lowest)) refuse_na_distances(d, arg)
  if (!negative && lowest < 0) {
    refuse_cell(d < 0, arg, "a negative value",
                sprintf(paste0("%s looks like a data matrix, not distances from ",
                               "points to clusters; pass a fit with its data, ",
                               "stability_score(fit, x), or the distances, such ",
                               "as centre_distances(x, fit$centers) or dist(x) ",
                               "with the labels (if %s does hold distances, ",
                               "clamp them with pmax(%s, 0))"), arg, arg, arg))
  }
  d
}

# Refuses distances that hold NA or NaN, at the first such cell.
refuse_na_distances <- function(d, arg = "d") {
  refuse_cell(is.na(d), arg, "NA or NaN",
              "remove those points or fill in their distances")
}

# Data coordinates (points as rows): every value finite.
as_data_matrix <- function(x, arg = "x") {
  x <- as_numeric_matrix(x, arg)
  # A finite sum proves every value finite in one pass without a copy; only
  # a sum that overflows needs the cell by cell look.
  if (!is.finite(sum(x)) && !all(is.finite(x))) {
    refuse_cell(!is.finite(x), arg, "a missing or non-finite value",
                sprintf(paste0("remove or impute it first, for example with ",
                               "%s[complete.cases(%s), ]"), arg, arg))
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
    abort(sprintf("%s must be a \"dist\" object, not %s%s", arg, describe(d),
                 hint))
  }
  if (!(is.double(d) || is.integer(d))) {
    abort(sprintf(paste0("%s must hold numbers, but this \"dist\" object holds ",
                         "%s values; rebuild it with dist() on numeric data, ",
                         "or as.dist() of a numeric matrix"), arg, typeof(d)))
  }
  n <- attr(d, "Size")
  if (!is.numeric(n) || length(n) != 1L || is.na(n) ||
      length(d) != n * (n - 1) / 2) {
    abort(sprintf(paste0("%s is a malformed \"dist\" object: its \"Size\" ",
                        "attribute does not match its %d distances; rebuild ",
                        "it with dist() or as.dist()"), arg, length(d)))
  }
  labels <- attr(d, "Labels")
  if (!is.null(labels) && length(labels) != n) {
    abort(sprintf(paste0("%s is a malformed \"dist\" object: its \"Labels\" ",
                         "attribute names %d points but its \"Size\" is %d; ",
                         "give one label per point, attr(%s, \"Labels\") <- ",
                         "<%d names>, or drop them, attr(%s, \"Labels\") <- NULL"),
                  arg, length(labels), as.integer(n), arg, as.integer(n), arg))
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
    abort(sprintf(paste0("%s holds NA or NaN distances (the first at position ",
                         "%.0f); remove those points or fill in their distances"),
                  arg, at))
  }
}

dist_size <- function(d) as.integer(attr(d, "Size"))

dist_names <- function(d) {
  labels <- attr(d, "Labels")
  if (is.null(labels)) NULL else as.character(labels)
}

# The codes (a fresh integer vector in 1..m, without attributes) and the
# names of the clusters of labels that are not a factor, as factor(labels)
# makes them. Positive integers in a range not much wider than their
# number (the usual labels 1..K) are tabulated: no vector of the labels'
# size is made but the codes. Other whole numbers (integers, and doubles
# below 2^53 with no fraction) are matched to their sorted values: factor()
# turns every label into a string first, which for a million double labels
# takes most of a second; the levels of whole numbers print exactly, so
# matching the numbers gives the codes factor() gives.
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

# factor(labels) for labels that are not a factor, by label_codes().
label_factor <- function(labels) {
  cl <- label_codes(labels)
  codes_factor(cl$codes, cl$names)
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

# Cluster labels as the library takes them. Returns a fresh integer vector
# `codes` in 1..k (the entry points shift labels in place for the duration of
# a call, so they never get a vector that belongs to the user), the cluster
# names and k.
#
# A factor's levels are its clusters, in level order; for any other vector
# the sorted unique values are (as factor() makes them). With `drop`, unused
# levels are dropped with a message naming them; beside named columns, so
# are unused levels that name no column. Where a matrix fixes the
# clusters as its k columns (`k` given, `columns` its column names), the
# labels are matched to the columns: by name when the column names cover
# every cluster name; labels that name some columns but not all, and labels
# that are not numbers beside named columns, are refused; whole numbers in
# 1..k are column numbers; other labels are taken in order, and then they
# must name exactly k clusters. With `warn_empty`, a column without points
# is reported.
as_clusters <- function(labels, n, k = NULL, columns = NULL, arg = "labels",
                        where = "the data", drop = is.null(k),
                        warn_empty = FALSE) {
  if (is.null(labels)) {
    abort(sprintf("%s is missing: give one cluster label per point", arg))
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
                 arg, describe(labels), hint))
  }
  if (!is.null(dim(labels)) && length(dim(labels)) > 1L &&
      sum(dim(labels) > 1L) > 1L) {
    abort(sprintf("%s must be a vector or factor of cluster labels, not a matrix",
                 arg))
  }
  if (!(is.factor(labels) || is.numeric(labels) || is.character(labels) ||
        is.logical(labels))) {
    abort(sprintf(paste0("%s must be integer, numeric, character or factor ",
                        "labels, not %s"), arg, describe(labels)))
  }
  if (length(labels) != n) {
    abort(sprintf(paste0("%s must give one cluster per point: %s has %d ",
                        "points, %s has %d entries"),
                 arg, where, n, arg, length(labels)))
  }
  if (anyNA(labels)) {
    abort(sprintf(paste0("%s must not contain NA (position %d is NA); give ",
                        "every point a cluster, or drop the points without one"),
                 arg, which(is.na(labels))[1]))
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
                         "level with droplevels()"), arg, where_na))
  }

  if (is.factor(labels)) {
    names <- levels(labels)
    codes <- as.integer(labels) + 0L
  } else {
    cl <- label_codes(labels)
    names <- cl$names
    codes <- cl$codes
  }
  used <- tabulate(codes, length(names)) > 0L
  # Beside named columns, only unused levels that name no column go: they
  # are clusters a subset() left behind, which the matrix already lacks.
  if (!drop && !is.null(columns)) used <- used | names %in% columns
  if (drop || !is.null(columns)) {
    if (!all(used)) {
      note(sprintf("dropped the unused level%s %s of %s (clusters without points)",
                   if (sum(!used) > 1L) "s" else "", quoted(names[!used]), arg))
      codes <- cumsum(used)[codes]
      names <- names[used]
    }
  }
  if (is.null(k)) {
    return(list(codes = codes, names = names, k = length(names)))
  }
  if (anyDuplicated(columns)) {
    abort(sprintf(paste0("the column names of %s name each cluster and must be ",
                        "unique; '%s' appears twice"),
                 where, columns[anyDuplicated(columns)]))
  }

  numbers <- !is.factor(labels) && is.numeric(labels)
  out <- NULL
  if (!is.null(columns)) {
    named <- names %in% columns
    if (all(named)) {
      out <- list(codes = match(names, columns)[codes], names = columns, k = k)
    } else if (any(named) || !numbers) {
      abort(sprintf(paste0("%s %s match%s no column of %s (its columns: %s); ",
                           "every label must name a column, or %s must be ",
                           "column numbers 1..%d"),
                    arg, quoted(names[!named]), if (sum(!named) > 1L) "" else "es",
                    where, quoted(columns), arg, k))
    }
  }
  if (is.null(out) && numbers && in_one_to(labels, k)) {
    # Column numbers: when every column has points, the codes are the
    # labels already.
    out <- list(codes = if (length(names) == k) codes else as.integer(labels) + 0L,
                names = columns %||% as.character(seq_len(k)), k = k)
  }
  if (is.null(out)) {
    if (length(names) != k) {
      abort(sprintf(paste0("%s name %d clusters (%s) but %s has %d columns, one ",
                           "per cluster; pass labels 1..%d, or a factor with %d ",
                           "levels in column order"),
                    arg, length(names), quoted(names, quote = ""), where, k, k,
                    k))
    }
    out <- list(codes = codes, names = columns %||% names, k = k)
  }
  if (warn_empty) {
    empty <- tabulate(out$codes, k) == 0L
    if (any(empty)) {
      warn(sprintf(paste0("cluster%s %s of %s %s no points, but %s column%s ",
                          "still take%s part in every point's stability; drop ",
                          "%s from %s"),
                   if (sum(empty) > 1L) "s" else "",
                   quoted(out$names[empty]), where,
                   if (sum(empty) > 1L) "have" else "has",
                   if (sum(empty) > 1L) "their" else "its",
                   if (sum(empty) > 1L) "s" else "",
                   if (sum(empty) > 1L) "" else "s",
                   if (sum(empty) > 1L) "those columns" else "that column",
                   where))
    }
  }
  out
}

# Whether numeric labels are all whole numbers in 1..k; integers by their
# range, without a vector of their size.
in_one_to <- function(labels, k) {
  if (is.integer(labels)) return(min(labels) >= 1L && max(labels) <= k)
  all(labels == round(labels)) && all(labels >= 1 & labels <= k)
}

# Up to five names for a message, quoted, then "...".
quoted <- function(x, quote = "'", most = 5L) {
  shown <- paste0(quote, utils::head(x, most), quote, collapse = ", ")
  if (length(x) > most) paste0(shown, ", ...") else shown
}

`%||%` <- function(a, b) if (is.null(a)) b else a

# A single number: finite unless `finite = FALSE` (then only NA is refused).
as_number <- function(x, arg, finite = TRUE) {
  ok <- is.numeric(x) && length(x) == 1L && !is.na(x) &&
    (!finite || is.finite(x))
  if (!ok) {
    abort(sprintf("%s must be a single %snumber", arg,
                 if (finite) "finite " else "non-missing "))
  }
  as.double(x)
}

# A count as the integer size the entry points take: at most the largest
# R integer, which the message states, as a count past it (baselines = 1e12)
# is otherwise a whole number like any other.
as_count <- function(x, arg, min = 0L) {
  ok <- is.numeric(x) && length(x) == 1L && !is.na(x) && is.finite(x) &&
    x == round(x) && x >= min && x <= .Machine$integer.max
  if (!ok) {
    abort(sprintf(paste0("%s must be a single whole number, %d or more and at ",
                         "most %d (the largest integer R holds), not %s"),
                  arg, min, .Machine$integer.max, shown(x)))
  }
  as.integer(x)
}

# A short rendering of a user's value for a message: a scalar or a short
# vector as R would type it, anything else by its class.
shown <- function(x) {
  if ((is.numeric(x) || is.character(x) || is.logical(x)) && is.null(dim(x)) &&
      length(x) >= 1L && length(x) <= 5L) {
    return(paste(deparse(unname(unclass(x)), width.cutoff = 200L),
                 collapse = " "))
  }
  describe(x)
}

# "1 cluster", "3 clusters": a count with its noun, singular for one.
counted <- function(n, noun, plural = paste0(noun, "s")) {
  sprintf("%s %s", format(n, big.mark = ",", scientific = FALSE, trim = TRUE),
          if (n == 1) noun else plural)
}

# The library's seed is a 32-bit integer, sign-extended inside; every value
# but NA_integer_ is a usable R integer. NULL draws one from R's random
# number generator, so set.seed() makes a run reproducible.
as_seed <- function(seed, arg = "seed") {
  if (is.null(seed)) return(draw_seed())
  ok <- is.numeric(seed) && length(seed) == 1L && !is.na(seed) &&
    is.finite(seed) && seed == round(seed) && abs(seed) <= .Machine$integer.max
  if (!ok) {
    abort(sprintf(paste0("%s must be NULL (drawn from R's random number ",
                        "generator) or a single whole number between %d and %d"),
                 arg, -.Machine$integer.max, .Machine$integer.max))
  }
  as.integer(seed)
}

draw_seed <- function() {
  as.integer(sample.int(4294967295, 1L) - 2147483648)
}

# The shuffle schemes users name, in the order a call's default lists them,
# and the library's two flags for each: the one table of them.
scheme_table <- rbind(
  permute   = c(permute_by_column = TRUE, permute_all = TRUE,
                resample_by_column = FALSE, resample_all = FALSE),
  by_column = c(permute_by_column = TRUE, permute_all = FALSE,
                resample_by_column = TRUE, resample_all = FALSE)
)
shuffle_schemes <- colnames(scheme_table)

scheme_flags <- function(scheme) {
  list(permute = scheme_table[["permute", scheme]],
       by_column = scheme_table[["by_column", scheme]])
}

# One of `choices`, picked as match.arg() picks it (the whole default vector
# means its first entry, a unique abbreviation its entry), with a message
# that names the argument and lists what it takes.
as_choice <- function(x, choices, arg) {
  if (identical(x, choices)) return(choices[[1L]])
  if (is.character(x) && length(x) == 1L && !is.na(x) && nzchar(x)) {
    i <- pmatch(x, choices)
    if (!is.na(i)) return(choices[[i]])
  }
  # Several names (a vector like the default, but not it) say which to pick.
  several <- is.character(x) && length(x) > 1L
  abort(sprintf("%s must be one of %s, not %s%s", arg,
                paste0("\"", choices, "\"", collapse = ", "), shown(x),
                if (several) {
                  sprintf("; pass a single one, as in %s = \"%s\"", arg,
                          if (!is.na(x[1]) && x[1] %in% choices) x[1] else choices[1])
                } else ""))
}

# A sum in index order from 0.0, rounded after every addition: the library's
# own order, so a mean formed here has the library's bits.
sum_in_order <- function(x) {
  s <- 0
  for (v in x) s <- s + v
  s
}
