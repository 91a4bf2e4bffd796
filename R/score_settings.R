# The settings of a score (beta, baselines, seed, scheme), checked once by
# the verb the user called, and the memory the score will need.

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

# The scalar arguments of a score, checked in the order the verbs document;
# the seed is drawn here, once, when it is NULL.
score_settings <- function(beta, baselines, seed, scheme, call) {
  list(beta = as_number(beta, "beta", finite = FALSE, call = call),
       baselines = as_count(baselines, "baselines", min = 1L, call = call),
       scheme = as_choice(scheme, shuffle_schemes, "scheme", call),
       seed = as_seed(seed, call = call))
}

# Refuses a score of n points in k clusters whose buffers this session
# cannot hold; the shuffled copies its threads hold of their own are the
# library's plan of the call.
check_score_memory <- function(n, k, settings, threads, call) {
  check_memory(score_bytes(n, k, settings$baselines, settings$scheme, threads),
               "baselines", settings$baselines,
               "ask for fewer baselines or threads", call)
}
