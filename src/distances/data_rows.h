// Distances between points computed from their coordinates, eight rows at a
// time against one partner after another.
//
// A pair's distance is formed as R's dist() forms it on finite data: over
// the coordinates in index order from 0.0, the squared difference
// (euclidean), the absolute difference (manhattan) or the largest absolute
// difference (maximum), then the square root for euclidean. Every step is
// one IEEE operation rounded on its own, and the difference a - b is the
// exact negative of b - a, so d(i, j) has the same bits as d(j, i) and as
// the packed vector dist() or scipy's pdist() would hold.
//
// Eight rows i0..i0+7 go down the partners together, two lanes to a pair
// of doubles: the partner's coordinate is read once for the eight rows,
// and the eight additions into the per-cluster sums are independent
// chains.
#ifndef PERTURBIX_DISTANCES_DATA_ROWS_H
#define PERTURBIX_DISTANCES_DATA_ROWS_H

#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/lane_pair.h"
#include "perturbix.h"

namespace perturbix {
namespace from_data {

using lanes::Pair;

// Rows walked together.
constexpr std::uint64_t kRows = 8;

// Coordinate c of point i at data[i * point_step + c * coordinate_step].
struct Points {
  const double* data;
  std::uint64_t p;
  std::uint64_t point_step;
  std::uint64_t coordinate_step;

  double at(std::uint64_t i, std::uint64_t c) const {
    return data[i * point_step + c * coordinate_step];
  }
};

// Rows first..first+count-1 (1 <= count <= kRows) side by side: coordinate
// c of row first+x at rows[c * kRows + x]. The lanes past count repeat the
// last row; their sums are never read.
inline void gather_rows(double* rows, const Points& points, std::uint64_t first,
                        std::uint64_t count) {
  for (std::uint64_t c = 0; c < points.p; ++c)
    for (std::uint64_t x = 0; x < kRows; ++x)
      rows[c * kRows + x] = points.at(first + (x < count ? x : count - 1), c);
}

inline Pair square_root(Pair v) {
#if defined(__SSE2__)
  return reinterpret_cast<Pair>(_mm_sqrt_pd(reinterpret_cast<__m128d>(v)));
#else
  return Pair{std::sqrt(v[0]), std::sqrt(v[1])};
#endif
}

inline Pair absolute(Pair v) {
  typedef unsigned long long Bits __attribute__((vector_size(16)));
  const Bits magnitude = {0x7fffffffffffffffULL, 0x7fffffffffffffffULL};
  return reinterpret_cast<Pair>(reinterpret_cast<Bits>(v) & magnitude);
}

// One coordinate's difference folded into the running value of the pair.
template <DataMetric M>
inline Pair fold(Pair acc, Pair diff) {
  if (M == DataMetric::euclidean) return acc + diff * diff;
  if (M == DataMetric::manhattan) return acc + absolute(diff);
  // maximum: the larger, as `if (dev > dist) dist = dev` keeps it.
  const Pair a = absolute(diff);
  return a > acc ? a : acc;
}

template <DataMetric M>
inline Pair finish(Pair acc) {
  return M == DataMetric::euclidean ? square_root(acc) : acc;
}

// For partners j = begin..end-1 in order, d(row x, j) added to
// sums[labels[j] * kRows + x]. A row meets itself at distance 0, and
// adding +0.0 to a sum of distances leaves its bits as they were, so the
// sums are those over the partners j != i.
template <DataMetric M>
void add_partners(double* sums, const double* rows, const Points& points,
                  const std::int32_t* labels, std::uint64_t begin,
                  std::uint64_t end) {
  const std::uint64_t p = points.p;
  const std::uint64_t cs = points.coordinate_step;
  for (std::uint64_t j = begin; j < end; ++j) {
    const double* xj = points.data + j * points.point_step;
    Pair acc[4] = {Pair{0.0, 0.0}, Pair{0.0, 0.0}, Pair{0.0, 0.0},
                   Pair{0.0, 0.0}};
    for (std::uint64_t c = 0; c < p; ++c) {
      const double v = xj[c * cs];
      const double* r = rows + c * kRows;
#pragma GCC unroll 4
      for (std::uint64_t q = 0; q < 4; ++q)
        acc[q] = fold<M>(acc[q], lanes::load_pair(r + 2 * q) - v);
    }
    double* s = sums + static_cast<std::uint64_t>(labels[j]) * kRows;
#pragma GCC unroll 4
    for (std::uint64_t q = 0; q < 4; ++q)
      lanes::store_pair(s + 2 * q,
                        lanes::load_pair(s + 2 * q) + finish<M>(acc[q]));
  }
}

}  // namespace from_data
}  // namespace perturbix

#endif  // PERTURBIX_DISTANCES_DATA_ROWS_H
