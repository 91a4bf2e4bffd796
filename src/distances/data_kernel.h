// The walk of data_rows.h, written once over a vector type: `Ops` gives
// the vector V of kWidth doubles and its loads, stores, broadcast, square
// root and absolute value. Each route's file includes it with its own
// target options, so everything here has internal linkage: no route's
// instructions can stand in for another's at link time.
#ifndef PERTURBIX_DISTANCES_DATA_KERNEL_H
#define PERTURBIX_DISTANCES_DATA_KERNEL_H

#include <cstdint>

#include "distances/data_rows.h"
#include "perturbix.h"

namespace perturbix {
namespace from_data {
namespace {

// One coordinate's difference folded into the running value of the pair.
template <class Ops, DataMetric M>
inline typename Ops::V fold(typename Ops::V acc, typename Ops::V diff) {
  if (M == DataMetric::euclidean) return acc + diff * diff;
  if (M == DataMetric::manhattan) return acc + Ops::abs(diff);
  // maximum: the larger, as `if (dev > dist) dist = dev` keeps it.
  const typename Ops::V a = Ops::abs(diff);
  return a > acc ? a : acc;
}

template <class Ops, DataMetric M>
inline typename Ops::V finish(typename Ops::V acc) {
  return M == DataMetric::euclidean ? Ops::sqrt(acc) : acc;
}

// P > 0: the data have P coordinates, and the rows' coordinates are held
// in locals for the whole walk; P = 0: any number, read from `rows`.
template <class Ops, DataMetric M, std::uint64_t P>
inline void walk(double* sums, const double* rows, const Points& points,
                 const std::int32_t* labels, std::uint64_t begin,
                 std::uint64_t end) {
  using V = typename Ops::V;
  constexpr std::uint64_t W = Ops::kWidth;
  constexpr std::uint64_t Q = kRows / W;
  const std::uint64_t p = P > 0 ? P : points.p;
  const std::uint64_t cs = points.coordinate_step;
  V held[P > 0 ? P : 1][Q];
  if constexpr (P > 0)
    for (std::uint64_t c = 0; c < p; ++c)
      for (std::uint64_t q = 0; q < Q; ++q)
        held[c][q] = Ops::load(rows + c * kRows + q * W);
  for (std::uint64_t j = begin; j < end; ++j) {
    const double* xj = points.data + j * points.point_step;
    V acc[Q];
    for (std::uint64_t q = 0; q < Q; ++q) acc[q] = Ops::all(0.0);
#pragma GCC unroll 8
    for (std::uint64_t c = 0; c < p; ++c) {
      const V v = Ops::all(xj[c * cs]);
#pragma GCC unroll 4
      for (std::uint64_t q = 0; q < Q; ++q) {
        V r;
        if constexpr (P > 0)
          r = held[c][q];
        else
          r = Ops::load(rows + c * kRows + q * W);
        acc[q] = fold<Ops, M>(acc[q], r - v);
      }
    }
    double* s = sums + static_cast<std::uint64_t>(labels[j]) * kRows;
#pragma GCC unroll 4
    for (std::uint64_t q = 0; q < Q; ++q)
      Ops::store(s + q * W, Ops::load(s + q * W) + finish<Ops, M>(acc[q]));
  }
}

template <class Ops, DataMetric M>
inline void walk_any(double* sums, const double* rows, const Points& points,
                     const std::int32_t* labels, std::uint64_t begin,
                     std::uint64_t end) {
  switch (points.p) {
    case 1: return walk<Ops, M, 1>(sums, rows, points, labels, begin, end);
    case 2: return walk<Ops, M, 2>(sums, rows, points, labels, begin, end);
    case 3: return walk<Ops, M, 3>(sums, rows, points, labels, begin, end);
    case 4: return walk<Ops, M, 4>(sums, rows, points, labels, begin, end);
    case 5: return walk<Ops, M, 5>(sums, rows, points, labels, begin, end);
    case 6: return walk<Ops, M, 6>(sums, rows, points, labels, begin, end);
    default: return walk<Ops, M, 0>(sums, rows, points, labels, begin, end);
  }
}

template <class Ops>
inline void walk_metric(DataMetric metric, double* sums, const double* rows,
                        const Points& points, const std::int32_t* labels,
                        std::uint64_t begin, std::uint64_t end) {
  switch (metric) {
    case DataMetric::manhattan:
      return walk_any<Ops, DataMetric::manhattan>(sums, rows, points, labels,
                                                  begin, end);
    case DataMetric::maximum:
      return walk_any<Ops, DataMetric::maximum>(sums, rows, points, labels,
                                                begin, end);
    default:
      return walk_any<Ops, DataMetric::euclidean>(sums, rows, points, labels,
                                                  begin, end);
  }
}

}  // namespace
}  // namespace from_data
}  // namespace perturbix

#endif  // PERTURBIX_DISTANCES_DATA_KERNEL_H
