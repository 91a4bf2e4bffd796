// Baseline seeds and the four ways of building a baseline's shuffled copy of
// a point-cluster distance matrix.
#ifndef PERTURBIX_STABILITY_SHUFFLE_H
#define PERTURBIX_STABILITY_SHUFFLE_H

#include <cstdint>
#include <utility>
#include <vector>

#include "memory/page_buffer.h"
#include "perturbix.h"
#include "stability/random_stream.h"

namespace perturbix {

// The schemes (ShuffleScheme, shuffle_scheme) are the public header's.

// Fisher-Yates from the second position upward: L - 1 draws for L >= 2,
// exchanging entry t with entry draw_index(draw, t + 1). Shuffles index
// arrays and, in the permutation schemes, the distances themselves: the
// same exchanges applied to a copy of the values give the values gathered
// through the shuffled indices. In a long array the partners lie anywhere
// below t, so each is drawn a chunk before its exchange and prefetched
// while the exchanges of the chunk before run, one prefetch beside each
// exchange: a whole chunk of prefetches issued at once fills the misses
// the core can have in flight and stalls it, one per exchange keeps them
// flowing. The exchanges run strictly in order, so the result is that of
// the plain loop.
//
// shuffle_range makes the exchanges of positions t = from .. to - 1 only
// (1 <= from <= to <= count), so that a long shuffle can pause between
// runs of them: consecutive ranges from 1 to count make the whole shuffle.
//
// Position t is not touched before its own exchange, so a shuffled copy
// need not be copied first: `fetch(entries, t)`, called just before the
// exchange of t, in order of t, may write entry t there from the source
// (shuffle_copy), and then one pass makes the copy and its exchanges.
template <typename Entry, typename Fetch>
void shuffle_range(Entry* entries, std::uint64_t from, std::uint64_t to,
                   RandomStream& stream, Fetch&& fetch) {
  // A chunk of draws: far enough ahead that the partners' reads overlap
  // even when they miss the last-level cache (columns of a large matrix
  // shuffled on several threads at once).
  constexpr std::uint64_t kDrawsAhead = 128;
  std::uint32_t draw[kDrawsAhead];
  std::uint64_t partner[2][kDrawsAhead];
  [[maybe_unused]] const bool wide = lanes::wide_lanes_available();
#if PERTURBIX_WIDE_LANES
  // Eight draws at a time while every modulus is below 2^32.
  const bool wide8 = to <= 0xFFFFFFFFull && RandomStream::wide8_available();
#endif
  // Draws the partners of the chunk from t0; its length.
  const auto ahead = [&](std::uint64_t t0, std::uint64_t* into) {
    const std::uint64_t m = to - t0 < kDrawsAhead ? to - t0 : kDrawsAhead;
#if PERTURBIX_WIDE_LANES
    if (wide8) {
      stream.partner_indices_wide8(t0 + 1, m, into);
      return m;
    }
#endif
    stream.fill(draw, m);
#if PERTURBIX_WIDE_LANES
    if (wide)
      RandomStream::draw_indices_wide(draw, t0 + 1, m, into);
    else
#endif
      RandomStream::draw_indices(draw, t0 + 1, m, into);
    return m;
  };
  const auto exchange = [&](std::uint64_t t, std::uint64_t q) {
    fetch(entries, t);
    std::swap(entries[t], entries[q]);
  };
  if (from >= to) return;
  std::uint64_t t0 = from, which = 0;
  std::uint64_t m = ahead(t0, partner[which]);
  for (std::uint64_t c = 0; c < m; ++c)
    __builtin_prefetch(entries + partner[which][c], 1);
  while (m > 0) {
    const std::uint64_t next = t0 + m;
    const std::uint64_t m_next =
        next < to ? ahead(next, partner[which ^ 1]) : 0;
    const std::uint64_t* now = partner[which];
    const std::uint64_t* later = partner[which ^ 1];
    // The next chunk is never longer than this one: only the last is
    // shorter.
    std::uint64_t c = 0;
    for (; c < m_next; ++c) {
      __builtin_prefetch(entries + later[c], 1);
      exchange(t0 + c, now[c]);
    }
    for (; c < m; ++c) exchange(t0 + c, now[c]);
    t0 = next;
    which ^= 1;
    m = m_next;
  }
}

template <typename Entry>
void shuffle_range(Entry* entries, std::uint64_t from, std::uint64_t to,
                   RandomStream& stream) {
  shuffle_range(entries, from, to, stream, [](Entry*, std::uint64_t) {});
}

template <typename Entry>
void shuffle_indices(Entry* entries, std::uint64_t count,
                     RandomStream& stream) {
  if (count >= 2) shuffle_range(entries, 1, count, stream);
}

// `copy` (count entries) becomes `source` shuffled as shuffle_indices would
// shuffle it in place, in one pass.
template <typename Entry>
void shuffle_copy(Entry* copy, const Entry* source, std::uint64_t count,
                  RandomStream& stream) {
  if (count == 0) return;
  copy[0] = source[0];
  if (count >= 2)
    shuffle_range(copy, 1, count, stream,
                  [source](Entry* entries, std::uint64_t t) {
                    entries[t] = source[t];
                  });
}

// One 32-bit output of a stream seeded with `seed` per baseline, in order.
std::vector<std::uint64_t> draw_baseline_seeds(std::uint64_t seed,
                                               std::uint64_t n_baselines);
// The seeds of baselines first .. first + n_baselines - 1 of that stream:
// the stream jumped over the first `first` outputs, so a call can compute
// any range of a score's baselines with the seeds the whole call draws.
std::vector<std::uint64_t> draw_baseline_seeds(std::uint64_t seed,
                                               std::uint64_t first,
                                               std::uint64_t n_baselines);

// What a baseline's copy keeps from one baseline to the next, so that a
// scoring call allocates it once: the permutation schemes' shuffled values
// (n*K doubles, exchanged in random order: on large pages where it can).
// A caller with an array of that size to spare for the call lends it
// (`lent`, `lent_count` doubles), and no other is allocated.
struct ShuffleScratch {
  PageBuffer values;
  double* lent = nullptr;
  std::uint64_t lent_count = 0;
  double* hold(std::uint64_t count) {
    if (lent != nullptr && count <= lent_count) return lent;
    return values.hold(count);
  }
};

// The matrix that the baselines read from. The resampling schemes' reads
// land anywhere in it, entry after entry; in a large matrix of the caller's
// (ordinary pages) nearly every one also misses the address translation
// buffers. Such a matrix is copied once for the call onto large pages (the
// same values: the same bits) and read there by every baseline, on every
// thread; a small one, or one that no baseline reads, is read in place.
//
// A matrix stored column after column (Layout::columns, point i and
// cluster j at j*n + i) is, for the resampling schemes, always copied row
// after row (the layout their positions are drawn in). That row-after-row copy is
// made in `lent` (n*K doubles) when the caller lends an array for it.
//
// The permutation schemes read the matrix in place and make their shuffled
// copy from it in the order they need, except that permute_by_column,
// given a matrix stored row after row and an array to lend, has it
// rewritten there column after column once for the call.
class ResampleSource {
 public:
  ResampleSource(ConstMatrixView distances, ShuffleScheme scheme,
                 std::uint64_t n_baselines, double* lent = nullptr);
  // The matrix to read: the caller's, or the copy, in its own layout.
  ConstMatrixView matrix() const { return matrix_; }

