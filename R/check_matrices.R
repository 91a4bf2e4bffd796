# Checks of the matrices users pass: data (points as rows, every value
# finite) and point-cluster distances. Each returns the matrix as doubles
# or refuses it, naming the argument and the user's call. Everything the R
# side builds itself is right by construction and is not checked again.

# A numeric matrix from a matrix or a data frame of numbers, as doubles, with
# its dimnames.
as_numeric_matrix <- function(x, arg, call) {
  if (is.data.frame(x)) {
    bad <- !vapply(x, function(col) is.numeric(col) || is.logical(col),
                   logical(1))
    if (any(bad)) {
      abort(sprintf(paste0("%s must hold numbers only, but column '%s' is %s; ",
                           "drop it or convert it with as.numeric()"),
                    arg, names(x)[bad][1], class(x[[which(bad)[1]]])[1]),
            "argument", call)
    }
    x <- as.matrix(x)
  }
  if (!is.matrix(x) || !(is.numeric(x) || is.logical(x))) {
    abort(sprintf("%s must be a numeric matrix or a data frame of numbers, not %s",
                  arg, describe(x)), "argument", call)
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
refuse_cell <- function(flags, arg, what, advice, call) {
  abort(sprintf("%s holds %s (%s); %s", arg, what, first_cell(flags), advice),
        "data", call)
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
                               check_na = TRUE, call) {
  if (inherits(d, "dist")) {
    abort(sprintf(paste0("%s must be an n-by-K matrix of point-to-cluster ",
                         "distances, not a \"dist\" object; build one with ",
                         "cluster_distances(%s, labels)"), arg, arg),
          "argument", call)
  }
  d <- as_numeric_matrix(d, arg, call)
  if (negative && !check_na) return(d)
  lowest <- if (negative) NULL else if (length(d)) min(d) else 0
  if (if (negative) anyNA(d) else is.na(lowest)) {
    refuse_na_distances(d, arg, call)
  }
  if (!negative && lowest < 0) {
    refuse_cell(d < 0, arg, "a negative value",
                sprintf(paste0("%s looks like a data matrix, not distances from ",
                               "points to clusters; pass a fit with its data, ",
                               "stability_score(fit, x), or the distances, such ",
                               "as centre_distances(x, fit$centers) or dist(x) ",
                               "with the labels (if %s does hold distances, ",
                               "clamp them with pmax(%s, 0))"), arg, arg, arg),
                call)
  }
  d
}

# Refuses distances that hold NA or NaN, at the first such cell.
refuse_na_distances <- function(d, arg = "d", call) {
  refuse_cell(is.na(d), arg, "NA or NaN",
              "remove those points or fill in their distances", call)
}

# Data coordinates (points as rows): every value finite.
as_data_matrix <- function(x, arg = "x", call) {
  if (!(is.matrix(x) && is.double(x))) x <- as_numeric_matrix(x, arg, call)
  # A finite sum proves every value finite in one pass without a copy; only
  # a sum that overflows needs the cell by cell look.
  if (!is.finite(sum(x)) && !all(is.finite(x))) {
    refuse_cell(!is.finite(x), arg, "a missing or non-finite value",
                sprintf(paste0("remove or impute it first, for example with ",
                               "%s[complete.cases(%s), ]"), arg, arg), call)
  }
  x
}
