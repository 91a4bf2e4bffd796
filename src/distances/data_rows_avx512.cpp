// The AVX-512 route of the walk from data: the eight rows in one vector,
// each operation the IEEE one rounded on its own (no fused multiply-add),
// so the bits are those of the pairs route.
#include "distances/data_rows.h"

#if PERTURBIX_DATA_AVX2

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#pragma GCC push_options
#pragma GCC target("avx512f")

#include "distances/data_kernel.h"

namespace perturbix {
namespace from_data {
namespace {

struct EightOps {
  typedef double V __attribute__((vector_size(64)));
  static constexpr std::uint64_t kWidth = 8;
  static V load(const double* p) {
    return reinterpret_cast<V>(_mm512_loadu_pd(p));
  }
  static void store(double* p, V v) {
    _mm512_storeu_pd(p, reinterpret_cast<__m512d>(v));
  }
  static V all(double x) { return V{x, x, x, x, x, x, x, x}; }
  // Masked over every lane with the input as the fallback: the same root,
  // and no undefined source vector for the compiler to warn about.
  static V sqrt(V v) {
    const __m512d x = reinterpret_cast<__m512d>(v);
    return reinterpret_cast<V>(_mm512_mask_sqrt_pd(x, 0xff, x));
  }
  static V abs(V v) {
    return reinterpret_cast<V>(_mm512_abs_pd(reinterpret_cast<__m512d>(v)));
  }
};

}  // namespace

void add_partners_avx512(DataMetric metric, double* sums, const double* rows,
                         const Points& points, const std::int32_t* labels,
                         std::uint64_t begin, std::uint64_t end) {
  walk_metric<EightOps>(metric, sums, rows, points, labels, begin, end);
}

}  // namespace from_data
}  // namespace perturbix

#pragma GCC pop_options

#endif
