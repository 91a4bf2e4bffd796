# Refusing a call whose buffers the machine cannot hold, before any work
# starts: a count such as `baselines` sizes buffers that R or the library
# would otherwise try to allocate at once, failing only after the work
# before them, or pushing the machine into swap.

# The bytes of address space this process may still map under its limit
# (RLIMIT_AS, `ulimit -v`): the soft limit less what is mapped now, from
# /proc/self/limits and /proc/self/status. Inf without a limit or where the
# system does not report one.
free_address_space <- function() {
  read <- function(file) {
    if (!file.exists(file)) return(character(0))
    tryCatch(readLines(file, warn = FALSE), error = function(e) character(0))
  }
  line <- grep("^Max address space", read("/proc/self/limits"), value = TRUE)
  if (length(line) != 1L) return(Inf)
  soft <- strsplit(trimws(sub("^Max address space", "", line)), "[[:space:]]+")[[1]][1]
  limit <- suppressWarnings(as.numeric(soft))
  if (is.na(limit)) return(Inf)  # "unlimited"
  vm <- grep("^VmSize:", read("/proc/self/status"), value = TRUE)
  used <- if (length(vm) == 1L)
    suppressWarnings(as.numeric(sub("^VmSize:[[:space:]]*([0-9]+).*$", "\\1", vm)) * 1024)
  else NA_real_
  if (is.na(used)) return(Inf)
  max(0, limit - used)
}

# The bytes this process can still take: the smallest of R's own limit on
# its vector heap (mem.maxVSize(), unlimited unless set), the address space
# left under the process's limit, and, where the system reports it, the
# memory available to new allocations plus free swap. Inf where none is
# known.
free_memory <- function() {
  limit <- tryCatch(mem.maxVSize() * 2^20, error = function(e) Inf)
  system <- Inf
  if (file.exists("/proc/meminfo")) {
    info <- tryCatch(readLines("/proc/meminfo", n = 40L, warn = FALSE),
                     error = function(e) character(0))
    kb <- function(key) {
      line <- grep(paste0("^", key, ":"), info, value = TRUE)
      if (length(line) != 1L) return(NA_real_)
      as.numeric(sub("^[^:]*:[[:space:]]*([0-9]+).*$", "\\1", line)) * 1024
    }
    avail <- kb("MemAvailable")
    swap <- kb("SwapFree")
    if (!is.na(avail)) system <- avail + if (is.na(swap)) 0 else swap
  }
  min(limit, system, free_address_space())
}

# Stops when `bytes` (a double) exceed what the process can take, naming
# the argument and its value.
check_memory <- function(bytes, arg, value, advice, call) {
  free <- free_memory()
  if (bytes > free) {
    abort(sprintf(paste0("%s = %s needs about %s of memory, more than the %s ",
                         "this R session can still take; %s"),
                  arg, format(value, big.mark = ",", scientific = FALSE),
                  format_bytes(bytes), format_bytes(free), advice),
          "memory", call)
  }
  invisible(bytes)
}

format_bytes <- function(bytes) {
  units <- c("bytes", "kB", "MB", "GB", "TB", "PB")
  i <- max(1L, min(length(units), floor(log(max(bytes, 1), 1024)) + 1L))
  sprintf("%.3g %s", bytes / 1024^(i - 1L), units[i])
}

# The bytes stability_score() needs at its peak for n points, k clusters
# and b baselines under `scheme` on `threads` threads: the library's plan
# of the call (its outputs, the stability matrix among them, in which the
# baselines shuffle before it is written; one seed and one mean per
# baseline; the shuffled copies its threads hold of their own), and the
# labels' codes and the own-cluster stabilities picked out in R.
score_bytes <- function(n, k, b, scheme = "resample_all", threads = 1L) {
  flags <- scheme_table[, scheme]
  plan <- call_score_plan(n, k, b, flags[["permute"]], flags[["by_column"]],
                          threads)
  plan[["peak_bytes"]] + 8 * (as.double(k) + 3 * as.double(n))
}

# What R would otherwise restate about the library, from the library: the
# most threads its entry points take (`thread_cap`) and the shuffle
# schemes' names in the order of their numbers (`schemes`).
library_rules <- function() call_library_rules()
