# The package's .Call sites, one wrapper per entry point of the library.
# Each passes its arguments as the entry point takes them; the callers have
# checked them and built the outputs the calls fill in place.

# The position of the first NA or NaN of a numeric vector, 0 for none.
call_first_na <- function(d) .Call("_first_na", d, PACKAGE = "perturbix")

# A double vector of `length` entries, left unwritten so that it can come on
# large pages.
call_large_page_doubles <- function(length) {
  .Call("_large_page_doubles", length, PACKAGE = "perturbix")
}

# The n-by-k stabilities of the distances d (both in R's column layout);
# `seen` reports NA in d and NaN in the result.
call_stability_matrix <- function(d, n, k, beta, threads, seen) {
  .Call("_stability_matrix_columns_run", d, n, k, beta, threads, seen,
        PACKAGE = "perturbix")
}

# The point-cluster distances of a dist into `out`, column after column; `seen`
# reports a NaN distance the medoid pass read.
call_cluster_distances <- function(out, codes, n, k, d, medoid, threads, seen) {
  .Call("_cluster_distances_run", out, codes, n, k, d, medoid, threads, seen,
        PACKAGE = "perturbix")
}

# Silhouette widths and neighbours of n points in k clusters from their
# n-by-p data (Euclidean), no dist formed.
call_silhouette_from_data <- function(width, neighbor, codes, n, k, data, p,
                                      threads) {
  .Call("_silhouette_from_data_run", width, neighbor, codes, as.integer(n),
        as.integer(k), data, as.integer(p), threads, PACKAGE = "perturbix")
}

# A score's baselines into `scores`, the cluster means into `cluster` (row
# after row) and the stabilities into `stability`.
call_scores <- function(scores, cluster, stability, d, codes, n, k, seed,
                        baselines, beta, permute, by_column, threads) {
  .Call("_calculateScores_run", scores, cluster, stability, d, codes, n, k,
        seed, baselines, beta, permute, by_column, threads,
        PACKAGE = "perturbix")
}

# Baselines first + 1 .. first + count of a score, on one worker.
call_scores_range <- function(scores, cluster, stability, d, codes, n, k, seed,
                              count, beta, permute, by_column, threads, first) {
  .Call("_calculateScores_range_run", scores, cluster, stability, d, codes, n,
        k, seed, count, beta, permute, by_column, threads, first,
        PACKAGE = "perturbix")
}

call_sort_stability <- function(sorted, point_order, rank, s, codes, n, k,
                                ordering, threads, own, row_codes) {
  .Call("_sort_stability_matrix_columns_run", sorted, point_order, rank, s,
        codes, n, k, ordering, threads, own, row_codes, PACKAGE = "perturbix")
}

# The stability image of centres `at` (packed point after point) into
# `image`.
call_stability_image <- function(image, nx, ny, xlim, ylim, at, m, beta,
                                 grid_x, grid_y, margin, threads) {
  .Call("_make_stability_image_run", image, nx, ny, xlim[1], xlim[2], ylim[1],
        ylim[2], at, m, beta, grid_x, grid_y, margin, threads,
        PACKAGE = "perturbix")
}

# The bytes stability_score() needs at its peak for n points, k clusters
# and b baselines under `scheme` on `threads` threads, asked of the
# library's plan of the score (_score_plan: its outputs, the stability
# matrix among them, in which the baselines shuffle before it is written;
# one seed and one mean per baseline; the shuffled copies its threads hold
# of their own), plus what R holds beside them: the labels' codes and the
# own-cluster stabilities it picks out.
score_bytes <- function(n, k, b, scheme = "resample_all", threads = 1L) {
  flags <- scheme_table[, scheme]
  plan <- .Call("_score_plan", as.integer(n), as.integer(k), as.integer(b),
                flags[["permute"]], flags[["by_column"]], as.integer(threads),
                PACKAGE = "perturbix")
  plan[["peak_bytes"]] + 8 * (as.double(k) + 3 * as.double(n))
}

# The rules of the library R would otherwise restate: its thread cap and
# the shuffle schemes' names in the order of their numbers.
call_library_rules <- function() .Call("_library_rules", PACKAGE = "perturbix")

# A matrix packed row after row, as the image takes its centres (every
# other entry point takes and returns R's column layout).
to_rows <- function(m) as.double(t(m))
