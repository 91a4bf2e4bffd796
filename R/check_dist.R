# Checks of the dist objects users pass, and what the package reads of one.

# A dist object, passed to the library as it is when it holds doubles (no
# copy). NA is refused; +Inf is a distance like any other.
as_dist_input <- function(d, arg = "d", check_na = TRUE, call) {
  if (!inherits(d, "dist")) {
    hint <- if (is.matrix(d) || is.data.frame(d)) {
      sprintf(paste0("; for a data matrix pass dist(%s), for a full matrix ",
                     "of distances as.dist(%s)"), arg, arg)
    } else {
      sprintf("; pass dist(x) for a data matrix x")
    }
    abort(sprintf("%s must be a \"dist\" object, not %s%s", arg, describe(d),
                  hint), "argument", call)
  }
  if (!(is.double(d) || is.integer(d))) {
    abort(sprintf(paste0("%s must hold numbers, but this \"dist\" object holds ",
                         "%s values; rebuild it with dist() on numeric data, ",
                         "or as.dist() of a numeric matrix"), arg, typeof(d)),
          "argument", call)
  }
  n <- attr(d, "Size")
  if (!is.numeric(n) || length(n) != 1L || is.na(n) ||
      length(d) != n * (n - 1) / 2) {
    abort(sprintf(paste0("%s is a malformed \"dist\" object: its \"Size\" ",
                         "attribute does not match its %d distances; rebuild ",
                         "it with dist() or as.dist()"), arg, length(d)),
          "data", call)
  }
  labels <- attr(d, "Labels")
  if (!is.null(labels) && length(labels) != n) {
    abort(sprintf(paste0("%s is a malformed \"dist\" object: its \"Labels\" ",
                         "attribute names %d points but its \"Size\" is %d; ",
                         "give one label per point, attr(%s, \"Labels\") <- ",
                         "<%d names>, or drop them, attr(%s, \"Labels\") <- NULL"),
                  arg, length(labels), as.integer(n), arg, as.integer(n), arg),
          "data", call)
  }
  if (check_na) refuse_na_dist(d, arg, call)
  if (!is.double(d)) storage.mode(d) <- "double"
  d
}

# A dist holding NA or NaN is refused, found in one native pass that
# allocates nothing (anyNA() on a classed vector allocates is.na(d)).
refuse_na_dist <- function(d, arg = "d", call) {
  at <- if (is.numeric(d) || is.logical(d)) call_first_na(d) else
    match(TRUE, is.na(d), nomatch = 0L)
  if (at > 0) {
    abort(sprintf(paste0("%s holds NA or NaN distances (the first at position ",
                         "%.0f); remove those points or fill in their distances"),
                  arg, at), "data", call)
  }
}

dist_size <- function(d) as.integer(attr(d, "Size"))

dist_names <- function(d) {
  labels <- attr(d, "Labels")
  if (is.null(labels)) NULL else as.character(labels)
}

# Columns `cols` of the full matrix of a dist object, read from the packed
# lower triangle without forming the n-by-n matrix: n-by-length(cols). The
# packed index of a pair is written twice: here and in the library's
# packed::index() (src/distances/packed.h); the two must agree.
dist_columns <- function(d, cols) {
  n <- dist_size(d)
  out <- matrix(0, n, length(cols))
  i <- seq_len(n)
  for (c in seq_along(cols)) {
    j <- cols[[c]]
    lo <- pmin(i, j)
    hi <- pmax(i, j)
    at <- (lo - 1) * n - lo * (lo - 1) / 2 + hi - lo
    v <- d[ifelse(i == j, 1, at)]
    v[i == j] <- 0
    out[, c] <- v
  }
  dimnames(out) <- list(dist_names(d), as.character(seq_along(cols)))
  out
}
