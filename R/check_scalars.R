# Checks of the scalar arguments (numbers, counts, seeds, choices), and the
# small renderings of values their messages use.

# The kinds of scalar argument, one row each: whether a value is one
# (`ok`), what the library takes for it (`value`), and the message that
# refuses it (`refusal`, built only then). `o` holds a kind's options: a
# number's `finite`, a count's `min`, a choice's `choices`, the thread cap.
scalar_kinds <- list(
  # A single number: finite unless `finite = FALSE` (then only NA is refused).
  number = list(
    ok = function(x, o) is.numeric(x) && length(x) == 1L && !is.na(x) &&
      (isFALSE(o$finite) || is.finite(x)),
    value = function(x, o) as.double(x),
    refusal = function(x, arg, o) {
      sprintf("%s must be a single %snumber", arg,
              if (isFALSE(o$finite)) "non-missing " else "finite ")
    }),
  # A count as the integer size the entry points take: at most the largest
  # R integer, which the message states, as a count past it (baselines =
  # 1e12) is otherwise a whole number like any other.
  count = list(
    ok = function(x, o) is.numeric(x) && length(x) == 1L && !is.na(x) &&
      is.finite(x) && x == round(x) && x >= (if (is.null(o$min)) 0L else o$min) &&
      x <= .Machine$integer.max,
    value = function(x, o) as.integer(x),
    refusal = function(x, arg, o) {
      sprintf(paste0("%s must be a single whole number, %d or more and at ",
                     "most %d (the largest integer R holds), not %s"),
              arg, if (is.null(o$min)) 0L else o$min, .Machine$integer.max, shown(x))
    }),
  # The library's seed is a 32-bit integer, sign-extended inside; every
  # value but NA_integer_ is a usable R integer. NULL draws one from R's
  # random number generator, so set.seed() makes a run reproducible.
  seed = list(
    ok = function(x, o) is.null(x) || (is.numeric(x) && length(x) == 1L &&
      !is.na(x) && is.finite(x) && x == round(x) &&
      abs(x) <= .Machine$integer.max),
    value = function(x, o) if (is.null(x)) draw_seed() else as.integer(x),
    refusal = function(x, arg, o) {
      sprintf(paste0("%s must be NULL (drawn from R's random number ",
                     "generator) or a single whole number between %d and %d"),
              arg, -.Machine$integer.max, .Machine$integer.max)
    }),
  # One of `choices`, picked as match.arg() picks it (the whole default
  # vector means its first entry, a unique abbreviation its entry).
  choice = list(
    ok = function(x, o) identical(x, o$choices) ||
      (is.character(x) && length(x) == 1L && !is.na(x) && nzchar(x) &&
         !is.na(pmatch(x, o$choices))),
    value = function(x, o) {
      if (identical(x, o$choices)) o$choices[[1L]] else
        o$choices[[pmatch(x, o$choices)]]
    },
    refusal = function(x, arg, o) {
      choices <- o$choices
      # Several names (a vector like the default, but not it) say which to
      # pick.
      several <- is.character(x) && length(x) > 1L
      sprintf("%s must be one of %s, not %s%s", arg,
              paste0("\"", choices, "\"", collapse = ", "), shown(x),
              if (several) {
                sprintf("; pass a single one, as in %s = \"%s\"", arg,
                        if (!is.na(x[1]) && x[1] %in% choices) x[1] else choices[1])
              } else "")
    }),
  # A thread count: one whole number from 1 to the library's cap.
  threads = list(
    ok = function(x, o) is.numeric(x) && length(x) == 1L && !is.na(x) &&
      x >= 1 && x <= o$cap && x == floor(x),
    value = function(x, o) as.integer(x),
    refusal = function(x, arg, o) {
      sprintf("%s must be a whole number of threads from 1 to %d, not %s",
              arg, o$cap, format_value(x))
    })
)

# Checks scalar arguments in the order given and returns what the library
# takes for each, named as given. Each argument is list(kind, value, arg =
# its name, options...), e.g. beta = list("number", beta, finite = FALSE);
# the first that is not of its kind is refused (class "argument"). The
# thread cap is asked of the library once, and only when a thread count is
# checked.
check_scalars <- function(..., call) {
  wanted <- list(...)
  cap <- NULL
  out <- vector("list", length(wanted))
  names(out) <- names(wanted)
  for (name in names(wanted)) {
    given <- wanted[[name]]
    kind <- scalar_kinds[[given[[1L]]]]
    x <- given[[2L]]
    o <- given[-(1:2)]
    if (identical(given[[1L]], "threads")) {
      if (is.null(cap)) cap <- call_library_rules()$thread_cap
      o$cap <- cap
    }
    arg <- if (is.null(o$arg)) name else o$arg
    if (!kind$ok(x, o)) abort(kind$refusal(x, arg, o), "argument", call)
    # A NULL in a list would drop the entry: the value is always set.
    out[name] <- list(kind$value(x, o))
  }
  out
}

# One scalar argument of a kind (see scalar_kinds), for the callers that
# check one at a time.
as_number <- function(x, arg, finite = TRUE, call) {
  check_scalars(x = list("number", x, arg = arg, finite = finite),
                call = call)[[1L]]
}
as_count <- function(x, arg, min = 0L, call) {
  check_scalars(x = list("count", x, arg = arg, min = min), call = call)[[1L]]
}
as_seed <- function(seed, arg = "seed", call) {
  check_scalars(x = list("seed", seed, arg = arg), call = call)[[1L]]
}
as_choice <- function(x, choices, arg, call) {
  check_scalars(x = list("choice", x, arg = arg, choices = choices),
                call = call)[[1L]]
}
as_threads <- function(threads, arg = "threads", call) {
  check_scalars(x = list("threads", threads, arg = arg), call = call)[[1L]]
}

draw_seed <- function() {
  as.integer(sample.int(4294967295, 1L) - 2147483648)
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
