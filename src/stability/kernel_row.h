// One row of the stability kernel, shared by the fixed-K specialisations and
// the general routine so that both give the same bits for the same row.
#ifndef PERTURBIX_STABILITY_KERNEL_ROW_H
#define PERTURBIX_STABILITY_KERNEL_ROW_H

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "perturbix.h"
#include "stability/storage.h"

namespace perturbix {
namespace detail {

// Sharpness from beta: exp(beta) - 1 when positive, else 0 (NaN gives 0).
inline double sharpness(double beta) {
  const double lambda = std::exp(beta) - 1.0;
  return lambda > 0.0 ? lambda : 0.0;
}

// Scratch for one row: K pairs and S, E, T, P (P[k] = a[k] * S[k-1]).
struct RowScratch {
  IdxPair* pairs;
  double* sums;     // S
  double* weights;  // E
  double* tails;    // T
  double* products; // P
};

// Insertion sort: an element moves left only past strictly greater values,
// so equal values keep ascending column order.
inline void insertion_sort(IdxPair* pairs, std::uint64_t count) {
  for (std::uint64_t i = 1; i < count; ++i) {
    const IdxPair x = pairs[i];
    std::uint64_t j = i;
    while (j > 0 && pairs[j - 1].value > x.value) {
      pairs[j] = pairs[j - 1];
      --j;
    }
    pairs[j] = x;
  }
}

// Ascending by value for long rows. NaN is ordered after every number so the
// comparison stays a strict weak order; such a row comes out NaN throughout
// whatever the order.
inline void long_row_sort(IdxPair* pairs, std::uint64_t count) {
  std::sort(pairs, pairs + count, [](const IdxPair& a, const IdxPair& b) {
    return a.value < b.value || (b.value != b.value && a.value == a.value);
  });
}

// Stabilities of one row of K distances. KC is the compile-time K (0 when K
// is only known at run time, then `k_run` holds it).
template <std::uint64_t KC>
inline void stability_row(double* out, const double* in, std::uint64_t k_run,
                          double lambda, const RowScratch& w) {
  const std::uint64_t K = KC ? KC : k_run;
  IdxPair* p = w.pairs;

  for (std::uint64_t j = 0; j < K; ++j) {
    double x = in[j];
    if (x < 0.0) x = 0.0;
    p[j].value = x;
    p[j].index = j;
  }
  double m = p[0].value;
  for (std::uint64_t j = 1; j < K; ++j)
    if (p[j].value < m) m = p[j].value;

  if (m == 0.0) {
    // Hard assignment: share 1 among the zero-distance columns.
    std::uint64_t zeros = 0;
    for (std::uint64_t j = 0; j < K; ++j) zeros += (p[j].value == 0.0);
    const double share = 1.0 / static_cast<double>(zeros);
    for (std::uint64_t j = 0; j < K; ++j)
      out[j] = p[j].value == 0.0 ? share : 0.0;
    return;
  }

  const double d = m + 1e-32;
  for (std::uint64_t j = 0; j < K; ++j) p[j].value = p[j].value / d;

  if (K <= 16)
    insertion_sort(p, K);
  else
    long_row_sort(p, K);

  double* S = w.sums;
  double* E = w.weights;
  double* T = w.tails;
  double* P = w.products;

  // S[k] = 1/a[0] + ... + 1/a[k]; the reciprocals first, then the running sum.
  for (std::uint64_t k = 0; k < K; ++k) S[k] = 1.0 / p[k].value;
  for (std::uint64_t k = 1; k < K; ++k) S[k] = S[k] + S[k - 1];

  E[0] = 1.0;
  for (std::uint64_t k = 1; k < K; ++k) P[k] = p[k].value * S[k - 1];
  for (std::uint64_t k = 1; k < K; ++k) {
    // In exact arithmetic k - a[k]*S[k-1] <= 0; rounding can make it a tiny
    // positive number when the row minimum is far below 1, so clip it (a
    // comparison, so that NaN passes through).
    double t = static_cast<double>(k) - P[k];
    if (t > 0.0) t = 0.0;
    E[k] = std::exp(t * lambda);
  }

  T[K - 1] = 0.0;
  for (std::uint64_t k = K - 1; k >= 1; --k)
    T[k - 1] = E[k] / ((P[k] + 1.0) * S[k - 1]) + T[k];

  for (std::uint64_t k = 0; k < K; ++k)
    out[p[k].index] = (E[k] / S[k] - T[k]) / p[k].value;
}

}  // namespace detail
}  // namespace perturbix

#endif  // PERTURBIX_STABILITY_KERNEL_ROW_H
