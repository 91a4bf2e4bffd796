// The library's one source of randomness: a 64-bit linear congruential stream
// (Knuth's MMIX constants) with a 32-bit xor-folded output. Same seed, same
// draws, on every platform.
#ifndef PERTURBIX_STABILITY_RANDOM_STREAM_H
#define PERTURBIX_STABILITY_RANDOM_STREAM_H

#include <cstdint>
#include <cstring>

#include "simd/lane_pair.h"
#include "simd/lane_quad.h"

#if PERTURBIX_WIDE_LANES
#include <immintrin.h>
#endif

namespace perturbix {

class RandomStream {
 public:
  explicit RandomStream(std::uint64_t seed)
      : state_(seed + 0xCB63B83E3798BBFEull) {}

  // Steps the state, then outputs from the new state.
  std::uint32_t next() {
    state_ = state_ * kMultiplier + kIncrement;
    return fold(state_);
  }

  // The next `count` outputs, exactly as `count` calls of next() give them
  // (the stream ends in the same state). Four interleaved copies of the
  // stream, each stepping four states at once (x -> a^4 x + c (a^3 + a^2 +
  // a + 1), all mod 2^64), so the multiplications do not wait on each other.
  void fill(std::uint32_t* out, std::uint64_t count) {
    constexpr std::uint64_t a = kMultiplier, c = kIncrement;
    constexpr std::uint64_t a2 = a * a, a3 = a2 * a, a4 = a3 * a;
    constexpr std::uint64_t c4 = c * (a3 + a2 + a + 1);
    std::uint64_t i = 0;
    if (count >= 4) {
      std::uint64_t s1 = state_ * a + c, s2 = s1 * a + c, s3 = s2 * a + c,
                    s4 = s3 * a + c;
      for (;;) {
        out[i] = fold(s1);
        out[i + 1] = fold(s2);
        out[i + 2] = fold(s3);
        out[i + 3] = fold(s4);
        state_ = s4;
        i += 4;
        if (i + 4 > count) break;
        s1 = s1 * a4 + c4;
        s2 = s2 * a4 + c4;
        s3 = s3 * a4 + c4;
        s4 = s4 * a4 + c4;
      }
    }
    for (; i < count; ++i) out[i] = next();
  }

  // Moves the stream on as `steps` calls of next() would, in about
  // log2(steps) multiplications: the step x -> a x + c applied `steps`
  // times is x -> A x + C, composed from its powers of two.
  void discard(std::uint64_t steps) {
    std::uint64_t a = kMultiplier, c = kIncrement;
    std::uint64_t A = 1, C = 0;
    while (steps > 0) {
      if (steps & 1) {
        A = a * A;
        C = a * C + c;
      }
      c = (a + 1) * c;
      a = a * a;
      steps >>= 1;
    }
    state_ = A * state_ + C;
  }

  // The index below m (m >= 1) that a 32-bit draw r gives: r modulo m.
  // The draw is 32 bits wide, so for m < 2^32 a 32-bit remainder gives the
  // same value as the 64-bit one, and for larger m the draw is its own
  // remainder.
  //
  // The remainder comes from the quotient in doubles, which is several
  // times faster than an integer division: r and m are exact doubles, and
  // the rounded quotient fl(r / m) is the true quotient's floor q or, by
  // rounding up, q + 1 (rounding is monotonic and both are doubles), so
  // r - trunc(fl(r / m)) * m (exact: every term is an integer below 2^33)
  // is the remainder, or the remainder minus m, which one addition mends.
  static std::uint64_t draw_index(std::uint32_t r, std::uint64_t m) {
    if (m > 0xFFFFFFFFull) return r;
    const double x = static_cast<double>(r), y = static_cast<double>(m);
    const double q = static_cast<double>(static_cast<std::int64_t>(x / y));
    double rest = x - q * y;
    if (rest < 0.0) rest += y;
    return static_cast<std::uint64_t>(rest);
  }

  // draw_index(draw[c], first + c) for c < count, two at a time: the same
  // remainders, through the same rounded quotients (first >= 1).
  static void draw_indices(const std::uint32_t* draw, std::uint64_t first,
                           std::uint64_t count, std::uint64_t* out);

#if PERTURBIX_WIDE_LANES
  // The same, four at a time with AVX2 (only where wide_lanes_available()):
  // the floor of the rounded quotient comes in one rounding step. With
  // `step` 0 every count is `first` (a modulus fixed in advance).
  PERTURBIX_WIDE_TARGET static void draw_indices_wide(
      const std::uint32_t* draw, std::uint64_t first, std::uint64_t count,
      std::uint64_t* out, double step = 1.0);
#endif

#if PERTURBIX_WIDE_LANES
  // Whether this processor runs partner_indices_wide8 (AVX-512F and DQ).
  static bool wide8_available() {
    return __builtin_cpu_supports("avx512f") &&
           __builtin_cpu_supports("avx512dq");
  }
  // draw_index(next(), first + c) for c < count, in order of c, eight
  // draws at a time (only where wide8_available()): the stream stepped in
  // eight lanes, each eight states at once, and the remainders through the
  // same rounded quotients as draw_indices_wide; the stream ends as count
  // calls of next() leave it. For moduli below 2^32 (first + count - 1
  // < 2^32, first >= 1).
  __attribute__((target("avx512f,avx512dq"))) void partner_indices_wide8(
      std::uint64_t first, std::uint64_t count, std::uint64_t* out);
#endif

