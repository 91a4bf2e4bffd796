// The .Call entry point of silhouette widths computed from the data.
#ifndef PERTURBIX_HOST_DATA_ENTRY_H
#define PERTURBIX_HOST_DATA_ENTRY_H

#include "host/frame.h"

// Silhouette widths of n points from their Euclidean distances, formed from
// the data (an n-by-p double matrix in R's layout, finite) pair by pair, no
// dist built: the bits of the widths from the average linkage on dist(x).
// Writes `widths` (n doubles) and `neighbours` (n integers, each point's
// nearest other cluster, 1..K) on `threads` threads; labels 1..K.
PERTURBIX_ENTRY SEXP _silhouette_from_data_run(SEXP widths, SEXP neighbours,
                                               SEXP labels, SEXP n, SEXP k,
                                               SEXP x, SEXP p, SEXP threads);

#endif  // PERTURBIX_HOST_DATA_ENTRY_H
