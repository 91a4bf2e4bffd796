// The pairs route of the walk from data, and the choice of route.
#include "distances/data_rows.h"

#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "distances/data_kernel.h"

namespace perturbix {
namespace from_data {
namespace {

// Supplies the two-lane vector operations that walk_metric runs on here, packs points into the
// block of rows it reads, and dispatches each walk by route. A caller settles on a route, lays out
// its rows with gather_rows and passes both to add_partners, which adds into the caller's sums.
// The only state held between calls is the cached answer of each processor check.
struct PairOps {
  typedef double V __attribute__((vector_size(16)));
  static constexpr std::uint64_t kWidth = 2;
  static V load(const double* p) {
    V v;
    // Copying bytes lets p have any double's alignment; dereferencing it as a V would require 16.
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  static void store(double* p, V v) { std::memcpy(p, &v, sizeof v); }
  static V all(double x) { return V{x, x}; }
  static V sqrt(V v) {
#if defined(__SSE2__)
    return reinterpret_cast<V>(_mm_sqrt_pd(reinterpret_cast<__m128d>(v)));
#else
    return V{std::sqrt(v[0]), std::sqrt(v[1])};
#endif
  }
  static V abs(V v) {
    typedef unsigned long long Bits __attribute__((vector_size(16)));
    // Clears only the sign bit, so -3.5 becomes 3.5, -0.0 becomes +0.0 and a NaN stays NaN.
    const Bits magnitude = {0x7fffffffffffffffULL, 0x7fffffffffffffffULL};
    return reinterpret_cast<V>(reinterpret_cast<Bits>(v) & magnitude);
  }
};

}  // namespace

void gather_rows(double* rows, const Points& points, std::uint64_t first,
                 std::uint64_t count) {
  for (std::uint64_t c = 0; c < points.p; ++c)
    for (std::uint64_t x = 0; x < kRows; ++x) {
      // With first = 16 and count = 3, lanes 0 to 2 take points 16 to 18 and lanes 3 to 7 repeat
      // 18, so nothing past the last row is read. A count of 0 would wrap count - 1.
      const std::uint64_t i = first + (x < count ? x : count - 1);
      rows[c * kRows + x] =
          points.data[i * points.point_step + c * points.coordinate_step];
    }
}

bool route_available(Route route) {
#if PERTURBIX_DATA_AVX2
  if (route == Route::avx2) {
    static const bool ok = __builtin_cpu_supports("avx2");
    return ok;
  }
  if (route == Route::avx512) {
    static const bool ok = __builtin_cpu_supports("avx512f");
    return ok;
  }
#endif
  // Where the wide routes are not compiled in, asking for them ends here and yields false.
  return route == Route::pairs;
}

Route fastest_route() {
  if (route_available(Route::avx512)) return Route::avx512;
  return route_available(Route::avx2) ? Route::avx2 : Route::pairs;
}

void add_partners(Route route, DataMetric metric, double* sums,
                  const double* rows, const Points& points,
                  const std::int32_t* labels, std::uint64_t begin,
                  std::uint64_t end) {
#if PERTURBIX_DATA_AVX2
  if (route == Route::avx2)
    return add_partners_avx2(metric, sums, rows, points, labels, begin, end);
  if (route == Route::avx512)
    return add_partners_avx512(metric, sums, rows, points, labels, begin, end);
#else
  (void)route;
#endif
  walk_metric<PairOps>(metric, sums, rows, points, labels, begin, end);
}

}  // namespace from_data
}  // namespace perturbix
