#include "stability/shuffle.h"

#include <algorithm>
#include <numeric>
#include <utility>

namespace perturbix {

namespace {

// The partner of every exchange is drawn a chunk ahead and prefetched: in a
// long array the partners lie anywhere below t. The exchanges themselves
// run strictly in order.
template <typename Index>
void fisher_yates(Index* indices, std::uint64_t count, RandomStream& stream) {
  constexpr std::uint64_t kDrawsAhead = 32;
  std::uint32_t draw[kDrawsAhead];
  std::uint64_t partner[kDrawsAhead];
  for (std::uint64_t t0 = 1; t0 < count; t0 += kDrawsAhead) {
    const std::uint64_t m =
        count - t0 < kDrawsAhead ? count - t0 : kDrawsAhead;
    stream.fill(draw, m);
    for (std::uint64_t c = 0; c < m; ++c) {
      partner[c] = RandomStream::reduce(draw[c], t0 + c + 1);
      __builtin_prefetch(indices + partner[c], 1);
    }
    for (std::uint64_t c = 0; c < m; ++c)
      std::swap(indices[t0 + c], indices[partner[c]]);
  }
}

}  // namespace

void shuffle_indices(std::uint64_t* indices, std::uint64_t count,
                     RandomStream& stream) {
  fisher_yates(indices, count, stream);
}

void shuffle_indices(std::uint32_t* indices, std::uint64_t count,
                     RandomStream& stream) {
  fisher_yates(indices, count, stream);
}

std::vector<std::uint64_t> draw_baseline_seeds(std::uint64_t seed,
                                               std::uint64_t n_baselines) {
  std::vector<std::uint64_t> seeds(n_baselines);
  RandomStream stream(seed);
  for (std::uint64_t b = 0; b < n_baselines; ++b) seeds[b] = stream.next();
  return seeds;
}

namespace {

// The resampling schemes draw a chunk of source positions ahead (in draw
// order), prefetch them, then copy: the reads land anywhere in the matrix.
constexpr std::uint64_t kChunk = 64;

void resample_every_entry(double* copy, const double* distances,
                          std::uint64_t total, RandomStream& stream) {
  const RandomStream::FixedModulus modulus(total - 1);
  std::uint32_t draw[kChunk];
  std::uint64_t from[kChunk];
  for (std::uint64_t i = 0; i < total; i += kChunk) {
    const std::uint64_t m = total - i < kChunk ? total - i : kChunk;
    stream.fill(draw, m);
    for (std::uint64_t c = 0; c < m; ++c) {
      from[c] = modulus.remainder(draw[c]);
      __builtin_prefetch(distances + from[c]);
    }
    for (std::uint64_t c = 0; c < m; ++c) copy[i + c] = distances[from[c]];
  }
}

void resample_rows_per_entry(double* copy, const double* distances,
                             std::uint64_t n, std::uint64_t k,
                             RandomStream& stream) {
  // Entry (i, j) takes column j of a row drawn for it alone, entries in
  // row-major order, so the chunks run over the flattened matrix.
  const RandomStream::FixedModulus modulus(n - 1);
  const std::uint64_t total = n * k;
  std::uint32_t draw[kChunk];
  std::uint64_t from[kChunk];
  std::uint64_t column = 0;
  for (std::uint64_t e = 0; e < total; e += kChunk) {
    const std::uint64_t m = total - e < kChunk ? total - e : kChunk;
    stream.fill(draw, m);
    for (std::uint64_t c = 0; c < m; ++c) {
      from[c] = modulus.remainder(draw[c]) * k + column;
      if (++column == k) column = 0;
      __builtin_prefetch(distances + from[c]);
    }
    for (std::uint64_t c = 0; c < m; ++c) copy[e + c] = distances[from[c]];
  }
}

// The permutations shuffle 32-bit indices whenever the count allows (the
// same values as 64-bit ones, in half the memory, which keeps a column's
// index array in cache). The gathers read far apart, so each prefetches
// the source of the entry a few steps ahead.
constexpr std::uint64_t kAhead = 16;

template <typename Index>
void permute_every_entry(double* copy, const double* distances,
                         std::uint64_t total, RandomStream& stream,
                         std::vector<Index>& index) {
  index.resize(total);
  std::iota(index.begin(), index.end(), Index{0});
  shuffle_indices(index.data(), total, stream);
  for (std::uint64_t i = 0; i < total; ++i) {
    if (i + kAhead < total) __builtin_prefetch(distances + index[i + kAhead]);
    copy[i] = distances[index[i]];
  }
}

template <typename Index>
void permute_each_column(double* copy, const double* distances,
                         std::uint64_t n, std::uint64_t k,
                         RandomStream& stream, std::vector<Index>& index) {
  // Every column's permutation first, in column order (the stream runs on
  // from column to column), then the copy row by row: written in storage
  // order rather than in K strided passes over the whole copy.
  index.resize(n * k);
  for (std::uint64_t j = 0; j < k; ++j) {
    Index* column = index.data() + j * n;
    std::iota(column, column + n, Index{0});
    shuffle_indices(column, n, stream);
  }
  for (std::uint64_t i = 0; i < n; ++i) {
    double* row = copy + i * k;
    const bool ahead = i + kAhead < n;
    for (std::uint64_t j = 0; j < k; ++j) {
      const Index* column = index.data() + j * n;
      if (ahead)
        __builtin_prefetch(distances + std::uint64_t{column[i + kAhead]} * k + j);
      row[j] = distances[std::uint64_t{column[i]} * k + j];
    }
  }
}

constexpr std::uint64_t kNarrow = std::uint64_t{1} << 32;

}  // namespace

void shuffle_distances(double* copy, const double* distances,
                       std::uint64_t n_points, std::uint64_t n_clusters,
                       bool permute, bool by_column,
                       std::uint64_t baseline_seed, ShuffleScratch& scratch) {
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
      if (total <= kNarrow)
        permute_every_entry(copy, distances, total, stream, scratch.narrow);
      else
        permute_every_entry(copy, distances, total, stream, scratch.wide);
      return;
    case permute_by_column:
      if (total <= kNarrow)
        permute_each_column(copy, distances, n_points, n_clusters, stream,
                            scratch.narrow);
      else
        permute_each_column(copy, distances, n_points, n_clusters, stream,
                            scratch.wide);
      return;
  }
}

void shuffle_distances(double* copy, const double* distances,
                       std::uint64_t n_points, std::uint64_t n_clusters,
                       bool permute, bool by_column,
                       std::uint64_t baseline_seed) {
  ShuffleScratch scratch;
  shuffle_distances(copy, distances, n_points, n_clusters, permute, by_column,
                    baseline_seed, scratch);
}

}  // namespace perturbix
