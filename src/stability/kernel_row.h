// One row of the stability kernel, shared by the fixed-K specialisations and
// the general routine so that both give the same bits for the same row.
#ifndef PERTURBIX_STABILITY_KERNEL_ROW_H
#define PERTURBIX_STABILITY_KERNEL_ROW_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#include "perturbix.h"
#include "stability/storage.h"

#if defined(__GNUC__)
#define PERTURBIX_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define PERTURBIX_ALWAYS_INLINE inline
#endif

namespace perturbix {
namespace detail {

// Elementwise steps two lanes at a time. Each lane is an ordinary IEEE
// operation rounded on its own, so the pairs give exactly the bits of the
// one-at-a-time loop; they only halve the number of divisions issued.
#if defined(__GNUC__)
typedef double lane2 __attribute__((vector_size(16)));
// Loads and stores are two 8-byte halves: the arrays are also written and
// read one element at a time, and a 16-byte load of two separate 8-byte
// stores would stall store-to-load forwarding.
PERTURBIX_ALWAYS_INLINE lane2 load2(const double* p) { return lane2{p[0], p[1]}; }
PERTURBIX_ALWAYS_INLINE void store2(double* p, lane2 x) {
  p[0] = x[0];
  p[1] = x[1];
}
#define PERTURBIX_LANES 1
#endif

// Calls body(j) for j = 0 .. N-1 in order, written out in full for a
// compile-time N (so -O2 code has no loop overhead and constant indices);
// a plain loop for a run-time count (N = 0).
template <typename Body, std::size_t... J>
PERTURBIX_ALWAYS_INLINE void each_index(Body& body, std::index_sequence<J...>) {
  (body(static_cast<std::uint64_t>(J)), ...);
}
template <std::uint64_t N, typename Body>
PERTURBIX_ALWAYS_INLINE void each(std::uint64_t count, Body&& body) {
  if constexpr (N != 0) {
    (void)count;
    each_index(body, std::make_index_sequence<N>{});
  } else {
    for (std::uint64_t j = 0; j < count; ++j) body(j);
  }
}

// Over [From, K): body2(k) handles k and k + 1, body1(k) a last single k.
// KC is the compile-time K (written out in full), or 0 (a loop to k_run).
template <std::uint64_t KC, std::uint64_t From, typename Body2, typename Body1>
PERTURBIX_ALWAYS_INLINE void in_pairs(std::uint64_t k_run, Body2&& body2,
                                      Body1&& body1) {
  if constexpr (KC != 0) {
    (void)k_run;
    constexpr std::uint64_t pairs = KC > From ? (KC - From) / 2 : 0;
    each<pairs>(pairs, [&](std::uint64_t h) { body2(From + 2 * h); });
    if constexpr (KC > From && (KC - From) % 2 == 1) body1(KC - 1);
  } else {
    std::uint64_t k = From;
    for (; k + 1 < k_run; k += 2) body2(k);
    if (k < k_run) body1(k);
  }
}

// Sharpness from beta: exp(beta) - 1 when positive, else 0 (NaN gives 0).
inline double sharpness(double beta) {
  const double lambda = std::exp(beta) - 1.0;
  return lambda > 0.0 ? lambda : 0.0;
}

// Working storage of one row. For a fixed K it lives in local arrays (one
// object per row, so the compiler can keep it in registers); the general
// routine points it into buffers allocated once per call.
//   pairs   the (value, column) records of the comparison sorts
//   v       clamped, then normalised, values in column order
//   a, c    the values in ascending order and the column of each
//   S, E, T running sums of reciprocals, weights, tail sums
//   P       a[k] * S[k-1], then the terms of T
template <std::uint64_t K>
struct FixedRow {
  IdxPair pairs[K];
  double v[K], a[K], S[K], E[K], T[K], P[K];
  std::uint64_t c[K];
};

struct SharedRow {
  IdxPair* pairs;
  double *v, *a, *S, *E, *T, *P;
  std::uint64_t* c;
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

// Ascending by value for long rows (never NaN here: such rows are done
// before they are sorted).
inline void long_row_sort(IdxPair* pairs, std::uint64_t count) {
  std::sort(pairs, pairs + count);
}

// Sorts through the records: insertion sort up to 16 values, else the
// standard unstable sort. Rows with ties (and, for K above 64, every row)
// come here; the counting sort handles the rest.
template <typename Row>
inline void pair_sort(Row& w, std::uint64_t K) {
  for (std::uint64_t j = 0; j < K; ++j) w.pairs[j] = IdxPair{w.v[j], j};
  if (K <= 16)
    insertion_sort(w.pairs, K);
  else
    long_row_sort(w.pairs, K);
  for (std::uint64_t k = 0; k < K; ++k) {
    w.a[k] = w.pairs[k].value;
    w.c[k] = w.pairs[k].index;
  }
}

// The insertion sort's result for K <= 16 values, without its unpredictable
// branches, when no two values are equal and none is NaN: each value's
// sorted position is the number of values below it, counted two at a time.
// Returns false, having written nothing, when two positions collide, which
// every tie and every NaN causes; the caller then sorts by insertion.
template <std::uint64_t K>
PERTURBIX_ALWAYS_INLINE bool rank_sort(FixedRow<K>& w) {
  constexpr std::uint64_t halves = (K + 1) / 2;
#if defined(__GNUC__)
  typedef double pair_d __attribute__((vector_size(16)));
  typedef long long pair_i __attribute__((vector_size(16)));
  pair_d lanes[halves];
  for (std::uint64_t h = 0; h < halves; ++h) {
    const double hi = 2 * h + 1 < K ? w.v[2 * h + 1]
                                    : __builtin_inf();  // never below a value
    lanes[h] = pair_d{w.v[2 * h], hi};
  }
  std::uint64_t rank[K];
  std::uint64_t seen = 0;
  each<K>(K, [&](std::uint64_t j) {
    const pair_d x = {w.v[j], w.v[j]};
    pair_i below = {0, 0};
    each<halves>(halves, [&](std::uint64_t h) { below -= (lanes[h] < x); });
    rank[j] = static_cast<std::uint64_t>(below[0] + below[1]);
    seen |= std::uint64_t{1} << rank[j];
  });
#else
  std::uint64_t rank[K];
  std::uint64_t seen = 0;
  for (std::uint64_t j = 0; j < K; ++j) {
    std::uint64_t below = 0;
    for (std::uint64_t i = 0; i < K; ++i) below += w.v[i] < w.v[j];
    rank[j] = below;
    seen |= std::uint64_t{1} << below;
  }
  (void)halves;
#endif
  if (seen != (std::uint64_t{1} << K) - 1) return false;
  each<K>(K, [&](std::uint64_t j) {
    w.a[rank[j]] = w.v[j];
    w.c[rank[j]] = j;
  });
  return true;
}

// The same counting sort for a K known only at run time, up to 64 values
// (the positions are tracked in one 64-bit word).
inline bool rank_sort(SharedRow& w, std::uint64_t K) {
  if (K > 64) return false;
  const double* v = w.v;
  std::uint64_t seen = 0;
  for (std::uint64_t j = 0; j < K; ++j) {
    const double x = v[j];
    std::uint64_t rank = 0;
#if PERTURBIX_LANES
    typedef long long pair_i __attribute__((vector_size(16)));
    const lane2 xx = {x, x};
    pair_i below = {0, 0};
    std::uint64_t i = 0;
    for (; i + 1 < K; i += 2) below -= (load2(v + i) < xx);
    rank = static_cast<std::uint64_t>(below[0] + below[1]);
    if (i < K) rank += v[i] < x;
#else
    for (std::uint64_t i = 0; i < K; ++i) rank += v[i] < x;
#endif
    w.pairs[j].index = rank;
    seen |= std::uint64_t{1} << rank;
  }
  const std::uint64_t all = K == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << K) - 1;
  if (seen != all) return false;
  for (std::uint64_t j = 0; j < K; ++j) {
    const std::uint64_t rank = w.pairs[j].index;
    w.a[rank] = v[j];
    w.c[rank] = j;
  }
  return true;
}

// A row runs in four steps: sort (up to the sorted values), exponents,
// the K - 1 calls of exp, and finish. The fixed routines sort a block of
// rows, then run the remaining steps two rows at a time, one row in each
// lane of a pair of doubles; the arithmetic of each row is the same either
// way, operation for operation.
//
// row_sort: KC is the compile-time K, or 0 when K is known only at run time
// (then `k_run` holds it). Returns false when the row is already written
// (zero rule, NaN); otherwise a and c hold the sorted values and columns.
template <std::uint64_t KC, typename Row>
PERTURBIX_ALWAYS_INLINE bool row_sort(double* out, const double* in,
                                      std::uint64_t k_run, Row& w) {
  const std::uint64_t K = KC ? KC : k_run;

  each<KC>(K, [&](std::uint64_t j) {
    double x = in[j];
    if (x < 0.0) x = 0.0;  // -0.0, +inf and NaN pass unchanged
    w.v[j] = x;
  });
  double m = w.v[0];
  each<KC>(K, [&](std::uint64_t j) {
    if (w.v[j] < m) m = w.v[j];
  });

  if (m == 0.0) {
    // Hard assignment: share 1 among the zero-distance columns.
    std::uint64_t zeros = 0;
    each<KC>(K, [&](std::uint64_t j) { zeros += (w.v[j] == 0.0); });
    const double share = 1.0 / static_cast<double>(zeros);
    each<KC>(K, [&](std::uint64_t j) { out[j] = w.v[j] == 0.0 ? share : 0.0; });
    return false;
  }

  const double d = m + 1e-32;
#if PERTURBIX_LANES
  in_pairs<KC, 0>(
      K, [&](std::uint64_t j) { store2(w.v + j, load2(w.v + j) / d); },
      [&](std::uint64_t j) { w.v[j] = w.v[j] / d; });
#else
  each<KC>(K, [&](std::uint64_t j) { w.v[j] = w.v[j] / d; });
#endif

  // A NaN here (from the input, or inf / inf in an all-infinite row) makes
  // every stability of the row NaN. Which NaN would depend on how the
  // compiler orders the operands of each addition, so the row gets the one
  // quiet NaN instead, the same from every routine. The counting sort puts
  // a NaN at position 0, as it does the smallest number, so it fails on
  // exactly the rows with ties or NaN, and only those pay for the check.
  bool sorted;
  if constexpr (KC != 0)
    sorted = rank_sort<KC>(w);
  else
    sorted = rank_sort(w, K);
  if (!sorted) {
    for (std::uint64_t j = 0; j < K; ++j) {
      if (w.v[j] != w.v[j]) {
        for (std::uint64_t c = 0; c < K; ++c)
          out[c] = std::numeric_limits<double>::quiet_NaN();
        return false;
      }
    }
    pair_sort(w, K);
  }
  return true;
}

// S, P and the exponents into E[1..K-1].
template <std::uint64_t KC, typename Row>
PERTURBIX_ALWAYS_INLINE void row_exponents(std::uint64_t k_run, double lambda,
                                           Row& w) {
  const std::uint64_t K = KC ? KC : k_run;
  // S[k] = 1/a[0] + ... + 1/a[k]: the reciprocals first, then the running sum.
#if PERTURBIX_LANES
  in_pairs<KC, 0>(
      K, [&](std::uint64_t k) { store2(w.S + k, 1.0 / load2(w.a + k)); },
      [&](std::uint64_t k) { w.S[k] = 1.0 / w.a[k]; });
#else
  each<KC>(K, [&](std::uint64_t k) { w.S[k] = 1.0 / w.a[k]; });
#endif
  each<KC>(K, [&](std::uint64_t k) {
    if (k > 0) w.S[k] = w.S[k] + w.S[k - 1];
  });

  w.E[0] = 1.0;
  w.P[0] = 0.0;
#if PERTURBIX_LANES
  in_pairs<KC, 1>(
      K,
      [&](std::uint64_t k) {
        store2(w.P + k, load2(w.a + k) * load2(w.S + k - 1));
      },
      [&](std::uint64_t k) { w.P[k] = w.a[k] * w.S[k - 1]; });
#else
  each<KC>(K, [&](std::uint64_t k) {
    if (k > 0) w.P[k] = w.a[k] * w.S[k - 1];
  });
#endif
  each<KC>(K, [&](std::uint64_t k) {
    if (k == 0) return;
    // In exact arithmetic k - a[k]*S[k-1] <= 0; rounding can make it a tiny
    // positive number when the row minimum is far below 1, so clip it (a
    // comparison, so that NaN passes through).
    double t = static_cast<double>(k) - w.P[k];
    if (t > 0.0) t = 0.0;
    w.E[k] = t * lambda;
  });
}

// E[k] = exp(E[k]) for k = 1 .. K-1; E[0] is the constant 1.
template <typename Row>
PERTURBIX_ALWAYS_INLINE void row_exps(std::uint64_t K, Row& w) {
  for (std::uint64_t k = 1; k < K; ++k) w.E[k] = std::exp(w.E[k]);
}

// The stabilities from the weights.
template <std::uint64_t KC, typename Row>
PERTURBIX_ALWAYS_INLINE void row_finish(double* out, std::uint64_t k_run,
                                        Row& w) {
  const std::uint64_t K = KC ? KC : k_run;

  // T[k-1] = E[k] / ((P[k] + 1) * S[k-1]) + T[k], from T[K-1] = 0: the
  // quotients first, then the running sum from the end.
#if PERTURBIX_LANES
  in_pairs<KC, 1>(
      K,
      [&](std::uint64_t k) {
        store2(w.P + k, load2(w.E + k) /
                            ((load2(w.P + k) + 1.0) * load2(w.S + k - 1)));
      },
      [&](std::uint64_t k) {
        w.P[k] = w.E[k] / ((w.P[k] + 1.0) * w.S[k - 1]);
      });
#else
  each<KC>(K, [&](std::uint64_t k) {
    if (k > 0) w.P[k] = w.E[k] / ((w.P[k] + 1.0) * w.S[k - 1]);
  });
#endif
  w.T[K - 1] = 0.0;
  each<KC>(K, [&](std::uint64_t i) {
    const std::uint64_t k = K - 1 - i;  // K-1 down to 1
    if (k > 0) w.T[k - 1] = w.P[k] + w.T[k];
  });

#if PERTURBIX_LANES
  in_pairs<KC, 0>(
      K,
      [&](std::uint64_t k) {
        const lane2 r =
            (load2(w.E + k) / load2(w.S + k) - load2(w.T + k)) / load2(w.a + k);
        out[w.c[k]] = r[0];
        out[w.c[k + 1]] = r[1];
      },
      [&](std::uint64_t k) {
        out[w.c[k]] = (w.E[k] / w.S[k] - w.T[k]) / w.a[k];
      });
#else
  each<KC>(K, [&](std::uint64_t k) {
    out[w.c[k]] = (w.E[k] / w.S[k] - w.T[k]) / w.a[k];
  });
#endif
}

// A sorted row, from its sorted values to its stabilities.
template <std::uint64_t KC, typename Row>
PERTURBIX_ALWAYS_INLINE void row_rest(double* out, std::uint64_t k_run,
                                      double lambda, Row& w) {
  const std::uint64_t K = KC ? KC : k_run;
  row_exponents<KC>(K, lambda, w);
  row_exps(K, w);
  row_finish<KC>(out, K, w);
}

// One row, start to end.
template <std::uint64_t KC, typename Row>
PERTURBIX_ALWAYS_INLINE void stability_row(double* out, const double* in,
                                           std::uint64_t k_run, double lambda,
                                           Row& w) {
  const std::uint64_t K = KC ? KC : k_run;
  if (row_sort<KC>(out, in, K, w)) row_rest<KC>(out, K, lambda, w);
}

#if PERTURBIX_LANES
// row_rest for two sorted rows at once, one in each lane: every step is the
// scalar step applied to each lane, so each row gets exactly its own bits.
template <std::uint64_t K>
PERTURBIX_ALWAYS_INLINE void pair_rest(double* out0, double* out1,
                                       double lambda, FixedRow<K>& w0,
                                       FixedRow<K>& w1) {
  typedef long long lane2_mask __attribute__((vector_size(16)));
  lane2 A[K], S[K], P[K], E[K], T[K];
  each<K>(K, [&](std::uint64_t k) { A[k] = lane2{w0.a[k], w1.a[k]}; });
  each<K>(K, [&](std::uint64_t k) { S[k] = 1.0 / A[k]; });
  each<K>(K, [&](std::uint64_t k) {
    if (k > 0) S[k] = S[k] + S[k - 1];
  });
  E[0] = lane2{1.0, 1.0};
  each<K>(K, [&](std::uint64_t k) {
    if (k == 0) return;
    P[k] = A[k] * S[k - 1];
    lane2 t = static_cast<double>(k) - P[k];
    // t > 0 becomes +0.0 (all bits clear); NaN fails the test and stays.
    const lane2_mask positive = t > 0.0;
    t = reinterpret_cast<lane2>(reinterpret_cast<lane2_mask>(t) & ~positive);
    E[k] = t * lambda;
  });
  for (std::uint64_t k = 1; k < K; ++k)
    E[k] = lane2{std::exp(E[k][0]), std::exp(E[k][1])};
  each<K>(K, [&](std::uint64_t k) {
    if (k > 0) P[k] = E[k] / ((P[k] + 1.0) * S[k - 1]);
  });
  T[K - 1] = lane2{0.0, 0.0};
  each<K>(K, [&](std::uint64_t i) {
    const std::uint64_t k = K - 1 - i;  // K-1 down to 1
    if (k > 0) T[k - 1] = P[k] + T[k];
  });
  each<K>(K, [&](std::uint64_t k) {
    const lane2 r = (E[k] / S[k] - T[k]) / A[k];
    out0[w0.c[k]] = r[0];
    out1[w1.c[k]] = r[1];
  });
}
#endif

}  // namespace detail
}  // namespace perturbix

#endif  // PERTURBIX_STABILITY_KERNEL_ROW_H
