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
// Eight rows i0..i0+7 go down the partners together: the partner's
// coordinate is read once for the eight rows, and the eight additions into
// the per-cluster sums are independent chains. Two routes do it with the
// same bits: in pairs of doubles (any platform with GNU vectors), four at
// a time with AVX2 or all eight with AVX-512 where the processor has them
// (at n = 10^4 and p = 5, 1.2, 0.6 and 0.34 ns per pair on one core).
#ifndef PERTURBIX_DISTANCES_DATA_ROWS_H
#define PERTURBIX_DISTANCES_DATA_ROWS_H

#include <cstdint>

#include "perturbix.h"

#if defined(__x86_64__) && defined(__GNUC__)
#define PERTURBIX_DATA_AVX2 1
#else
#define PERTURBIX_DATA_AVX2 0
#endif

namespace perturbix {
namespace from_data {

// Rows walked together.
constexpr std::uint64_t kRows = 8;

// Coordinate c of point i at data[i * point_step + c * coordinate_step].
struct Points {
  const double* data;
  std::uint64_t p;
  std::uint64_t point_step;
  std::uint64_t coordinate_step;
};

// Rows first..first+count-1 (1 <= count <= kRows) side by side: coordinate
// c of row first+x at rows[c * kRows + x]. The lanes past count repeat the
// last row; their sums are never read.
void gather_rows(double* rows, const Points& points, std::uint64_t first,
                 std::uint64_t count);

enum class Route { pairs, avx2, avx512 };

// Whether the route runs here (pairs: always), and the fastest that does.
bool route_available(Route route);
Route fastest_route();

// For partners j = begin..end-1 in order, d(row x, j) added to
// sums[labels[j] * kRows + x], `rows` as gather_rows lays them out. A row
// meets itself at distance 0, and adding +0.0 to a sum of distances leaves
// its bits as they were, so the sums are those over the partners j != i.
// Only for a route available here.
void add_partners(Route route, DataMetric metric, double* sums,
                  const double* rows, const Points& points,
                  const std::int32_t* labels, std::uint64_t begin,
                  std::uint64_t end);

#if PERTURBIX_DATA_AVX2
void add_partners_avx2(DataMetric metric, double* sums, const double* rows,
                       const Points& points, const std::int32_t* labels,
                       std::uint64_t begin, std::uint64_t end);
void add_partners_avx512(DataMetric metric, double* sums, const double* rows,
                         const Points& points, const std::int32_t* labels,
                         std::uint64_t begin, std::uint64_t end);
#endif

}  // namespace from_data
}  // namespace perturbix

#endif  // PERTURBIX_DISTANCES_DATA_ROWS_H