  // The remainder of draws by a modulus fixed in advance, taken by
  // multiplication (exact for every 32-bit draw and modulus).
  class FixedModulus;

  std::uint64_t state() const { return state_; }

 private:
  static constexpr std::uint64_t kMultiplier = 0x5851F42D4C957F2Dull;
  static constexpr std::uint64_t kIncrement = 0x14057B7EF767814Full;
  static std::uint32_t fold(std::uint64_t s) {
    return static_cast<std::uint32_t>(s >> 32) ^ static_cast<std::uint32_t>(s);
  }
  std::uint64_t state_;
};

// Every value here is an integer below 2^52, which a double holds exactly
// and whose bits, added to 2^52, are those of 2^52 plus the integer: that
// turns integers into doubles and back in lanes. The quotient's floor
// comes from rounding to an integer (adding and taking away 2^52) and
// stepping down where that rounded up.
inline void RandomStream::draw_indices(const std::uint32_t* draw,
                                       std::uint64_t first,
                                       std::uint64_t count,
                                       std::uint64_t* out) {
  using lanes::Mask;
  using lanes::Pair;
  std::uint64_t c = 0;
  if (first + count <= 0xFFFFFFFFull) {
    constexpr double big = 4503599627370496.0;  // 2^52
    const Mask big_bits = {0x4330000000000000ll, 0x4330000000000000ll};
    Pair m = {static_cast<double>(first), static_cast<double>(first + 1)};
    for (; c + 2 <= count; c += 2) {
      const Mask r_bits = {static_cast<long long>(draw[c]),
                           static_cast<long long>(draw[c + 1])};
      const Pair r = reinterpret_cast<Pair>(r_bits | big_bits) - big;
      const Pair x = r / m;
      Pair q = (x + big) - big;
      q -= reinterpret_cast<Pair>(reinterpret_cast<Mask>(Pair{1.0, 1.0}) &
                                  (q > x));
      Pair rest = r - q * m;
      rest += reinterpret_cast<Pair>(reinterpret_cast<Mask>(m) & (rest < 0.0));
      const Mask index = reinterpret_cast<Mask>(rest + big) - big_bits;
      std::memcpy(out + c, &index, sizeof index);
      m += 2.0;
    }
  }
  for (; c < count; ++c) out[c] = draw_index(draw[c], first + c);
}

#if PERTURBIX_WIDE_LANES
// As draw_indices, with floor() for the steps that round and step down:
// floor(fl(r / m)) is the true quotient's floor or, where the quotient
// rounded up to an integer, one above it, as there.
PERTURBIX_WIDE_TARGET inline void RandomStream::draw_indices_wide(
    const std::uint32_t* draw, std::uint64_t first, std::uint64_t count,
    std::uint64_t* out, double step) {
  std::uint64_t c = 0;
  const std::uint64_t last = step == 0.0 ? first : first + count;
  if (last <= 0xFFFFFFFFull) {
    const __m256d big = _mm256_set1_pd(4503599627370496.0);  // 2^52
    const __m256i big_bits = _mm256_set1_epi64x(0x4330000000000000ll);
    const __m256d zero = _mm256_setzero_pd(),
                  four = _mm256_set1_pd(4.0 * step);
    const double m0 = static_cast<double>(first);
    __m256d m = _mm256_setr_pd(m0, m0 + step, m0 + 2.0 * step,
                               m0 + 3.0 * step);
    for (; c + 4 <= count; c += 4) {
      const __m256i r_bits = _mm256_cvtepu32_epi64(
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(draw + c)));
      const __m256d r = _mm256_sub_pd(
          _mm256_castsi256_pd(_mm256_or_si256(r_bits, big_bits)), big);
      const __m256d q = _mm256_floor_pd(_mm256_div_pd(r, m));
      __m256d rest = _mm256_sub_pd(r, _mm256_mul_pd(q, m));
      rest = _mm256_add_pd(
          rest, _mm256_and_pd(m, _mm256_cmp_pd(rest, zero, _CMP_LT_OQ)));
      const __m256i index = _mm256_sub_epi64(
          _mm256_castpd_si256(_mm256_add_pd(rest, big)), big_bits);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + c), index);
      m = _mm256_add_pd(m, four);
    }
  }
  for (; c < count; ++c)
    out[c] = draw_index(draw[c], step == 0.0 ? first : first + c);
}
#endif

