// exp_avx512: the platform's exp eight lanes at a time (AVX-512F), the
// steps of exp_avx2.cpp in wider registers: fused where the scalar routine
// fuses, every other operation rounded on its own. A last group of four
// goes to exp_avx2 (the same bits; the AVX-512 route is offered only
// with the AVX2 one), any other last group of fewer than eight takes the
// same steps in masked lanes.
#include "simd/exp_lanes.h"

#if PERTURBIX_EXP_LANES

#include <immintrin.h>

#include <cmath>
#include <cstdint>

#include "simd/exp_table.h"

#define PERTURBIX_EXP8 __attribute__((target("avx512f")))

namespace perturbix {
namespace lanes {

namespace {

PERTURBIX_EXP8 inline __m512d all(double v) { return _mm512_set1_pd(v); }

// The lanes outside |x| in [2^-54, 512) (flags `plain` clear), given the
// plain steps' `y`, their `tmp` and the bits `sbits` of their scale.
PERTURBIX_EXP8 __attribute__((noinline)) __m512d
special8(__m512d x, __mmask8 plain, __m512d y, __m512d tmp, __m512i sbits) {
  const __m512d one = all(1.0), zero = _mm512_setzero_pd();
  const __m512d ax = _mm512_abs_pd(x);
  // |x| < 2^-54: 1 + x.
  const __mmask8 tiny = _mm512_cmp_pd_mask(ax, all(0x1p-54), _CMP_LT_OQ);
  y = _mm512_mask_blend_pd(tiny, y, _mm512_add_pd(one, x));
  // -1024 < x <= -512: the scale taken 2^1022 up, the result 2^-1022 down,
  // and below 1 rounded once to its place among the subnormals. These
  // steps are not fused.
  const __mmask8 low = _mm512_cmp_pd_mask(x, all(-512.0), _CMP_LE_OQ) &
                       _mm512_cmp_pd_mask(x, all(-1024.0), _CMP_GT_OQ);
  if (low != 0) {
    const __m512d scale = _mm512_castsi512_pd(
        _mm512_add_epi64(sbits, _mm512_set1_epi64(1022LL << 52)));
    const __m512d st = _mm512_mul_pd(scale, tmp);
    __m512d s = _mm512_add_pd(scale, st);
    const __m512d hi = _mm512_add_pd(one, s);
    __m512d lo = _mm512_add_pd(_mm512_sub_pd(scale, s), st);
    lo = _mm512_add_pd(_mm512_add_pd(_mm512_sub_pd(one, hi), s), lo);
    __m512d sub = _mm512_sub_pd(_mm512_add_pd(hi, lo), one);
    sub = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(sub, zero, _CMP_EQ_OQ), sub,
                               zero);
    s = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(s, one, _CMP_LT_OQ), s, sub);
    y = _mm512_mask_blend_pd(low, y, _mm512_mul_pd(all(0x1p-1022), s));
  }
  // x <= -1024, -inf included: +0.
  const __mmask8 gone = _mm512_cmp_pd_mask(x, all(-1024.0), _CMP_LE_OQ);
  y = _mm512_mask_blend_pd(gone, y, zero);
  // NaN, x >= 512: the scalar exp.
  const unsigned rest = ~unsigned(plain | tiny | low | gone) & 255u;
  if (rest != 0) {
    alignas(64) double xs[8], ys[8];
    _mm512_store_pd(xs, x);
    _mm512_store_pd(ys, y);
    for (int l = 0; l < 8; ++l)
      if (rest & (1u << l)) ys[l] = std::exp(xs[l]);
    y = _mm512_load_pd(ys);
  }
  return y;
}

PERTURBIX_EXP8 inline __m512d exp8(__m512d x) {
  const __m512d ax = _mm512_abs_pd(x);
  const __mmask8 plain = _mm512_cmp_pd_mask(ax, all(0x1p-54), _CMP_GE_OQ) &
                         _mm512_cmp_pd_mask(ax, all(512.0), _CMP_LT_OQ);
  // x = k ln2/128 + r: k by the shift's rounding, r in two steps.
  const __m512d shift = all(kExpShift);
  __m512d kd = _mm512_fmadd_pd(all(kExpInvLn2N), x, shift);
  const __m512i ki = _mm512_castpd_si512(kd);
  kd = _mm512_sub_pd(kd, shift);
  const __m512d r = _mm512_fmadd_pd(
      kd, all(kExpNegLn2LoN), _mm512_fmadd_pd(kd, all(kExpNegLn2HiN), x));
  // 2^(k/128) = scale (1 + tail).
  const __m512i j = _mm512_and_epi64(ki, _mm512_set1_epi64(127));
  // (the masked forms, all lanes set: the plain ones start from an
  // undefined register, which GCC 12 warns of)
  const __m512d tail =
      _mm512_mask_i64gather_pd(_mm512_setzero_pd(), 255, j, kExpTail, 8);
  const __m512i sbits = _mm512_add_epi64(
      _mm512_mask_i64gather_epi64(_mm512_setzero_si512(), 255, j, kExpScale,
                                  8),
      _mm512_maskz_slli_epi64(255, ki, 45));
  // exp(x) = scale + scale (tail + exp(r) - 1).
  const __m512d r2 = _mm512_mul_pd(r, r);
  const __m512d tmp = _mm512_fmadd_pd(
      _mm512_mul_pd(r2, r2), _mm512_fmadd_pd(r, all(kExpC5), all(kExpC4)),
      _mm512_fmadd_pd(r2, _mm512_fmadd_pd(r, all(kExpC3), all(kExpC2)),
                      _mm512_add_pd(tail, r)));
  const __m512d scale = _mm512_castsi512_pd(sbits);
  const __m512d y = _mm512_fmadd_pd(scale, tmp, scale);
  if (plain == 255) return y;
  return special8(x, plain, y, tmp, sbits);
}

}  // namespace

PERTURBIX_EXP8 void exp_avx512(double* out, const double* in,
                               std::uint64_t n) {
  std::uint64_t i = 0;
  for (; i + 8 <= n; i += 8)
    _mm512_storeu_pd(out + i, exp8(_mm512_loadu_pd(in + i)));
  if (n - i == 4) {
    // (the kernel's batches are groups of four: exactly one for K = 2)
    exp_avx2(out + i, in + i, 4);
  } else if (i < n) {
    // The lanes past n hold -1 (plain steps only) and are not stored.
    const __mmask8 m = static_cast<__mmask8>((1u << (n - i)) - 1);
    _mm512_mask_storeu_pd(out + i, m,
                          exp8(_mm512_mask_loadu_pd(all(-1.0), m, in + i)));
  }
}

}  // namespace lanes
}  // namespace perturbix

#endif  // PERTURBIX_EXP_LANES
