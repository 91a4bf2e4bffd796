# Checks of the scalar arguments (numbers, counts, seeds, choices), and the
# small renderings of values their messages use.

# A single number: finite unless `finite = FALSE` (then only NA is refused).
as_number <- function(x, arg, finite = TRUE, call) {
  ok <- is.numeric(x) && length(x) == 1L && !is.na(x) &&
    (!finite || is.finite(x))
  if (!ok) {
    abort(sprintf("%s must be a single %snumber", arg,
                  if (finite) "finite " else "non-missing "), "argument", call)
  }
  as.double(x)
}

# A count as the integer size the entry points take: at most the largest
# R integer, which the message states, as a count past it (baselines = 1e12)
# is otherwise a whole number like any other.
as_count <- function(x, arg, min = 0L, call) {
  ok <- is.numeric(x) && length(x) == 1L && !is.na(x) && is.finite(x) &&
    x == round(x) && x >= min && x <= .Machine$integer.max
  if (!ok) {
    abort(sprintf(paste0("%s must be a single whole number, %d or more and at ",
                         "most %d (the largest integer R holds), not %s"),
                  arg, min, .Machine$integer.max, shown(x)), "argument", call)
  }
  as.integer(x)
}

# The library's seed is a 32-bit integer, sign-extended inside; every value
# but NA_integer_ is a usable R integer. NULL draws one from R's random
# number generator, so set.seed() makes a run reproducible.
as_seed <- function(seed, arg = "seed", call) {
  if (is.null(seed)) return(draw_seed())
  ok <- is.numeric(seed) && length(seed) == 1L && !is.na(seed) &&
    is.finite(seed) && seed == round(seed) && abs(seed) <= .Machine$integer.max
  if (!ok) {
    abort(sprintf(paste0("%s must be NULL (drawn from R's random number ",
                         "generator) or a single whole number between %d and %d"),
                  arg, -.Machine$integer.max, .Machine$integer.max),
          "argument", call)
  }
  as.integer(seed)
}

draw_seed <- function() {
  as.integer(sample.int(4294967295, 1L) - 2147483648)
}

# One of `choices`, picked as match.arg() picks it (the whole default vector
# means its first entry, a unique abbreviation its entry), with a message
# that names the argument and lists what it takes.
as_choice <- function(x, choices, arg, call) {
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
                } else ""), "argument", call)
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

# Up to five names for a message, quoted, then "...".
quoted <- function(x, quote = "'", most = 5L) {
  shown <- paste0(quote, utils::head(x, most), quote, collapse = ", ")
  if (length(x) > most) paste0(shown, ", ...") else shown
}

# "1 cluster", "3 clusters": a count with its noun, singular for one.
counted <- function(n, noun, plural = paste0(noun, "s")) {
  sprintf("%s %s", format(n, big.mark = ",", scientific = FALSE, trim = TRUE),
          if (n == 1) noun else plural)
}

`%||%` <- function(a, b) if (is.null(a)) b else a
