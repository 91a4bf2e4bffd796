# Refusing a call whose buffers the machine cannot hold, before any work
# starts: a count such as `baselines` sizes buffers that R or the library
# would otherwise try to allocate at once, failing only after the work
# before them, or pushing the machine into swap.

# The bytes this process can still take: the smallest of R's own limit on
# its vector heap (mem.maxVSize(), unlimited unless set), the address space
# left under the process's limit (RLIMIT_AS, `ulimit -v`: the soft limit
# less what is mapped now), and, where the system reports it, the memory
# available to new allocations plus free swap. Inf where none is known.
free_memory <- function() {
  read <- function(file, n = -1L) {
    if (!file.exists(file)) return(character(0))
    tryCatch(readLines(file, n = n, warn = FALSE),
             error = function(e) character(0))
  }
  # The number (kB, or a count) after `key` on its one line of `lines`, NA
  # when the line is missing or holds no number ("unlimited").
  field <- function(lines, key) {
    line <- grep(paste0("^", key), lines, value = TRUE)
    if (length(line) != 1L) return(NA_real_)
    rest <- trimws(sub(paste0("^", key, ":?"), "", line))
    suppressWarnings(as.numeric(strsplit(rest, "[[:space:]]+")[[1]][1]))
  }
  limit <- tryCatch(mem.maxVSize() * 2^20, error = function(e) Inf)
  info <- read("/proc/meminfo", 40L)
  avail <- field(info, "MemAvailable") * 1024
  swap <- field(info, "SwapFree") * 1024
  system <- if (is.na(avail)) Inf else avail + if (is.na(swap)) 0 else swap
  soft <- field(read("/proc/self/limits"), "Max address space")
  used <- field(read("/proc/self/status"), "VmSize") * 1024
  space <- if (is.na(soft) || is.na(used)) Inf else max(0, soft - used)
  min(limit, system, space)
}

# Stops when `bytes` (a double) exceed what the process can take, naming
# the argument and its value.
check_memory <- function(bytes, arg, value, advice, call,
                         free = free_memory()) {
  if (bytes > free) {
    abort(sprintf(paste0("%s = %s needs about %s of memory, more than the %s ",
                         "this R session can still take; %s"),
                  arg, format(value, big.mark = ",", scientific = FALSE),
                  format_bytes(bytes), format_bytes(free), advice),
          "memory", call)
  }
  invisible(bytes)
}

# A score's checked settings with `one_at_a_time` set: FALSE where the
# call's buffers fit, TRUE where they do not but its baselines run one per
# call do (score_engine() then runs them so, with the same bits). On
# several threads a score holds copies of the distances only for speed:
# one per thread past the first on a small matrix, one for the next
# baseline's shuffle on a large one under permute_by_column; a call of
# one baseline holds none, for about twice the kernel's work (each call
# also computes the stabilities of the distances themselves). Stops when
# neither fits.
score_memory <- function(n, k, settings, threads, call, free = free_memory()) {
  b <- settings$baselines
  bytes <- score_bytes(n, k, b, settings$scheme, threads)
  settings$one_at_a_time <- FALSE
  if (bytes <= free) return(settings)
  # The baselines' own scores and seeds stay R's and the call's.
  one <- score_bytes(n, k, 1L, settings$scheme, threads) + 24 * as.double(b)
  if (b > 1L && one <= free) {
    settings$one_at_a_time <- TRUE
    return(settings)
  }
  check_memory(bytes, "baselines", b, "ask for fewer baselines or threads",
               call, free)
}

format_bytes <- function(bytes) {
  units <- c("bytes", "kB", "MB", "GB", "TB", "PB")
  i <- max(1L, min(length(units), floor(log(max(bytes, 1), 1024)) + 1L))
  sprintf("%.3g %s", bytes / 1024^(i - 1L), units[i])
}

# What R would otherwise restate about the library, from the library: the
# most threads its entry points take (`thread_cap`) and the shuffle
# schemes' names in the order of their numbers (`schemes`).
library_rules <- function() call_library_rules()
