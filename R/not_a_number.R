# NaN results from inputs without NaN are never silent. The library's
# arithmetic is kept as it is; these say which points or baselines came out
# NaN, why, and what to change.

# Why the stability kernel gives NaN for a row of distances under `beta`.
# The sharpness lambda = max(exp(beta) - 1, 0) is written twice: here and in
# the library's sharpness() (src/stability/kernel_row.h).
nan_reason <- function(row, beta) {
  lambda <- max(exp(beta) - 1, 0)
  if (all(row == Inf)) {
    return(paste0("its distances are all Inf, so no cluster is nearer than ",
                  "another; give it a finite distance to some cluster, or ",
                  "leave the point out"))
  }
  if (lambda == 0 && any(row == Inf)) {
    return(paste0("with beta <= 0 a stability is a reciprocal distance over ",
                  "their sum, which an Inf distance makes NaN; use beta > 0, ",
                  "or finite distances"))
  }
  if (is.infinite(lambda)) {
    return(paste0("beta is so large that exp(beta) overflows, and the point ",
                  "is equally near two clusters; use a beta of 700 or less"))
  }
  paste0("its distances differ by more than double precision can hold (the ",
         "largest over the smallest overflows); rescale d so that its ",
         "smallest distances are not near 0, or use beta > 0")
}

# Warns when the stability matrix computed from `d` holds NaN (`any_nan`,
# when the caller already knows).
warn_nan_stability <- function(stability, d, beta,
                               any_nan = anyNA(stability), call) {
  if (!any_nan) return(invisible(FALSE))
  bad <- which(rowSums(is.na(stability)) > 0L)
  i <- bad[1L]
  warn(sprintf(paste0("%d of %d points get NaN stabilities, row %d of d ",
                      "first: %s"),
               length(bad), nrow(stability), i, nan_reason(d[i, ], beta)),
       "nan", call)
  invisible(TRUE)
}

# Warns when baseline scores are NaN although the real stabilities are not:
# a shuffled copy of d made a point's row NaN.
warn_nan_baselines <- function(scores, d, beta, call) {
  bad <- is.na(scores)
  if (!any(bad)) return(invisible(FALSE))
  lambda <- max(exp(beta) - 1, 0)
  has_inf <- any(d == Inf)
  why <- if (has_inf && lambda == 0) {
    paste0("d holds Inf, and with beta <= 0 a shuffled row with an Inf ",
           "distance is NaN; use beta > 0, or replace the Inf distances by a ",
           "large finite value, e.g. d[is.infinite(d)] <- 10 * max(d[is.finite(d)])")
  } else if (has_inf) {
    paste0("d holds Inf, and a shuffled copy can give a point Inf distances ",
           "to every cluster; replace the Inf distances by a large finite ",
           "value, e.g. d[is.infinite(d)] <- 10 * max(d[is.finite(d)])")
  } else if (is.infinite(lambda)) {
    paste0("beta is so large that exp(beta) overflows, and a shuffled row ",
           "ties for its nearest cluster; use a beta of 700 or less")
  } else {
    paste0("the distances in d differ by more than double precision can hold ",
           "once shuffled; rescale d so that its smallest distances are not ",
           "near 0, or use beta > 0")
  }
  warn(sprintf("%d of %d baseline scores are NaN, and so is the mean score: %s",
               sum(bad), length(scores), why), "nan", call)
  invisible(TRUE)
}
