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

  std::uint64_t state() const { return state_; }

 private:
  std::uint64_t state_;
};

}  // namespace perturbix

#endif  // PERTURBIX_STABILITY_RANDOM_STREAM_H
