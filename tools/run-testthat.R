# Runs the testthat suite against the package installed into build/Rlib.
args <- commandArgs(trailingOnly = TRUE)
lib <- if (length(args)) args[[1]] else "build/Rlib"
.libPaths(c(normalizePath(lib), .libPaths()))
library(testthat)
res <- testthat::test_dir("tests/testthat", package = "perturbix",
                          load_package = "installed",
                          reporter = ProgressReporter$new(show_praise = FALSE),
                          stop_on_failure = TRUE)
invisible(res)
