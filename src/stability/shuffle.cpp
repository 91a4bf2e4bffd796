#include "stability/shuffle.h"

#include <algorithm>
#include <numeric>
#include <utility>

namespace perturbix {

void shuffle_indices(std::uint64_t* indices, std::uint64_t count,
                     RandomStream& stream) {
  for (std::uint64_t t = 1; t < count; ++t) {
    const std::uint64_t q = stream.draw_index(t + 1);
    std::swap(indices[t], indices[q]);
  }
}

std::vector<std::uint64_t> draw_baseline_seeds(std::uint64_t seed,
                                               std::uint64_t n_baselines) {
  std::vector<std::uint64_t> seeds(n_baselines);
  RandomStream stream(seed);
  for (std::uint64_t b = 0; b < n_baselines; ++b) seeds[b] = stream.next();
  return seeds;
}

namespace {

void resample_every_entry(double* copy, const double* distances,
                          std::uint64_t total, RandomStream& stream) {
  const RandomStream::FixedModulus modulus(total - 1);
  for (std::uint64_t i = 0; i < total; ++i)
    copy[i] = distances[stream.draw_index(modulus)];
}

void resample_rows_per_entry(double* copy, const double* distances,
                             std::uint64_t n, std::uint64_t k,
                             RandomStream& stream) {
  const RandomStream::FixedModulus modulus(n - 1);
  for (std::uint64_t i = 0; i < n; ++i)
    for (std::uint64_t j = 0; j < k; ++j)
      copy[i * k + j] = distances[stream.draw_index(modulus) * k + j];
}

void permute_every_entry(double* copy, const double* distances,
                         std::uint64_t total, RandomStream& stream) {
  std::vector<std::uint64_t> index(total);
  std::iota(index.begin(), index.end(), std::uint64_t{0});
  shuffle_indices(index.data(), total, stream);
  for (std::uint64_t i = 0; i < total; ++i) copy[i] = distances[index[i]];
}

void permute_each_column(double* copy, const double* distances,
                         std::uint64_t n, std::uint64_t k,
                         RandomStream& stream) {
  // One index array refilled per column; the stream runs on across columns.
  std::vector<std::uint64_t> index(n);
  for (std::uint64_t j = 0; j < k; ++j) {
    std::iota(index.begin(), index.end(), std::uint64_t{0});
    shuffle_indices(index.data(), n, stream);
    for (std::uint64_t i = 0; i < n; ++i)
      copy[i * k + j] = distances[index[i] * k + j];
  }
}

}  // namespace

void shuffle_distances(double* copy, const double* distances,
                       std::uint64_t n_points, std::uint64_t n_clusters,
                       bool permute, bool by_column,
                       std::uint64_t baseline_seed) {
  const std::uint64_t total = n_points * n_clusters;
  RandomStream stream(baseline_seed);
  switch (shuffle_scheme(permute, by_column)) {
    case resample_all:
      if (total == 1)
        copy[0] = distances[0];
      else
        resample_every_entry(copy, distances, total, stream);
      return;
    case resample_by_column:
      if (n_points == 1)
        std::copy(distances, distances + total, copy);
      else
        resample_rows_per_entry(copy, distances, n_points, n_clusters, stream);
      return;
    case permute_all:
      permute_every_entry(copy, distances, total, stream);
      return;
    case permute_by_column:
      permute_each_column(copy, distances, n_points, n_clusters, stream);
      return;
  }
}

}  // namespace perturbix
