# The settings of a score (beta, baselines, seed, scheme), checked once by
# the verb the user called, and the memory the score will need.

# The shuffle schemes users name, in the order a call's default lists them,
# and the library's two flags for each: the one table of them.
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
# cannot hold. Under the permutation schemes each thread past the first
# holds a shuffled copy of its own, but on a matrix of 2^22 entries or more,
# whose baselines run one at a time over every thread (the same threshold
# as the library's scoring plan, which this must follow).
check_score_memory <- function(n, k, settings, threads, call) {
  together <- as.double(n) * k >= 2^22 && n >= 2 && k >= 2
  extra_copies <- if (settings$scheme %in% c("permute_all", "permute_by_column") &&
                      !together) min(threads, settings$baselines) - 1 else 0
  check_memory(score_bytes(n, k, settings$baselines) +
                 8 * extra_copies * as.double(n) * k,
               "baselines", settings$baselines,
               "ask for fewer baselines or threads", call)
}