 private:
  PageBuffer copy_;
  ConstMatrixView matrix_;
};

// One baseline's shuffled copy of `distances` by `scheme`, with a stream
// seeded from `baseline_seed`, handed out a block of rows at a time in row
// order, so that each block can be
// used while it is in cache. The permutation schemes shuffle a whole copy
// of the values into the scratch when the object is made; the resampling
// schemes draw each block's entries as it is asked for. Resampling from a
// single entry (scheme 0, n*K = 1) or a single row (scheme 1, n = 1)
// copies the distances unchanged and draws nothing, as the permutation
// schemes do.
class BaselineCopy {
 public:
  // `distances` stored column after column for the permutation schemes
  // only: the copy they shuffle is made in the order the schemes define,
  // so the values and their bits are the same.
  BaselineCopy(ConstMatrixView distances, ShuffleScheme scheme,
               std::uint64_t baseline_seed, ShuffleScratch& scratch);

  // Rows [first, first + count) of the copy, where `first` is 0 or the end
  // of the previous block: either written into `buffer` (count * K doubles)
  // or held in the scratch. Returns where they are.
  const double* rows(std::uint64_t first, std::uint64_t count,
                     double* buffer);

 private:
  // Where the next `entries` entries come from, in draw order.
  void draw_positions(std::uint64_t entries, std::uint64_t* from);

  const double* distances_;
  std::uint64_t n_, k_;
  ShuffleScheme scheme_;
  bool draws_;  // entry by entry (resampling, unless it copies)
  RandomStream stream_;
  RandomStream::FixedModulus modulus_;  // below n*K - 1, or below n - 1
  std::uint64_t column_ = 0;            // of the next entry, scheme 1
  double* values_ = nullptr;  // the permutation schemes' shuffled values
};

// The whole copy at once: writes all n*K entries of `copy`.
void shuffle_distances(double* copy, const double* distances,
                       std::uint64_t n_points, std::uint64_t n_clusters,
                       bool permute, bool by_column,
                       std::uint64_t baseline_seed);

}  // namespace perturbix

#endif  // PERTURBIX_STABILITY_SHUFFLE_H
