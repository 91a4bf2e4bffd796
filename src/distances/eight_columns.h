// Eight consecutive columns of the packed distances walked side by side.
//
// Both distance routines read the packed vector once, in storage order.
// Point i meets its partners a < i as the earlier columns go by (d(a, i) is
// entry i of column a) and then its partners b > i in column i, so walking
// the columns in order hands every point its partners in increasing index
// order: each pair is read once and feeds the sums of both its points, and
// every sum still runs in increasing index order from 0.0.
//
// One column at a time, each addition waits for the previous one of the same
// sum. Eight columns a0..a0+7 walked together against the same partner b give
// eight independent chains, and two partners b, b+1 taken together are
// adjacent in every column, so the additions go two lanes at a time. Lane
// additions are IEEE additions rounded one by one, exactly as scalar code.
#ifndef PERTURBIX_DISTANCES_EIGHT_COLUMNS_H
#define PERTURBIX_DISTANCES_EIGHT_COLUMNS_H

#include <cstdint>
#include <cstring>

#include "distances/packed.h"
#include "simd/lane_pair.h"  // Pair, load_pair, store_pair

namespace perturbix {
namespace eight_columns {

using lanes::load_pair;
using lanes::Pair;
using lanes::store_pair;

// Columns walked together.
constexpr std::uint64_t kLanes = 8;

// {a[0], b[0]} and {a[1], b[1]}: from the pairs of two lanes (each holding
// partners b and b+1) to the pairs of one partner (holding both lanes).
inline Pair first_of_each(Pair a, Pair b) { return Pair{a[0], b[0]}; }
inline Pair second_of_each(Pair a, Pair b) { return Pair{a[1], b[1]}; }

// Columns a0..a0+7 (a0 + 8 <= n) addressed by the partner offset
// r = b - (a0 + 8): lane x of partner b is at(x, r). Only two base pointers
// and the multiples of one stride are live in the loop; the rest of each
// lane's offset is a constant once the lane loop is unrolled.
struct Block {
  const double* base[2];  // lanes 0 and 4 at partner a0 + 8
  std::uint64_t step[4];  // 0, s, 2s, 3s with s = n - a0 - 1

  Block(const double* pairwise, std::uint64_t n, std::uint64_t a0) {
    const std::uint64_t s = n - a0 - 1;
    base[0] = pairwise + packed::index(n, a0, a0 + kLanes);
    base[1] = pairwise + packed::index(n, a0 + 4, a0 + kLanes);
    for (std::uint64_t j = 0; j < 4; ++j) step[j] = j * s;
  }

  // Column a0+x starts x*s - x(x+1)/2 after column a0 (at equal partners).
  static constexpr std::uint64_t skip(std::uint64_t x) {
    return x * (x + 1) / 2 - (x >> 2) * 4 * ((x >> 2) * 4 + 1) / 2;
  }

  const double* at(std::uint64_t x, std::uint64_t r) const {
    return base[x >> 2] + (r + step[x & 3] - skip(x));
  }

  // Where lane x's distances kAhead partners after r lie, to prefetch.
  // The hardware follows eight streams less far ahead than one: a walk
  // that prefetches each lane once per cache line (every 8 partners) waits
  // less on memory, most when other work shares the memory bus. A prefetch
  // never faults, so near the end of the vector the address may lie past
  // it (formed as an integer, not by pointer arithmetic). The walks call
  // __builtin_prefetch in their own loop body: from a helper function the
  // compiler finds no effect and deletes the call.
  static constexpr std::uint64_t kAhead = 64;
  const void* ahead(std::uint64_t x, std::uint64_t r) const {
    return reinterpret_cast<const void*>(
        reinterpret_cast<std::uintptr_t>(at(x, r)) + kAhead * sizeof(double));
  }
};

// The pairs inside the eight columns a0..a0+7, column by column, added to
// the lanes' per-cluster sums (lane x's sum for cluster c at c * kLanes + x):
// lane y receives its partners a0..a0+y-1 before its own column starts.
inline void add_inside_by_cluster(double* lane_sum, const std::int32_t* labels,
                                  const double* pairwise, std::uint64_t n,
                                  std::uint64_t a0) {
  for (std::uint64_t x = 0; x < kLanes; ++x) {
    const std::uint64_t cx = static_cast<std::uint64_t>(labels[a0 + x]);
    for (std::uint64_t y = x + 1; y < kLanes; ++y) {
      const double d = pairwise[packed::index(n, a0 + x, a0 + y)];
      lane_sum[static_cast<std::uint64_t>(labels[a0 + y]) * kLanes + x] += d;
      lane_sum[cx * kLanes + y] += d;
    }
  }
}

// The same pairs added to the lanes' own-cluster sums (one per lane): only
// the pairs whose points share a cluster.
inline void add_inside_own(double* lane_sum, const std::int32_t* labels,
                           const double* pairwise, std::uint64_t n,
                           std::uint64_t a0) {
  for (std::uint64_t x = 0; x < kLanes; ++x)
    for (std::uint64_t y = x + 1; y < kLanes; ++y)
      if (labels[a0 + x] == labels[a0 + y]) {
        const double d = pairwise[packed::index(n, a0 + x, a0 + y)];
        lane_sum[x] += d;
        lane_sum[y] += d;
      }
}

// Whether any pair inside the eight columns a0..a0+7 is NaN.
inline bool inside_has_nan(const double* pairwise, std::uint64_t n,
                           std::uint64_t a0) {
  bool nan = false;
  for (std::uint64_t x = 0; x < kLanes; ++x)
    for (std::uint64_t y = x + 1; y < kLanes; ++y) {
      const double d = pairwise[packed::index(n, a0 + x, a0 + y)];
      nan |= d != d;
    }
  return nan;
}

}  // namespace eight_columns
}  // namespace perturbix

#endif  // PERTURBIX_DISTANCES_EIGHT_COLUMNS_H
