// exp_avx2: the platform's exp four lanes at a time (AVX2 and FMA). Each
// step below is the scalar routine's, in its order; where that routine
// fuses a multiply and an add, so does this one (_mm256_fmadd_pd), and
// nowhere else: every other operation is rounded on its own.
#include "simd/exp_lanes.h"

#if PERTURBIX_EXP_LANES

#include <immintrin.h>

#include <cmath>
#include <cstdint>

#include "simd/exp_table.h"

#define PERTURBIX_EXP4 __attribute__((target("avx2,fma")))

namespace perturbix {
namespace lanes {

namespace {

PERTURBIX_EXP4 inline __m256d all(double v) { return _mm256_set1_pd(v); }

PERTURBIX_EXP4 inline __m256d bits_as_double(std::uint64_t b) {
  return _mm256_castsi256_pd(_mm256_set1_epi64x(static_cast<long long>(b)));
}

// The lanes outside |x| in [2^-54, 512) (flags `plain` clear), given the
// plain steps' `y`, their `tmp` and the bits `sbits` of their scale.
PERTURBIX_EXP4 __attribute__((noinline)) __m256d
special4(__m256d x, __m256d plain, __m256d y, __m256d tmp, __m256i sbits) {
  const __m256d one = all(1.0), zero = _mm256_setzero_pd();
  const __m256d ax = _mm256_and_pd(x, bits_as_double(0x7fffffffffffffffULL));
  // |x| < 2^-54: 1 + x.
  const __m256d tiny = _mm256_cmp_pd(ax, all(0x1p-54), _CMP_LT_OQ);
  y = _mm256_blendv_pd(y, _mm256_add_pd(one, x), tiny);
  // -1024 < x <= -512: the scale taken 2^1022 up, the result 2^-1022 down,
  // and below 1 rounded once to its place among the subnormals. These
  // steps are not fused.
  const __m256d low = _mm256_and_pd(_mm256_cmp_pd(x, all(-512.0), _CMP_LE_OQ),
                                    _mm256_cmp_pd(x, all(-1024.0), _CMP_GT_OQ));
  if (_mm256_movemask_pd(low) != 0) {
    const __m256d scale = _mm256_castsi256_pd(
        _mm256_add_epi64(sbits, _mm256_set1_epi64x(1022LL << 52)));
    const __m256d st = _mm256_mul_pd(scale, tmp);
    __m256d s = _mm256_add_pd(scale, st);
    const __m256d hi = _mm256_add_pd(one, s);
    __m256d lo = _mm256_add_pd(_mm256_sub_pd(scale, s), st);
    lo = _mm256_add_pd(_mm256_add_pd(_mm256_sub_pd(one, hi), s), lo);
    __m256d sub = _mm256_sub_pd(_mm256_add_pd(hi, lo), one);
    sub = _mm256_blendv_pd(sub, zero, _mm256_cmp_pd(sub, zero, _CMP_EQ_OQ));
    s = _mm256_blendv_pd(s, sub, _mm256_cmp_pd(s, one, _CMP_LT_OQ));
    y = _mm256_blendv_pd(y, _mm256_mul_pd(all(0x1p-1022), s), low);
  }
  // x <= -1024, -inf included: +0.
  const __m256d gone = _mm256_cmp_pd(x, all(-1024.0), _CMP_LE_OQ);
  y = _mm256_blendv_pd(y, zero, gone);
  // NaN, x >= 512: the scalar exp.
  const int rest = ~(_mm256_movemask_pd(plain) | _mm256_movemask_pd(tiny) |
                     _mm256_movemask_pd(low) | _mm256_movemask_pd(gone)) &
                   15;
  if (rest != 0) {
    alignas(32) double xs[4], ys[4];
    _mm256_store_pd(xs, x);
    _mm256_store_pd(ys, y);
    for (int l = 0; l < 4; ++l)
      if (rest & (1 << l)) ys[l] = std::exp(xs[l]);
    y = _mm256_load_pd(ys);
  }
  return y;
}

PERTURBIX_EXP4 inline __m256d exp4(__m256d x) {
  const __m256d ax = _mm256_and_pd(x, bits_as_double(0x7fffffffffffffffULL));
  const __m256d plain =
      _mm256_and_pd(_mm256_cmp_pd(ax, all(0x1p-54), _CMP_GE_OQ),
                    _mm256_cmp_pd(ax, all(512.0), _CMP_LT_OQ));
  // x = k ln2/128 + r: k by the shift's rounding, r in two steps.
  const __m256d shift = all(kExpShift);
  __m256d kd = _mm256_fmadd_pd(all(kExpInvLn2N), x, shift);
  const __m256i ki = _mm256_castpd_si256(kd);
  kd = _mm256_sub_pd(kd, shift);
  const __m256d r = _mm256_fmadd_pd(
      kd, all(kExpNegLn2LoN), _mm256_fmadd_pd(kd, all(kExpNegLn2HiN), x));
  // 2^(k/128) = scale (1 + tail).
  const __m256i j = _mm256_and_si256(ki, _mm256_set1_epi64x(127));
  const __m256d tail = _mm256_i64gather_pd(
      reinterpret_cast<const double*>(kExpTail), j, 8);
  const __m256i sbits = _mm256_add_epi64(
      _mm256_i64gather_epi64(reinterpret_cast<const long long*>(kExpScale), j,
                             8),
      _mm256_slli_epi64(ki, 45));
  // exp(x) = scale + scale (tail + exp(r) - 1).
  const __m256d r2 = _mm256_mul_pd(r, r);
  const __m256d tmp = _mm256_fmadd_pd(
      _mm256_mul_pd(r2, r2), _mm256_fmadd_pd(r, all(kExpC5), all(kExpC4)),
      _mm256_fmadd_pd(r2, _mm256_fmadd_pd(r, all(kExpC3), all(kExpC2)),
                      _mm256_add_pd(tail, r)));
  const __m256d scale = _mm256_castsi256_pd(sbits);
  const __m256d y = _mm256_fmadd_pd(scale, tmp, scale);
  if (_mm256_movemask_pd(plain) == 15) return y;
  return special4(x, plain, y, tmp, sbits);
}

}  // namespace

PERTURBIX_EXP4 void exp_avx2(double* out, const double* in, std::uint64_t n) {
  std::uint64_t i = 0;
  for (; i + 4 <= n; i += 4)
    _mm256_storeu_pd(out + i, exp4(_mm256_loadu_pd(in + i)));
  for (; i < n; ++i) out[i] = std::exp(in[i]);
}

}  // namespace lanes
}  // namespace perturbix

#endif  // PERTURBIX_EXP_LANES
