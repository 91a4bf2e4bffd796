# The parallel backends a score or a scan takes.

check_backend <- function(parallel, call) {
  if (is.null(parallel) || inherits(parallel, "cluster")) return(invisible())
  if (identical(parallel, "future")) {
    if (!requireNamespace("future.apply", quietly = TRUE)) {
      abort(paste0("parallel = \"future\" needs the future.apply package; ",
                  "install it, or pass a cluster from parallel::makeCluster()"),
            "parallel", call)
    }
    return(invisible())
  }
  abort(paste0("parallel must be NULL, a cluster made with ",
              "parallel::makeCluster(), or \"future\" (the tasks then run ",
              "over future::plan())"), "parallel", call)
}
