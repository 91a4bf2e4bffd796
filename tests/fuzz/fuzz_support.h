// What the fuzz targets share: exact-size buffers (so that AddressSanitizer
// sees any access past the end), a sentinel that tells unwritten entries from
// written ones, value pickers that favour the awkward doubles, and a check
// that reports and aborts.
#ifndef PERTURBIX_FUZZ_SUPPORT_H
#define PERTURBIX_FUZZ_SUPPORT_H

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <vector>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "../native/same_bits.h"

namespace fuzz {

// A signalling NaN with a payload of its own. Arithmetic never produces it
// (any NaN result is quiet), and the pickers below never return it, so an
// output entry still holding these bits was not written.
constexpr std::uint64_t kSentinelBits = 0x7FF00DEADBEEF001ull;

inline double sentinel() {
  double d;
  std::memcpy(&d, &kSentinelBits, sizeof d);
  return d;
}

using ::bits_of;
using ::same_bits;

inline bool is_sentinel(double d) { return bits_of(d) == kSentinelBits; }

// The same bits, except that any two NaNs match. When both operands of an
// operation are NaN, IEEE 754 leaves open which one the result carries, and
// compilers commute + and * freely, so the sign and payload of a NaN result
// may differ between two compilations of the same formula. Whether a result
// is NaN, and every bit of every other result, may not.
inline bool same_result(double a, double b) {
  return (a != a && b != b) || bits_of(a) == bits_of(b);
}

[[noreturn]] inline void fail(const char* file, int line, const char* what) {
  std::fprintf(stderr, "\n%s:%d: invariant violated: %s\n", file, line, what);
  std::fflush(stderr);
  std::abort();
}

#define FUZZ_REQUIRE(cond, what) \
  do {                           \
    if (!(cond)) ::fuzz::fail(__FILE__, __LINE__, what); \
  } while (0)

// A heap array of exactly `count` elements (new T[0] is a distinct pointer
// that may not be dereferenced), so that one element too far is an ASan
// report rather than a silent write into slack.
template <typename T>
struct Buffer {
  std::unique_ptr<T[]> data;
  std::uint64_t size;
  explicit Buffer(std::uint64_t n) : data(new T[n]), size(n) {}
  T* get() const { return data.get(); }
  T& operator[](std::uint64_t i) const { return data[i]; }
  void fill(T value) {
    for (std::uint64_t i = 0; i < size; ++i) data[i] = value;
  }
};

inline bool all_sentinel(const Buffer<double>& b) {
  for (std::uint64_t i = 0; i < b.size; ++i)
    if (!is_sentinel(b[i])) return false;
  return true;
}

inline bool none_sentinel(const Buffer<double>& b) {
  for (std::uint64_t i = 0; i < b.size; ++i)
    if (is_sentinel(b[i])) return false;
  return true;
}

inline bool same_contents(const Buffer<double>& a, const Buffer<double>& b) {
  if (a.size != b.size) return false;
  for (std::uint64_t i = 0; i < a.size; ++i)
    if (!same_bits(a[i], b[i])) return false;
  return true;
}

// Any double but the sentinel.
inline double raw_double(FuzzedDataProvider& in) {
  std::uint64_t b = in.ConsumeIntegral<std::uint64_t>();
  if (b == kSentinelBits) b = 0x7FF8000000000000ull;
  double d;
  std::memcpy(&d, &b, sizeof d);
  return d;
}

// Distances and coordinates: mostly small values with many ties, often a
// special one (signed zeros, infinities, NaN, negatives, extremes), sometimes
// any bit pattern at all.
inline double pick_value(FuzzedDataProvider& in) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  switch (in.ConsumeIntegralInRange<int>(0, 15)) {
    case 0: return 0.0;
    case 1: return -0.0;
    case 2: return inf;
    case 3: return -inf;
    case 4: return std::numeric_limits<double>::quiet_NaN();
    case 5: return -static_cast<double>(in.ConsumeIntegralInRange<int>(1, 9));
    case 6: return std::numeric_limits<double>::denorm_min();
    case 7: return 1e-32;
    case 8: return std::numeric_limits<double>::max();
    case 9: return raw_double(in);
    case 10: return static_cast<double>(in.ConsumeIntegral<std::uint32_t>()) *
                    1e-6;
    default:
      return static_cast<double>(in.ConsumeIntegralInRange<int>(1, 64)) / 8.0;
  }
}

// Kernel sharpness: the boundaries of exp(beta) - 1 and the specials.
inline double pick_beta(FuzzedDataProvider& in) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  switch (in.ConsumeIntegralInRange<int>(0, 11)) {
    case 0: return 0.0;
    case 1: return -0.0;
    case 2: return inf;
    case 3: return -inf;
    case 4: return std::numeric_limits<double>::quiet_NaN();
    case 5: return std::log(2.0);
    case 6: return 709.0;     // exp close to its largest finite value
    case 7: return 710.0;     // exp overflows: infinite sharpness
    case 8: return -1e-300;
    case 9: return raw_double(in);
    default:
      return static_cast<double>(in.ConsumeIntegralInRange<int>(-40, 80)) / 8.0;
  }
}

// Every entry written and equal to the reference (NaN matching any NaN).
inline void require_same(const Buffer<double>& got,
                         const std::vector<double>& want, const char* what) {
  FUZZ_REQUIRE(none_sentinel(got), what);
  for (std::uint64_t e = 0; e < got.size; ++e)
    FUZZ_REQUIRE(same_result(got[e], want[e]), what);
}

}  // namespace fuzz

#endif  // PERTURBIX_FUZZ_SUPPORT_H