#if PERTURBIX_WIDE_LANES
// Lane l holds the state l + 1 steps on; each round steps every lane eight
// states (x -> a^8 x + c (a^7 + ... + 1), mod 2^64) and folds the states
// to their outputs, which are below 2^32 and so exact doubles. The
// remainder is draw_indices_wide's, in eight lanes.
__attribute__((target("avx512f,avx512dq"))) inline void
RandomStream::partner_indices_wide8(std::uint64_t first, std::uint64_t count,
                                    std::uint64_t* out) {
  std::uint64_t c = 0;
  if (count >= 8) {
    constexpr std::uint64_t a = kMultiplier, inc = kIncrement;
    constexpr std::uint64_t a2 = a * a, a4 = a2 * a2, a8 = a4 * a4;
    constexpr std::uint64_t c8 =
        inc * (1 + a + a2 + a2 * a + a4 + a4 * a + a4 * a2 + a4 * a2 * a);
    alignas(64) std::uint64_t lane[8];
    std::uint64_t s = state_;
    for (int l = 0; l < 8; ++l) lane[l] = s = s * a + inc;
    __m512i states = _mm512_load_si512(lane);
    const __m512i step_a = _mm512_set1_epi64(static_cast<long long>(a8));
    const __m512i step_c = _mm512_set1_epi64(static_cast<long long>(c8));
    const __m512i low = _mm512_set1_epi64(0xFFFFFFFFll);
    const __m512d zero = _mm512_setzero_pd(), eight = _mm512_set1_pd(8.0);
    const double m0 = static_cast<double>(first);
    __m512d m = _mm512_setr_pd(m0, m0 + 1.0, m0 + 2.0, m0 + 3.0, m0 + 4.0,
                               m0 + 5.0, m0 + 6.0, m0 + 7.0);
    for (;;) {
      // (The zero-masked forms of the shift and the rounding, with every
      // lane kept: the plain forms start from an undefined register.)
      const __m512i folded = _mm512_and_si512(
          _mm512_xor_si512(_mm512_maskz_srli_epi64(0xFF, states, 32), states),
          low);
      const __m512d r = _mm512_cvtepu64_pd(folded);
      const __m512d q = _mm512_maskz_roundscale_pd(
          0xFF, _mm512_div_pd(r, m), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
      __m512d rest = _mm512_sub_pd(r, _mm512_mul_pd(q, m));
      rest = _mm512_mask_add_pd(
          rest, _mm512_cmp_pd_mask(rest, zero, _CMP_LT_OQ), rest, m);
      _mm512_storeu_si512(out + c, _mm512_cvttpd_epu64(rest));
      c += 8;
      if (c + 8 > count) break;
      states = _mm512_add_epi64(_mm512_mullo_epi64(states, step_a), step_c);
      m = _mm512_add_pd(m, eight);
    }
    _mm512_store_si512(lane, states);
    state_ = lane[7];
  }
  for (; c < count; ++c) out[c] = draw_index(next(), first + c);
}
#endif

// draw_index for a modulus fixed in advance, by multiplication: for
// d < 2^32, with M = floor((2^64 - 1) / d) + 1, the remainder of a by d is
// the top 64 bits of (M * a mod 2^64) * d, for every 32-bit a (d = 1 gives
// M = 0 and the right remainder, 0). A modulus of 2^32 or more leaves every
// draw as it is.
class RandomStream::FixedModulus {
 public:
  explicit FixedModulus(std::uint64_t m)
      : m_(m), wide_(m > 0xFFFFFFFFull), magic_(wide_ ? 0 : ~0ull / m + 1) {}

  std::uint64_t remainder(std::uint32_t a) const {
    if (wide_) return a;
#if defined(__SIZEOF_INT128__)
    const std::uint64_t low = magic_ * a;
    return static_cast<std::uint64_t>(
        (static_cast<unsigned __int128>(low) * m_) >> 64);
#else
    return a % static_cast<std::uint32_t>(m_);
#endif
  }

  // remainder(draw[c]) for c < count: through doubles, four at a time,
  // where the processor has wide lanes (the same remainders).
  void remainders(const std::uint32_t* draw, std::uint64_t count,
                  std::uint64_t* out) const {
#if PERTURBIX_WIDE_LANES
    if (!wide_ && m_ > 0 && lanes::wide_lanes_available()) {
      draw_indices_wide(draw, m_, count, out, 0.0);
      return;
    }
#endif
    for (std::uint64_t c = 0; c < count; ++c) out[c] = remainder(draw[c]);
  }

 private:
  std::uint64_t m_;
  bool wide_;
  std::uint64_t magic_;
};

}  // namespace perturbix

#endif  // PERTURBIX_STABILITY_RANDOM_STREAM_H
