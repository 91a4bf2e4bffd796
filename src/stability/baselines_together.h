// The baselines of the permutation schemes one at a time over every
// worker, for a large matrix: one shuffled copy for the whole call (two
// under permute_by_column, below), whatever the thread count, where one
// baseline per thread would hold one copy per thread.
//
// Under permute_by_column a baseline's K columns are shuffled side by
// side, one task each: the scheme shuffles them in column order with one
// stream, n - 1 draws per column, so column j starts from the baseline's
// stream moved on by j * (n - 1) draws (a matrix stored row after row is
// first rewritten column after column over blocks of rows on every
// worker). On a matrix stored column after column, with two baselines or
// more, the baselines run as one stream of work in two copies taken in
// turn (the caller's `values` and one of the call's own): the next
// baselines' columns are shuffled while the kernel of the one before runs,
// with no wait between baselines. Under permute_all the exchanges run in
// order on one thread. The rows' largest stabilities then come over
// blocks of rows, one per row, and are summed in row order from 0.0: the
// bits of baseline_max_mean.
#ifndef PERTURBIX_STABILITY_BASELINES_TOGETHER_H
#define PERTURBIX_STABILITY_BASELINES_TOGETHER_H

#include <cstdint>

#include "perturbix.h"

namespace perturbix {
namespace detail {

// Whether scoring with these options is better served so: a permutation
// scheme, more than one thread, and the matrix large enough that a copy
// per thread would matter.
bool baselines_together(std::uint64_t n_points, std::uint64_t n_clusters,
                        ShuffleScheme scheme, const RunOptions& options);

// Whether together_baseline_means, on a matrix stored column after column,
// holds a second copy of its own (n*K doubles) so that the next baseline's
// columns are shuffled while this one's kernel runs: permute_by_column
// with two baselines or more.
bool pipelines_baselines(ShuffleScheme scheme, std::uint64_t n_baselines);

// means[b] for each of the baselines (seeds[b]): the mean over points of
// each point's largest stability in the copy that `scheme`
// (permute_by_column or permute_all) makes. `values` (n*K doubles,
// contents not kept) holds the shuffled copy, and where
// pipelines_baselines says so on a matrix stored column after column, a
// buffer of the call's own the other; `distances` is stored in either
// layout.
RunStatus together_baseline_means(double* means, ConstMatrixView distances,
                                  ShuffleScheme scheme,
                                  const std::uint64_t* seeds,
                                  std::uint64_t n_baselines, double beta,
                                  double* values, const RunOptions& options);

}  // namespace detail
}  // namespace perturbix

#endif  // PERTURBIX_STABILITY_BASELINES_TOGETHER_H
