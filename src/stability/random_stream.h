// The library's one source of randomness: a 64-bit linear congruential stream
// (Knuth's MMIX constants) with a 32-bit xor-folded output. Same seed, same
// draws, on every platform.
#ifndef PERTURBIX_STABILITY_RANDOM_STREAM_H
#define PERTURBIX_STABILITY_RANDOM_STREAM_H

#include <cstdint>

namespace perturbix {

class RandomStream {
 public:
  explicit RandomStream(std::uint64_t seed)
      : state_(seed + 0xCB63B83E3798BBFEull) {}

  // Steps the state, then outputs from the new state.
  std::uint32_t next() {
    state_ = state_ * 0x5851F42D4C957F2Dull + 0x14057B7EF767814Full;
    return static_cast<std::uint32_t>(state_ >> 32) ^
           static_cast<std::uint32_t>(state_);
  }

  // A draw reduced modulo m (m >= 1). The draw is 32 bits wide, so for
  // m < 2^32 a 32-bit remainder gives the same value as the 64-bit one, and
  // for larger m the draw is its own remainder.
  std::uint64_t draw_index(std::uint64_t m) {
    const std::uint32_t r = next();
    if (m > 0xFFFFFFFFull) return r;
    return r % static_cast<std::uint32_t>(m);
  }

  // draw_index(m) for a modulus fixed in advance, with the remainder taken
  // by multiplication (exact for every 32-bit draw and modulus).
  class FixedModulus;
  std::uint64_t draw_index(const FixedModulus& m);

  std::uint64_t state() const { return state_; }

 private:
  std::uint64_t state_;
};

// A 32-bit remainder by multiplication: for d < 2^32, with M = floor((2^64 -
// 1) / d) + 1, the remainder of a by d is the top 64 bits of
// (M * a mod 2^64) * d, for every 32-bit a (d = 1 gives M = 0 and the right
// remainder, 0). A modulus of 2^32 or more leaves every draw as it is.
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

 private:
  std::uint64_t m_;
  bool wide_;
  std::uint64_t magic_;
};

inline std::uint64_t RandomStream::draw_index(const FixedModulus& m) {
  return m.remainder(next());
}

}  // namespace perturbix

#endif  // PERTURBIX_STABILITY_RANDOM_STREAM_H
