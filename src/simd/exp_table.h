// The constants of the platform's scalar exp (the GNU C library's since
// version 2.28), which the lane routines of exp_lanes.h repeat step by step:
// exp(x) = 2^(k/128) * exp(r), x = k ln2/128 + r, |r| <= ln2/256, with
// 2^(j/128) = H[j] (1 + T[j]) for j = k mod 128 and a polynomial of degree
// five for exp(r). tools/exp_table.py computes the two tables exactly
// (integer square roots); the tests check them against 2^(j/128).
#ifndef PERTURBIX_SIMD_EXP_TABLE_H
#define PERTURBIX_SIMD_EXP_TABLE_H

#include <cstdint>

namespace perturbix {
namespace lanes {

// 128/ln2, and -ln2/128 in two parts (the first with its low bits clear).
constexpr double kExpInvLn2N = 0x1.71547652b82fep0 * 128;
constexpr double kExpNegLn2HiN = -0x1.62e42fefa0000p-8;
constexpr double kExpNegLn2LoN = -0x1.cf79abc9e3b3ap-47;
// Added to x * 128/ln2, leaves k in the low bits (round to nearest).
constexpr double kExpShift = 0x1.8p52;
// exp(r) - 1 ~ r + C2 r^2 + C3 r^3 + C4 r^4 + C5 r^5.
constexpr double kExpC2 = 0x1.ffffffffffdbdp-2;
constexpr double kExpC3 = 0x1.555555555543cp-3;
constexpr double kExpC4 = 0x1.55555cf172b91p-5;
constexpr double kExpC5 = 0x1.1111167a4d017p-7;

// T[j], as the bits of a double.
extern const std::uint64_t kExpTail[128];
// The bits of H[j] less j << 45, so that adding k << 45 to entry k mod 128
// gives the bits of 2^(floor(k/128)) H[k mod 128].
extern const std::uint64_t kExpScale[128];

}  // namespace lanes
}  // namespace perturbix

#endif  // PERTURBIX_SIMD_EXP_TABLE_H
