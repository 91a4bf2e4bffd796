// The six .Call entry points, exported under their plain names.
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

#endif  // PERTURBIX_HOST_ENTRY_POINTS_H
