// Baseline seeds and the four ways of building a baseline's shuffled copy of
// a point-cluster distance matrix.
#ifndef PERTURBIX_STABILITY_SHUFFLE_H
#define PERTURBIX_STABILITY_SHUFFLE_H

#include <cstdint>
#include <vector>

#include "stability/random_stream.h"

namespace perturbix {

// Scheme numbers: 2 * permute + by_column.
enum ShuffleScheme : int {
  resample_all = 0,
  resample_by_column = 1,
  permute_all = 2,
  permute_by_column = 3,
};

inline ShuffleScheme shuffle_scheme(bool permute, bool by_column) {
  return static_cast<ShuffleScheme>(2 * int(permute) + int(by_column));
}

// Fisher-Yates from the second position upward: L - 1 draws for L >= 2.
void shuffle_indices(std::uint64_t* indices, std::uint64_t count,
                     RandomStream& stream);
// The same shuffle of 32-bit indices (for counts up to 2^32).
void shuffle_indices(std::uint32_t* indices, std::uint64_t count,
                     RandomStream& stream);

// One 32-bit output of a stream seeded with `seed` per baseline, in order.
std::vector<std::uint64_t> draw_baseline_seeds(std::uint64_t seed,
                                               std::uint64_t n_baselines);

// Writes all n*K entries of `copy` from `distances` by the scheme that
// `permute` and `by_column` select, with a stream seeded from
// `baseline_seed`. Resampling from a single entry (scheme 0, n*K = 1) or a
// single row (scheme 1, n = 1) copies the distances unchanged and draws
// nothing, as the permutation schemes do.
void shuffle_distances(double* copy, const double* distances,
                       std::uint64_t n_points, std::uint64_t n_clusters,
                       bool permute, bool by_column,
                       std::uint64_t baseline_seed);

// The index arrays of the permutation schemes, kept from one baseline to
// the next so that a scoring call allocates them once.
struct ShuffleScratch {
  std::vector<std::uint32_t> narrow;  // counts up to 2^32
  std::vector<std::uint64_t> wide;
};

// The same copy, with the index arrays in `scratch`.
void shuffle_distances(double* copy, const double* distances,
                       std::uint64_t n_points, std::uint64_t n_clusters,
                       bool permute, bool by_column,
                       std::uint64_t baseline_seed, ShuffleScratch& scratch);

}  // namespace perturbix

#endif  // PERTURBIX_STABILITY_SHUFFLE_H
