// The scalar route, and which lane routes this process may take: the
// processor's features, then a probe of the lane routine against the
// scalar exp, both once per process.
#include "simd/exp_lanes.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace perturbix {
namespace lanes {

void exp_scalar(double* out, const double* in, std::uint64_t n) {
  for (std::uint64_t i = 0; i < n; ++i) out[i] = std::exp(in[i]);
}

#if PERTURBIX_EXP_LANES

namespace {

// Inputs on which a variant of the algorithm gives other bits: the variant
// without fused multiply-adds (first eight: the ordinary steps; next
// eight: from -1024 to -512), and one that fuses the steps from -1024 to
// -512 as well (last five).
constexpr double kTelling[] = {
    -0x1.1812b374b71ecp+8, -0x1.acef5534b9548p+6, -0x1.e0629947dc65p+6,
    -0x1.6421081d55318p+7, -0x1.dfff09c9c5304p+8, -0x1.13ec8d29863f8p+6,
    -0x1.1161462003edp+8,  -0x1.958a56240aa3ap+7, -0x1.22e5c46eb1e28p+9,
    -0x1.2868c0acf814fp+9, -0x1.002e8be1fd601p+9, -0x1.577a5037ac791p+9,
    -0x1.2378f93b9effap+9, -0x1.0b049ad468544p+9, -0x1.3dcba0934132cp+9,
    -0x1.290cd9ea9c7ap+9,  -0x1.6193ae1adf538p+9, -0x1.61798910be469p+9,
    -0x1.62aa4420eca85p+9, -0x1.623fc0f7dd0ebp+9, -0x1.3f589419c1beap+9};

constexpr std::uint64_t kSpread = 2048;

// The telling inputs, the edges of each special case and a spread from
// -750 to 750 (denser below 0, where the kernel's arguments lie).
std::uint64_t probe_inputs(double* x) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  const double edges[] = {0.0,       -0.0,       0x1p-55,   -0x1p-55,
                          0x1p-54,   -0x1p-54,   -0x1p-53,  -512.0,
                          -0x1.fffffffffffffp+8, -708.3964185322641,
                          -745.1332191019411,    -745.1332191019412,
                          -745.2,    -1024.0,    -1e300,    -inf,
                          1.0,       709.782712893384, 709.79, 1024.0,
                          inf,       std::numeric_limits<double>::quiet_NaN()};
  std::uint64_t n = 0;
  for (double v : kTelling) x[n++] = v;
  for (double v : edges) x[n++] = v;
  std::uint64_t s = 0x9e3779b97f4a7c15ULL;
  for (std::uint64_t i = 0; i < kSpread; ++i) {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    const double u = static_cast<double>(s >> 11) * 0x1p-53;  // [0, 1)
    x[n++] = i % 8 == 7 ? 750.0 * (2.0 * u - 1.0) : -750.0 * u;
  }
  return n;
}

bool same_as_scalar(ExpArray f) {
  constexpr std::uint64_t kMost =
      sizeof kTelling / sizeof kTelling[0] + 32 + kSpread;
  double x[kMost], y[kMost];
  const std::uint64_t n = probe_inputs(x);
  f(y, x, n);
  for (std::uint64_t i = 0; i < n; ++i) {
    const double e = std::exp(x[i]);
    if (std::memcmp(&e, &y[i], sizeof e) != 0) return false;
  }
  return true;
}

bool avx2_ok() {
  static const bool ok = __builtin_cpu_supports("avx2") &&
                         __builtin_cpu_supports("fma") &&
                         same_as_scalar(exp_avx2);
  return ok;
}

bool avx512_ok() {
  static const bool ok = __builtin_cpu_supports("avx512f") && avx2_ok() &&
                         same_as_scalar(exp_avx512);
  return ok;
}

}  // namespace

bool exp_route_available(ExpRoute route) {
  switch (route) {
    case ExpRoute::avx2:
      return avx2_ok();
    case ExpRoute::avx512:
      return avx512_ok();
    default:
      return true;
  }
}

ExpArray exp_array(ExpRoute route) {
  switch (route) {
    case ExpRoute::avx2:
      return exp_avx2;
    case ExpRoute::avx512:
      return exp_avx512;
    default:
      return exp_scalar;
  }
}

#else  // no lane routes

bool exp_route_available(ExpRoute route) { return route == ExpRoute::scalar; }

ExpArray exp_array(ExpRoute) { return exp_scalar; }

#endif

ExpRoute fastest_exp_route() {
  if (exp_route_available(ExpRoute::avx512)) return ExpRoute::avx512;
  if (exp_route_available(ExpRoute::avx2)) return ExpRoute::avx2;
  return ExpRoute::scalar;
}

}  // namespace lanes
}  // namespace perturbix
