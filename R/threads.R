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
#' runs one baseline at a time over all its threads and holds none.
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
  n <- getOption("perturbix.threads")
  if (is.null(n)) n <- env_count("PERTURBIX_NUM_THREADS")
  if (is.null(n)) {
    cores <- parallel::detectCores(logical = TRUE)
    n <- if (is.na(cores)) 1L else max(1L, cores %/% 2L)
  }
  n <- as_threads(n, "getOption(\"perturbix.threads\")", sys.call())
  limit <- env_count("OMP_THREAD_LIMIT")
  if (!is.null(limit) && limit >= 1L) n <- min(n, limit)
  check <- Sys.getenv("_R_CHECK_LIMIT_CORES_", "")
  if (nzchar(check) && !identical(tolower(check), "false")) n <- min(n, 2L)
  as.integer(n)
}

# A whole number from an environment variable, or NULL when unset or not one.
env_count <- function(name) {
  v <- Sys.getenv(name, "")
  if (!nzchar(v)) return(NULL)
  v <- suppressWarnings(as.numeric(v))
  if (length(v) != 1L || is.na(v) || v < 1 || v != floor(v)) return(NULL)
  as.integer(min(v, library_rules()$thread_cap))
}

# A thread count: one whole number from 1 to the library's cap.
as_threads <- function(threads, arg = "threads", call) {
  cap <- library_rules()$thread_cap
  ok <- is.numeric(threads) && length(threads) == 1L && !is.na(threads) &&
    threads >= 1 && threads <= cap && threads == floor(threads)
  if (!ok) {
    abort(sprintf("%s must be a whole number of threads from 1 to %d, not %s",
                  arg, cap, format_value(threads)), "argument", call)
  }
  as.integer(threads)
}

format_value <- function(x) {
  if (is.null(x)) return("NULL")
  if (is.atomic(x) && length(x) == 1L) return(format(x))
  describe(x)
}
