#' Threads used by default
#'
#' The number of threads the package's functions use when their
#' \code{threads} argument is not given. Results are the same to the bit on
#' any number of threads: rows (and, when scoring, whole baselines) are
#' shared out, never the sums inside one.
#'
#' The default is, in order of precedence, the option
#' \code{perturbix.threads}, the environment variable
#' \code{PERTURBIX_NUM_THREADS}, or half the logical cores (at least one).
#' It is then capped by the environment variable \code{OMP_THREAD_LIMIT}
#' and, when \code{_R_CHECK_LIMIT_CORES_} is set (as \code{R CMD check
#' --as-cran} sets it), by two. A \code{threads} value given to a function
#' is used as it is.
#'
#' A call takes no more threads than its work pays for, up to the number
#' given: about one per 2 ms of one thread's work (the distances of
#' \code{\link{cluster_distances}()} one per 2.5 x 10^7 pairs), since on a
#' busy machine a thread can take half a millisecond to start.  Small calls
#' run on the calling thread alone, so more threads are never slower than
#' one.  A thread the system cannot start (out of threads, or of address
#' space under \code{ulimit -v}) leaves the call on the threads it has.
#'
#' Scoring shares the baselines out.  Under the permutation schemes with a
#' matrix of fewer than 2^22 entries each scoring thread past the first
#' holds a shuffled copy of the n-by-K distances of its own; a larger score
#' runs its baselines together over all its threads and holds none per
#' thread (under \code{"permute_by_column"}, from two baselines, one for the
#' call, in which the next baseline is shuffled while the kernel of the one
#' before runs).
#' \code{\link{stability_scan}()} with no \code{parallel} backend runs its
#' tasks this many at a time in forked processes where R can fork safely.
#' All calls stop within a moment of an interrupt (Ctrl-C, Esc in the GUI),
#' on any number of threads.
#'
#' @return The default number of threads, an integer of at least 1.
#' @examples
#' perturbix_threads()
#' op <- options(perturbix.threads = 2)
#' perturbix_threads()
#' options(op)
#' @export
perturbix_threads <- function() {
  # The library's cap, once; the two variables read together, each a whole
  # number of at least one or else unset (NA).
  cap <- call_library_rules()$thread_cap
  env <- suppressWarnings(as.numeric(
    Sys.getenv(c("PERTURBIX_NUM_THREADS", "OMP_THREAD_LIMIT"), "")))
  env[!is.na(env) & (env < 1 | env != floor(env))] <- NA
  env <- pmin(env, cap)
  n <- getOption("perturbix.threads")
  if (is.null(n) && !is.na(env[1])) n <- as.integer(env[1])
  if (is.null(n)) {
    cores <- parallel::detectCores(logical = TRUE)
    n <- if (is.na(cores)) 1L else max(1L, cores %/% 2L)
  }
  if (!scalar_kinds$threads$ok(n, list(cap = cap))) {
    abort(scalar_kinds$threads$refusal(n, "getOption(\"perturbix.threads\")",
                                       list(cap = cap)), "argument", sys.call())
  }
  if (!is.na(env[2])) n <- min(n, env[2])
  check <- Sys.getenv("_R_CHECK_LIMIT_CORES_", "")
  if (nzchar(check) && !identical(tolower(check), "false")) n <- min(n, 2L)
  as.integer(n)
}

format_value <- function(x) {
  if (is.null(x)) return("NULL")
  if (is.atomic(x) && length(x) == 1L) return(format(x))
  describe(x)
}
