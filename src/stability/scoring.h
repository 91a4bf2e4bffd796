// Scoring a clustering: the one body behind the plain routine and those of
// perturbix::run, and its parts (the own-cluster mean of the real
// stability, one baseline's mean from its seed).
#ifndef PERTURBIX_STABILITY_SCORING_H
#define PERTURBIX_STABILITY_SCORING_H

#include <cstdint>
#include <vector>

#include "perturbix.h"
#include "stability/shuffle.h"

namespace perturbix {

// Mean over points of each point's stability in its own cluster (n*K
// stabilities), summed in point order from 0.0.
double own_cluster_mean(const double* stability, const std::int32_t* labels,
                        std::uint64_t n_points, std::uint64_t n_clusters);

// Adds the largest entry of each of `rows` rows of K entries to `sum`, row
// after row (a NaN never replaces the running maximum, a NaN first entry
// stays), and returns it.
double add_row_maxima(double sum, const double* matrix, std::uint64_t rows,
                      std::uint64_t n_clusters);

// What one baseline needs besides the distances, reused from one baseline
// to the next (one set per thread): a block of shuffled rows, its
// stabilities, and the shuffle's scratch.
struct BaselineScratch {
  std::vector<double> copy, stability;
  ShuffleScratch shuffle;
};

// The mean over points of each point's largest stability in the copy
// shuffled from `baseline_seed` (a baseline's score is the own-cluster mean
// minus it), so that the baselines can run before the real stabilities are
// known. The copy is made and scored a block of rows at a time, in row
// order, so that each block is used while it is in cache; the bits are
// those of the whole copy's stability matrix and log_score. It asks
// stop(context) (when not null) before each block of rows and returns false
// when told to stop, leaving *mean unwritten; true once *mean is written.
// The distances are stored column after column for the permutation
// schemes only (see BaselineCopy).
bool baseline_max_mean(double* mean, ConstMatrixView distances,
                       std::uint64_t baseline_seed, double beta,
                       ShuffleScheme scheme, BaselineScratch& scratch,
                       bool (*stop)(void*), void* context);

// How a score runs. `options`: its threads and hook. `own_buffer`: the
// call may hold one n*K buffer of its own (on large pages where the system has them)
// for the permutation schemes' shuffled copy, which exchanges there run
// faster than in the caller's array; without it, the call makes its n*K
// arrays in the caller's `stability` and holds none besides on one thread.
struct ScoreRun {
  RunOptions options;
  bool own_buffer;
};

// Baselines first_baseline .. first_baseline + n_baselines - 1 of the
// score under `seed`, the stability matrix and the per-cluster means: the
// bits of the plain routine whatever `how` says. The distances and the
// stabilities are stored in one layout, which the K*K means take too; a
// null `stability.data` scores into a buffer of the call's own. Completed or interrupted
// (the outputs then an unspecified mix).
RunStatus score_baselines(double* scores, double* cluster_stability,
                          MatrixView stability, ConstMatrixView distances,
                          const std::int32_t* labels, std::uint64_t seed,
                          std::uint64_t first_baseline,
                          std::uint64_t n_baselines, double beta,
                          ShuffleScheme scheme, const ScoreRun& how);

}  // namespace perturbix

#endif  // PERTURBIX_STABILITY_SCORING_H
