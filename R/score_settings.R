# The settings of a score: its shuffle schemes, and its scalars checked.

# The shuffle schemes users name, in the order a call's default lists them,
# and the library's two flags for each: the one table of them. The library
# numbers a scheme 2 * permute + by_column (its names in that order come
# from library_rules(); a test holds the two to agree).
scheme_table <- rbind(
  permute   = c(permute_by_column = TRUE, permute_all = TRUE,
                resample_by_column = FALSE, resample_all = FALSE),
  by_column = c(permute_by_column = TRUE, permute_all = FALSE,
                resample_by_column = TRUE, resample_all = FALSE)
)
shuffle_schemes <- colnames(scheme_table)

# The scalars of a score from a dist or a fit, checked at once: the threads,
# the distance method, and the settings score_engine() takes.
score_settings <- function(threads, method, beta, baselines, scheme, seed,
                           call) {
  check_scalars(
    threads = list("threads", threads),
    method = list("choice", method, choices = c("average", "medoid")),
    beta = list("number", beta, finite = FALSE),
    baselines = list("count", baselines, min = 1L),
    scheme = list("choice", scheme, choices = shuffle_schemes),
    seed = list("seed", seed), call = call)
}
