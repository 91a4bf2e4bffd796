# Refusing a call whose buffers the machine cannot hold, before any work
# starts: a count such as `baselines` sizes buffers that R or the library
# would otherwise try to allocate at once, failing only after the work
# before them, or pushing the machine into swap.

# The bytes this process can still take: the smaller of R's own limit on its
# vector heap (mem.maxVSize(), unlimited unless set) and, where the system
# reports it, the memory available to new allocations plus free swap.
# Inf where neither is known.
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
  min(limit, system)
}

# Stops when `bytes` (a double) exceed what the process can take, naming
# the argument and its value.
check_memory <- function(bytes, arg, value, advice) {
  free <- free_memory()
  if (bytes > free) {
    abort(sprintf(paste0("%s = %s needs about %s of memory, more than the %s ",
                         "this R session can still take; %s"),
                  arg, format(value, big.mark = ",", scientific = FALSE),
                  format_bytes(bytes), format_bytes(free), advice))
  }
  invisible(bytes)
}

format_bytes <- function(bytes) {
  units <- c("bytes", "kB", "MB", "GB", "TB", "PB")
  i <- max(1L, min(length(units), floor(log(max(bytes, 1), 1024)) + 1L))
  sprintf("%.3g %s", bytes / 1024^(i - 1L), units[i])
}

# The bytes stability_score() needs at its peak on one thread for n points,
# k clusters and b baselines: its outputs (the b scores, the k-by-k means,
# the stability matrix, in which the baselines shuffle before it is
# written), one seed and one mean per baseline, and the labels' codes and
# the own-cluster stabilities picked out in R.
score_bytes <- function(n, k, b) {
  n <- as.double(n); k <- as.double(k); b <- as.double(b)
  8 * (3 * b + k * k + n * k + k + 3 * n)
}
