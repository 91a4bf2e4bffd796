// The .Call entry points: the six plain ones, on the calling thread with
// the matrices row after row, and beside them the ones R's functions call,
// on a given number of threads, in R's layout, stopped by Ctrl-C.
#ifndef PERTURBIX_HOST_ENTRY_POINTS_H
#define PERTURBIX_HOST_ENTRY_POINTS_H

#include "host/frame.h"

PERTURBIX_ENTRY SEXP _calculateScores(SEXP scores, SEXP cluster_stability,
                                      SEXP stability, SEXP distances,
                                      SEXP labels, SEXP n, SEXP k, SEXP seed,
                                      SEXP b, SEXP beta, SEXP permute,
                                      SEXP by_column);
PERTURBIX_ENTRY SEXP _score(SEXP distances, SEXP labels, SEXP n, SEXP k,
                            SEXP seed, SEXP b, SEXP beta, SEXP permute,
                            SEXP by_column);
PERTURBIX_ENTRY SEXP _calculateAverageLinkageDistances(SEXP distances,
                                                       SEXP labels, SEXP n,
                                                       SEXP k,
                                                       SEXP pairwise);
PERTURBIX_ENTRY SEXP _calculateRepresentativeDistances(SEXP distances,
                                                       SEXP labels, SEXP n,
                                                       SEXP k,
                                                       SEXP pairwise);
PERTURBIX_ENTRY SEXP _sort_stability_matrix(SEXP sorted_matrix,
                                            SEXP point_order,
                                            SEXP cluster_rank, SEXP stability,
                                            SEXP labels, SEXP n, SEXP k,
                                            SEXP ordering);
PERTURBIX_ENTRY SEXP _make_stability_image(SEXP image, SEXP nx, SEXP ny,
                                           SEXP xmin, SEXP xmax, SEXP ymin,
                                           SEXP ymax, SEXP centres,
                                           SEXP n_clusters, SEXP beta,
                                           SEXP grid_x, SEXP grid_y,
                                           SEXP margin);

// ---- on threads, in R's layout ----------------------------------------

// The kernel on an n-by-K matrix stored column after column (R's layout):
// returns a new n-by-K double matrix. `seen`, two doubles, is set to
// whether any distance (1 or 0) and whether any stability is NaN or NA,
// found in the same pass.
PERTURBIX_ENTRY SEXP _stability_matrix_columns_run(SEXP distances, SEXP n,
                                                   SEXP k, SEXP beta,
                                                   SEXP threads, SEXP seen);
// Scoring as _calculateScores, with the distances and the stability matrix
// both column after column (R's layout).
PERTURBIX_ENTRY SEXP _calculateScores_run(SEXP scores, SEXP cluster_stability,
                                          SEXP stability, SEXP distances,
                                          SEXP labels, SEXP n, SEXP k,
                                          SEXP seed, SEXP b, SEXP beta,
                                          SEXP permute, SEXP by_column,
                                          SEXP threads);
// Baselines first .. first + B - 1 of _calculateScores_run's score with
// the same seed: its arguments, then `first` (a whole number, 0 for the
// first baseline); the stability outputs as there.
PERTURBIX_ENTRY SEXP _calculateScores_range_run(
    SEXP scores, SEXP cluster_stability, SEXP stability, SEXP distances,
    SEXP labels, SEXP n, SEXP k, SEXP seed, SEXP b, SEXP beta, SEXP permute,
    SEXP by_column, SEXP threads, SEXP first);
// The distances written column after column (R's layout: an n-by-K
// matrix's data); `medoid` selects the representative-point distances (the labels then only
// read, as by _calculateRepresentativeDistances); `seen`, one double, is
// set to 1 when the medoid pass met a NaN or NA among the pairs it read
// (every pair), else 0. The average linkage leaves it 0: a NaN pair makes
// NaN in both of its points' rows.
PERTURBIX_ENTRY SEXP _cluster_distances_run(SEXP distances, SEXP labels,
                                            SEXP n, SEXP k, SEXP pairwise,
                                            SEXP medoid, SEXP threads,
                                            SEXP seen);
PERTURBIX_ENTRY SEXP _make_stability_image_run(
    SEXP image, SEXP nx, SEXP ny, SEXP xmin, SEXP xmax, SEXP ymin, SEXP ymax,
    SEXP centres, SEXP n_clusters, SEXP beta, SEXP grid_x, SEXP grid_y,
    SEXP margin, SEXP threads);

// The display order of an n-by-K stability matrix stored column after
// column (R's layout), the sorted matrix written in the same layout; `own`
// (n doubles) and `row_cluster` (n integers) receive each display row's
// stability in its own cluster and its cluster's 1-based position.
PERTURBIX_ENTRY SEXP _sort_stability_matrix_columns_run(
    SEXP sorted_matrix, SEXP point_order, SEXP cluster_rank, SEXP stability,
    SEXP labels, SEXP n, SEXP k, SEXP ordering, SEXP threads, SEXP own,
    SEXP row_cluster);

// How _calculateScores_run would run a score (n, K, B, permute, by_column,
// threads): a named double vector of `together` (1 when the baselines run
// one at a time over every thread, else 0), `extra_matrices` (the most
// n*K arrays the call holds besides its outputs) and `peak_bytes` (its
// outputs, one seed and one mean per baseline, and those arrays).
PERTURBIX_ENTRY SEXP _score_plan(SEXP n, SEXP k, SEXP b, SEXP permute,
                                 SEXP by_column, SEXP threads);

// A list of `thread_cap` (the most threads an entry point takes, an
// integer) and `schemes` (the shuffle schemes' names, scheme 0 first).
PERTURBIX_ENTRY SEXP _library_rules(void);

// The position (1-based, a double) of the first NA or NaN of a double,
// integer or logical vector, 0 when there is none: one pass, no allocation.
PERTURBIX_ENTRY SEXP _first_na(SEXP x);

// A double vector of `count` (a whole number) elements whose contents are
// not set, its whole large pages advised onto large pages before anything
// touches them: the stability output of _calculateScores_run, which that
// call fills whole (its baselines shuffle in it first).
PERTURBIX_ENTRY SEXP _large_page_doubles(SEXP count);

#endif  // PERTURBIX_HOST_ENTRY_POINTS_H
