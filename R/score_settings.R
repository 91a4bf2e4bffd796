# The shuffle schemes of a score.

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
