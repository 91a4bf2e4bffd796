#include "stability/shuffle.h"

#include <algorithm>

#include "simd/transpose.h"

namespace perturbix {

std::vector<std::uint64_t> draw_baseline_seeds(std::uint64_t seed,
                                               std::uint64_t n_baselines) {
  return draw_baseline_seeds(seed, 0, n_baselines);
}

std::vector<std::uint64_t> draw_baseline_seeds(std::uint64_t seed,
                                               std::uint64_t first,
                                               std::uint64_t n_baselines) {
  std::vector<std::uint64_t> seeds(n_baselines);
  RandomStream stream(seed);
  stream.discard(first);
  for (std::uint64_t b = 0; b < n_baselines; ++b) seeds[b] = stream.next();
  return seeds;
}

const char* scheme_name(int scheme) {
  switch (scheme) {
    case resample_all:
      return "resample_all";
    case resample_by_column:
      return "resample_by_column";
    case permute_all:
      return "permute_all";
    case permute_by_column:
      return "permute_by_column";
    default:
      return nullptr;
  }
}

namespace {

// The resampling schemes draw a chunk of source positions ahead (in draw
// order), prefetch them, then copy: the reads land anywhere in the matrix.
constexpr std::uint64_t kChunk = 64;

// A matrix the resampling schemes read from in place below this many
// bytes: most of it stays in cache, or within the reach of the translation
// buffers, from one baseline to the next.
constexpr std::uint64_t kCopiedSource = std::uint64_t{4} << 20;

}  // namespace

ResampleSource::ResampleSource(ConstMatrixView distances,
                               ShuffleScheme scheme,
                               std::uint64_t n_baselines, double* lent)
    : matrix_(distances) {
  const std::uint64_t n_points = distances.n_points;
  const std::uint64_t n_clusters = distances.n_clusters;
  const Layout layout = distances.layout;
  const std::uint64_t total = n_points * n_clusters;
  const bool permute = permutes(scheme);
  if (scheme == permute_by_column && layout == Layout::rows &&
      lent != nullptr && n_baselines > 0 && total > 0) {
    // Rewritten column after column once for the call, so that no baseline
    // rewrites it: each copies its columns as it shuffles them.
    transpose::rows_to_columns(lent, distances.data, n_points, n_clusters);
    matrix_ = ConstMatrixView(lent, n_points, n_clusters, Layout::columns);
    return;
  }
  if (layout == Layout::columns && !permute && n_baselines > 0) {
    double* copy = lent != nullptr ? lent : copy_.hold(total);
    transpose::columns_to_rows(copy, distances.data, n_points, n_clusters);
    matrix_ = ConstMatrixView(copy, n_points, n_clusters, Layout::rows);
    return;
  }
  if (permute || n_baselines == 0 || total < kCopiedSource / sizeof(double) ||
      !PageBuffer::would_be_large(total))
    return;
  double* copy = copy_.hold(total);
  if (!copy_.large()) {  // no large pages to be had: nothing gained
    copy_ = PageBuffer();
    return;
  }
  std::copy(distances.data, distances.data + total, copy);
  matrix_.data = copy;
}

BaselineCopy::BaselineCopy(ConstMatrixView distances, ShuffleScheme scheme,
                           std::uint64_t baseline_seed,
                           ShuffleScratch& scratch)
    : distances_(distances.data),
      n_(distances.n_points),
      k_(distances.n_clusters),
      scheme_(scheme),
      draws_((scheme_ == resample_all && n_ * k_ > 1) ||
             (scheme_ == resample_by_column && n_ > 1)),
      stream_(baseline_seed),
      modulus_(!draws_                  ? 1
               : scheme_ == resample_all ? n_ * k_ - 1
                                         : n_ - 1) {
  const std::uint64_t total = n_ * k_;
  const Layout layout = distances.layout;
  if (scheme_ == permute_all) {
    // One pass of exchanges over a copy of the values, made as it goes,
    // instead of one over an index array and a second gathering through
    // it.
    values_ = scratch.hold(total);
    if (total == 0) return;
    if (layout == Layout::columns) {
      // Rewritten row after row first: reading the K columns side by side
      // within the exchanges, which land anywhere, is slower.
      transpose::columns_to_rows(values_, distances_, n_, k_);
      shuffle_indices(values_, total, stream_);
    } else {
      shuffle_copy(values_, distances_, total, stream_);
    }
  } else if (scheme_ == permute_by_column) {
    // The columns laid out one after another, each shuffled in its own
    // contiguous run (in column order: the stream runs on from column to
    // column); rows() interleaves them back. Columns stored one after
    // another are copied as they are shuffled.
    values_ = scratch.hold(total);
    if (layout == Layout::columns) {
      for (std::uint64_t j = 0; j < k_; ++j)
        shuffle_copy(values_ + j * n_, distances_ + j * n_, n_, stream_);
    } else {
      transpose::rows_to_columns(values_, distances_, n_, k_);
      for (std::uint64_t j = 0; j < k_; ++j)
        shuffle_indices(values_ + j * n_, n_, stream_);
    }
  }
}

// Scheme 0: every entry from a position drawn below n*K - 1. Scheme 1:
// entry (i, j) takes column j of a row drawn for it alone below n - 1,
// entries in row-major order.
void BaselineCopy::draw_positions(std::uint64_t entries,
                                  std::uint64_t* from) {
  std::uint32_t draw[kChunk];
  for (std::uint64_t e = 0; e < entries; e += kChunk) {
    const std::uint64_t m = entries - e < kChunk ? entries - e : kChunk;
    stream_.fill(draw, m);
    modulus_.remainders(draw, m, from + e);
    if (scheme_ == resample_by_column) {
      for (std::uint64_t c = 0; c < m; ++c) {
        from[e + c] = from[e + c] * k_ + column_;
        if (++column_ == k_) column_ = 0;
      }
    }
  }
}

const double* BaselineCopy::rows(std::uint64_t first, std::uint64_t count,
                                 double* buffer) {
  const std::uint64_t k = k_;
  if (draws_) {
    // The positions of the next chunk are drawn and prefetched before the
    // entries of this one are copied, so that reads are always on their way.
    const std::uint64_t entries = count * k;
    std::uint64_t from[2][kChunk];
    const auto ahead = [&](std::uint64_t e, std::uint64_t* into) {
      const std::uint64_t m = entries - e < kChunk ? entries - e : kChunk;
      draw_positions(m, into);
      for (std::uint64_t c = 0; c < m; ++c)
        __builtin_prefetch(distances_ + into[c]);
      return m;
    };
    std::uint64_t e = 0, which = 0;
    std::uint64_t m = entries > 0 ? ahead(e, from[which]) : 0;
    while (m > 0) {
      const std::uint64_t next = e + m;
      const std::uint64_t m_next =
          next < entries ? ahead(next, from[which ^ 1]) : 0;
      const std::uint64_t* now = from[which];
      for (std::uint64_t c = 0; c < m; ++c) buffer[e + c] = distances_[now[c]];
      e = next;
      which ^= 1;
      m = m_next;
    }
    return buffer;
  }
  switch (scheme_) {
    case resample_all:
    case resample_by_column:  // a single entry or a single row
      std::copy(distances_ + first * k, distances_ + (first + count) * k,
                buffer);
      return buffer;
    case permute_all:
      return values_ + first * k;
    case permute_by_column:
      transpose::columns_to_rows(buffer, values_, n_, first, count, k);
      return buffer;
  }
  return buffer;
}

void shuffle_distances(double* copy, const double* distances,
                       std::uint64_t n_points, std::uint64_t n_clusters,
                       bool permute, bool by_column,
                       std::uint64_t baseline_seed) {
  ShuffleScratch scratch;
  BaselineCopy shuffled(
      ConstMatrixView(distances, n_points, n_clusters, Layout::rows),
      shuffle_scheme(permute, by_column), baseline_seed, scratch);
  const double* rows = shuffled.rows(0, n_points, copy);
  if (rows != copy)
    std::copy(rows, rows + n_points * n_clusters, copy);
}

}  // namespace perturbix
