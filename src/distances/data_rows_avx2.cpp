// The AVX2 route of the walk from data: four doubles to a vector, each
// operation the IEEE one rounded on its own (no fused multiply-add), so the
// bits are those of the pairs route.
#include "distances/data_rows.h"

#if PERTURBIX_DATA_AVX2

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#pragma GCC push_options
#pragma GCC target("avx2")

#include "distances/data_kernel.h"

namespace perturbix {
namespace from_data {
namespace {

struct QuadOps {
  typedef double V __attribute__((vector_size(32)));
  static constexpr std::uint64_t kWidth = 4;
  static V load(const double* p) {
    return reinterpret_cast<V>(_mm256_loadu_pd(p));
  }
  static void store(double* p, V v) {
    _mm256_storeu_pd(p, reinterpret_cast<__m256d>(v));
  }
  static V all(double x) { return V{x, x, x, x}; }
  static V sqrt(V v) {
    return reinterpret_cast<V>(_mm256_sqrt_pd(reinterpret_cast<__m256d>(v)));
  }
  static V abs(V v) {
    const __m256d magnitude =
        _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL));
    return reinterpret_cast<V>(
        _mm256_and_pd(reinterpret_cast<__m256d>(v), magnitude));
  }
};

}  // namespace

void add_partners_avx2(DataMetric metric, double* sums, const double* rows,
                       const Points& points, const std::int32_t* labels,
                       std::uint64_t begin, std::uint64_t end) {
  walk_metric<QuadOps>(metric, sums, rows, points, labels, begin, end);
}

}  // namespace from_data
}  // namespace perturbix

#pragma GCC pop_options

#endif
