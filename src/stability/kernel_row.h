// The rows of the stability kernel, written once for every route that runs
// them: a K fixed when the routine is compiled (KC = K) or known only at run
// time (KC = 0, the count then in `k_run`), and a value type V that is a
// double (one row), a lane pair (two rows, one in each lane) or, in the
// routines built for AVX2, a lane quad (four rows). Every route
// gives a row the same operations in the same order, hence the same bits.
// A file that includes this header includes simd/quad_values.h first.
#ifndef PERTURBIX_STABILITY_KERNEL_ROW_H
#define PERTURBIX_STABILITY_KERNEL_ROW_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>

#include "simd/exp_lanes.h"
#include "simd/lane_pair.h"
#include "simd/lane_quad.h"
#include "perturbix.h"

#define PERTURBIX_ALWAYS_INLINE inline __attribute__((always_inline))
// Before each loop over the columns of a row: a fixed K (up to 32) is
// written out in full, with constant indices and no loop overhead at -O2.
#define PERTURBIX_UNROLL _Pragma("GCC unroll 32")

namespace perturbix {
namespace detail {

using lanes::Mask;
using lanes::Mask4;
using lanes::Pair;
using lanes::Quad;

// Rows are taken in blocks: every row of a block is sorted first, then the
// rest of the steps run two sorted rows at a time.
constexpr std::uint64_t kBlock = 8;
// The counting sort tracks the sorted positions in one 64-bit word.
constexpr std::uint64_t kRankMax = 64;

// Sharpness from beta: exp(beta) - 1 when positive, else 0 (NaN gives 0).
inline double sharpness(double beta) {
  const double lambda = std::exp(beta) - 1.0;
  return lambda > 0.0 ? lambda : 0.0;
}

// ---- the value type: one row (double) or two rows (Pair) -------------------

template <typename V>
V splat(double x);
template <>
PERTURBIX_ALWAYS_INLINE double splat<double>(double x) {
  return x;
}
template <>
PERTURBIX_ALWAYS_INLINE Pair splat<Pair>(double x) {
  return Pair{x, x};
}
template <>
PERTURBIX_ALWAYS_INLINE Quad splat<Quad>(double x) {
  return Quad{x, x, x, x};
}

// Consecutive values, each loaded on its own.
template <typename V>
V gather(const double* p);
template <>
PERTURBIX_ALWAYS_INLINE Pair gather<Pair>(const double* p) {
  return Pair{p[0], p[1]};
}
template <>
PERTURBIX_ALWAYS_INLINE Quad gather<Quad>(const double* p) {
  return Quad{p[0], p[1], p[2], p[3]};
}

// t, or +0.0 where t > 0 (a comparison, so NaN passes through).
PERTURBIX_ALWAYS_INLINE double clip_positive(double t) {
  return t > 0.0 ? 0.0 : t;
}
PERTURBIX_ALWAYS_INLINE Pair clip_positive(Pair t) {
  const Mask positive = t > 0.0;  // +0.0 has all bits clear
  return reinterpret_cast<Pair>(reinterpret_cast<Mask>(t) & ~positive);
}

PERTURBIX_ALWAYS_INLINE Quad clip_positive(const Quad& t) {
  const Mask4 positive = t > 0.0;
  return reinterpret_cast<Quad>(reinterpret_cast<Mask4>(t) & ~positive);
}

PERTURBIX_ALWAYS_INLINE double exp_each(double x) { return std::exp(x); }

// exp of each lane through `exps` (one of simd/exp_lanes.h's routes).
PERTURBIX_ALWAYS_INLINE Pair exp_by(lanes::ExpArray exps, Pair x) {
  double v[2] = {x[0], x[1]};
  exps(v, v, 2);
  return Pair{v[0], v[1]};
}
PERTURBIX_ALWAYS_INLINE Quad exp_by(lanes::ExpArray exps, const Quad& x) {
  double v[4] = {x[0], x[1], x[2], x[3]};
  exps(v, v, 4);
  return Quad{v[0], v[1], v[2], v[3]};
}

// Lane by lane, `yes` where `m` is set, else `no`.
PERTURBIX_ALWAYS_INLINE Pair choose(Mask m, Pair yes, Pair no) {
  return reinterpret_cast<Pair>((reinterpret_cast<Mask>(yes) & m) |
                                (reinterpret_cast<Mask>(no) & ~m));
}
PERTURBIX_ALWAYS_INLINE Quad choose(const Mask4& m, const Quad& yes,
                                    const Quad& no) {
  return reinterpret_cast<Quad>((reinterpret_cast<Mask4>(yes) & m) |
                                (reinterpret_cast<Mask4>(no) & ~m));
}

// s, or 1.0 where s > 1 (a comparison, so NaN passes through). A stability
// is a share of 1; when the row minimum is below about 1e-16, it no longer
// absorbs the 1e-32 of the normaliser, the sorted values start just below 1,
// and the nearest column's quotient can round to 1 + 2^-52. Only those
// results change.
PERTURBIX_ALWAYS_INLINE double at_most_one(double s) {
  return s > 1.0 ? 1.0 : s;
}
PERTURBIX_ALWAYS_INLINE Pair at_most_one(Pair s) {
  return choose(s > 1.0, splat<Pair>(1.0), s);
}
PERTURBIX_ALWAYS_INLINE Quad at_most_one(const Quad& s) {
  return choose(s > 1.0, splat<Quad>(1.0), s);
}

// ---- storage ---------------------------------------------------------------

// N values of T: inside the object for a size fixed when compiled (N > 0),
// allocated once for a size known at run time (N = 0).
template <typename T, std::uint64_t N>
struct Buffer {
  explicit Buffer(std::uint64_t) {}
  T* get() { return data; }
  T data[N];
};
template <typename T>
struct Buffer<T, 0> {
  explicit Buffer(std::uint64_t n) : data(new T[n]) {}
  T* get() { return data.get(); }
  std::unique_ptr<T[]> data;
};

// A tag naming the value type of the rows worked on (chooses the arrays).
template <typename V>
struct RowsOf {};

// The working storage of a block of rows, reused for every block of a call.
//   v      per row, K + 3 slots: the clamped, then normalised, values in
//          column order; the last slots pad the counting sort's groups
//   a, c   per row: the values in ascending order and the column of each
//   pairs  the (value, column) records of the comparison sorts, one row
//   work   the arrays of the remaining steps (A, S, P, E, T), K pairs each
//   wide   the same for four rows, K quads each (the wide routines)
//   one    the same for a single row, K doubles each
// and `exps`, the route of the exp calls of rows in lanes.
template <std::uint64_t KC>
struct RowBlock {
  RowBlock(std::uint64_t k_run, lanes::ExpArray exp_route)
      : exps(exp_route),
        K(KC ? KC : k_run),
        v_(kBlock * (K + 3)),
        a_(kBlock * K),
        c_(kBlock * K),
        pairs_(K),
        work_(5 * K),
        wide_(5 * K),
        one_(5 * K) {}

  std::uint64_t width() const { return KC ? KC : K; }
  double* v(std::uint64_t r) { return v_.get() + r * (width() + 3); }
  double* a(std::uint64_t r) { return a_.get() + r * width(); }
  std::uint64_t* c(std::uint64_t r) { return c_.get() + r * width(); }
  IdxPair* pairs() { return pairs_.get(); }
  Pair* work(RowsOf<Pair>) { return work_.get(); }
  Quad* work(RowsOf<Quad>) { return wide_.get(); }
  double* work(RowsOf<double>) { return one_.get(); }

  const lanes::ExpArray exps;

 private:
  static constexpr std::uint64_t fixed(std::uint64_t size) {
    return KC ? size : 0;
  }
  const std::uint64_t K;
  Buffer<double, fixed(kBlock * (KC + 3))> v_;
  Buffer<double, fixed(kBlock * KC)> a_;
  Buffer<std::uint64_t, fixed(kBlock * KC)> c_;
  Buffer<IdxPair, fixed(KC)> pairs_;
  // (a fixed K keeps these arrays in row_rest's own frame)
  Buffer<Pair, KC ? 1 : 0> work_;
  Buffer<Quad, KC ? 1 : 0> wide_;
  Buffer<double, KC ? 1 : 0> one_;
};

// ---- sorting a row ---------------------------------------------------------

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

// Sorts through the records: insertion sort up to 16 values, else the
// standard unstable sort (never NaN here: such rows are done before they
// are sorted). Rows with ties (and, for K above 64, every row) come here;
// the counting sort handles the rest.
inline void pair_sort(const double* v, double* a, std::uint64_t* c,
                      IdxPair* pairs, std::uint64_t K) {
  for (std::uint64_t j = 0; j < K; ++j) pairs[j] = IdxPair{v[j], j};
  if (K <= 16)
    insertion_sort(pairs, K);
  else
    std::sort(pairs, pairs + K);
  for (std::uint64_t k = 0; k < K; ++k) {
    a[k] = pairs[k].value;
    c[k] = pairs[k].index;
  }
}

// The insertion sort's result, without its unpredictable branches, when no
// two values are equal and none is NaN: each value's sorted position is the
// number of values below it. The positions of a group of two values (four
// in the wide routines) are counted side by side, in the lanes, against
// each value in turn; v holds K + 3 slots, and the lanes past K are padded
// with +inf and ignored. Returns false, having written nothing, when two
// values are equal or one is NaN, or when K is above 64. The positions
// tell: their sum counts the pairs (i, j) with v[i] < v[j], which is
// K (K - 1) / 2 exactly when every two values are ordered one way.
//
// `group` holds the values in groups of L (K <= 64), `v` the same values
// one by one.
template <std::uint64_t KC, bool kWide, typename V>
PERTURBIX_ALWAYS_INLINE bool rank_groups(const V* group, const double* v,
                                         double* a, std::uint64_t* c,
                                         std::uint64_t k_run) {
  typedef typename std::conditional<kWide, Mask4, Mask>::type M;
  constexpr std::uint64_t L = kWide ? 4 : 2;
  constexpr std::uint64_t G = KC ? (KC + L - 1) / L : kRankMax / L;
  const std::uint64_t K = KC ? KC : k_run;
  const std::uint64_t groups = (K + L - 1) / L;
  M below[G];
  PERTURBIX_UNROLL
  for (std::uint64_t h = 0; h < groups; ++h) below[h] = M{} * 0;
  const auto against = [&](std::uint64_t i) __attribute__((always_inline)) {
    const double x = v[i];
    PERTURBIX_UNROLL
    for (std::uint64_t h = 0; h < groups; ++h) below[h] -= x < group[h];
  };
  // Written out in full up to 16 values; beyond, the K^2/L comparisons in
  // full would outgrow the instruction cache, and four groups at a time
  // meet every value in a loop, their counts kept in registers.
  if constexpr (KC != 0 && KC <= 16) {
    PERTURBIX_UNROLL
    for (std::uint64_t i = 0; i < K; ++i) against(i);
  } else {
    std::uint64_t h = 0;
    for (; h + 4 <= groups; h += 4) {  // four groups per value read
      const V g0 = group[h], g1 = group[h + 1], g2 = group[h + 2],
              g3 = group[h + 3];
      M n0 = M{} * 0, n1 = n0, n2 = n0, n3 = n0;
      for (std::uint64_t i = 0; i < K; ++i) {
        const double x = v[i];
        n0 -= x < g0;
        n1 -= x < g1;
        n2 -= x < g2;
        n3 -= x < g3;
      }
      below[h] = n0;
      below[h + 1] = n1;
      below[h + 2] = n2;
      below[h + 3] = n3;
    }
    for (; h < groups; ++h) {
      const V g = group[h];
      M count = M{} * 0;
      for (std::uint64_t i = 0; i < K; ++i) count -= v[i] < g;
      below[h] = count;
    }
  }
  long long rank[G * L];
  std::memcpy(rank, below, groups * sizeof(M));
  std::uint64_t sum = 0;
  PERTURBIX_UNROLL
  for (std::uint64_t j = 0; j < K; ++j) sum += static_cast<std::uint64_t>(rank[j]);
  if (sum != K * (K - 1) / 2) return false;
  PERTURBIX_UNROLL
  for (std::uint64_t j = 0; j < K; ++j) {
    a[rank[j]] = v[j];
    c[rank[j]] = j;
  }
  return true;
}

// The same from the values alone (v holds K + 3 slots; those past K are
// padded here).
template <std::uint64_t KC, bool kWide>
PERTURBIX_ALWAYS_INLINE bool rank_sort(double* v, double* a, std::uint64_t* c,
                                       std::uint64_t k_run) {
  typedef typename std::conditional<kWide, Quad, Pair>::type V;
  constexpr std::uint64_t L = kWide ? 4 : 2;
  constexpr std::uint64_t G = KC ? (KC + L - 1) / L : kRankMax / L;
  const std::uint64_t K = KC ? KC : k_run;
  if (K > kRankMax) return false;
  const std::uint64_t groups = (K + L - 1) / L;
  for (std::uint64_t j = K; j < groups * L; ++j)
    v[j] = std::numeric_limits<double>::infinity();
  // The groups are gathered value by value: a whole-group load of values
  // just stored one by one would stall store-to-load forwarding.
  V group[G];
  PERTURBIX_UNROLL
  for (std::uint64_t h = 0; h < groups; ++h) group[h] = gather<V>(v + L * h);
  return rank_groups<KC, kWide>(group, v, a, c, K);
}

// rank_sort in the wide routines from the clamped values, each divided by
// d here, four at a time, straight into the groups (and back into v); the
// lanes past K hold +inf / d. K <= 64.
template <std::uint64_t KC>
PERTURBIX_ALWAYS_INLINE bool divided_rank_sort(double* v, double d, double* a,
                                               std::uint64_t* c,
                                               std::uint64_t k_run) {
  constexpr std::uint64_t G = KC ? (KC + 3) / 4 : kRankMax / 4;
  const std::uint64_t K = KC ? KC : k_run;
  const std::uint64_t groups = (K + 3) / 4;
  for (std::uint64_t j = K; j < groups * 4; ++j)
    v[j] = std::numeric_limits<double>::infinity();
  Quad group[G];
  PERTURBIX_UNROLL
  for (std::uint64_t h = 0; h < groups; ++h) {
    group[h] = gather<Quad>(v + 4 * h) / d;
    std::memcpy(v + 4 * h, &group[h], sizeof(Quad));
  }
  return rank_groups<KC, true>(group, v, a, c, K);
}

// A row the counting sort did not order: ties, or NaN. A NaN (from the
// input, or inf / inf in an all-infinite row) makes every stability of the
// row NaN. Which NaN would depend on how the compiler orders the operands
// of each addition, so the row gets the one quiet NaN instead, the same
// from every routine. The counting sort fails on exactly the rows with ties
// or NaN, so only those pay for the check.
inline bool unranked_row(double* out, const double* v, double* a,
                         std::uint64_t* c, IdxPair* pairs, std::uint64_t K) {
  for (std::uint64_t i = 0; i < K; ++i) {
    if (v[i] != v[i]) {
      for (std::uint64_t k = 0; k < K; ++k)
        out[k] = std::numeric_limits<double>::quiet_NaN();
      return false;
    }
  }
  pair_sort(v, a, c, pairs, K);
  return true;
}

// The zero rule: 1 shared among the zero-distance columns of a row whose
// clamped values are v.
PERTURBIX_ALWAYS_INLINE void zero_row(double* out, const double* v,
                                      std::uint64_t K) {
  std::uint64_t zeros = 0;
  for (std::uint64_t j = 0; j < K; ++j) zeros += v[j] == 0.0;
  const double share = 1.0 / static_cast<double>(zeros);
  for (std::uint64_t j = 0; j < K; ++j) out[j] = v[j] == 0.0 ? share : 0.0;
}

// The first step of a row, up to its sorted values: clamp, the zero rule,
// normalise, sort. Returns false when the row is already written (zero
// rule, NaN); otherwise a and c hold the sorted values and their columns.
template <std::uint64_t KC, bool kWide>
PERTURBIX_ALWAYS_INLINE bool row_sort(double* out, const double* in,
                                      std::uint64_t k_run, double* v,
                                      double* a, std::uint64_t* c,
                                      IdxPair* pairs) {
  const std::uint64_t K = KC ? KC : k_run;
  PERTURBIX_UNROLL
  for (std::uint64_t j = 0; j < K; ++j) {
    double x = in[j];
    if (x < 0.0) x = 0.0;  // -0.0, +inf and NaN pass unchanged
    v[j] = x;
  }
  double m = v[0];
  PERTURBIX_UNROLL
  for (std::uint64_t j = 1; j < K; ++j) m = v[j] < m ? v[j] : m;  // minsd

  if (m == 0.0) {  // hard assignment
    zero_row(out, v, K);
    return false;
  }

  // Normalised by the minimum, two values at a time (in the wide routines,
  // four: the counting sort's groups).
  const double d = m + 1e-32;
  if constexpr (kWide) {
    if (K <= kRankMax) {
      if (divided_rank_sort<KC>(v, d, a, c, K)) return true;
      return unranked_row(out, v, a, c, pairs, K);
    }
  }
  std::uint64_t j = 0;
  PERTURBIX_UNROLL
  for (; j + 1 < K; j += 2)
    lanes::store_halves(v + j, lanes::load_halves(v + j) / d);
  if (j < K) v[j] = v[j] / d;

  if (rank_sort<KC, kWide>(v, a, c, K)) return true;
  return unranked_row(out, v, a, c, pairs, K);
}

// ---- the rest of a row: from its sorted values to its stabilities ----------

// `sorted(k)` gives the k-th sorted value (of each lane), `store(k, s)`
// writes the stability of that value's column; `work` holds 5 K values
// when K is known only at run time; `exps` takes the exp calls of rows in
// lanes, all K - 1 of every lane in one call.
//   A  the sorted values
//   S  S[k] = 1/A[0] + ... + 1/A[k], running sums of reciprocals
//   P  the terms of the tail sums, E_k / ((A[k] * S[k-1] + 1) * S[k-1])
//   E  each weight E_k = exp(clip(k - A[k] * S[k-1]) * lambda) divided by
//      S[k] (the weight E_0 is 1)
//   T  the tail sums, T[k-1] = P[k] + T[k] from T[K-1] = 0
// and the stability of column k is (E[k] - T[k]) / A[k], at most 1.
// For one row, everything up to E runs in one pass over k, so that the
// divisions of each step overlap the calls of exp around it; for rows in
// lanes, the exponents of all steps come first, then their exp calls in
// one plain loop, then the divisions (faster there, the same operations).
// In exact arithmetic
// k - A[k]*S[k-1] <= 0; rounding can make it a tiny positive number when
// the row minimum is far below 1, so it is clipped.
template <std::uint64_t KC, typename V, typename Sorted, typename Store>
PERTURBIX_ALWAYS_INLINE void row_rest(std::uint64_t k_run, double lambda,
                                      V* work, lanes::ExpArray exps,
                                      Sorted&& sorted, Store&& store) {
  const std::uint64_t K = KC ? KC : k_run;
  V local[KC ? 5 * KC : 1];
  V* const w = KC ? local : work;
  V *const A = w, *const S = w + K, *const P = w + 2 * K, *const E = w + 3 * K,
           *const T = w + 4 * K;

  A[0] = sorted(0);
  S[0] = 1.0 / A[0];
  E[0] = 1.0 / S[0];
  if constexpr (!std::is_same<V, double>::value) {
    for (std::uint64_t k = 1; k < K; ++k) {
      A[k] = sorted(k);
      const V p = A[k] * S[k - 1];
      S[k] = 1.0 / A[k] + S[k - 1];
      E[k] = clip_positive(static_cast<double>(k) - p) * lambda;
      P[k] = (p + 1.0) * S[k - 1];
    }
    double* x = reinterpret_cast<double*>(E + 1);
    exps(x, x, sizeof(V) / 8 * (K - 1));
    PERTURBIX_UNROLL
    for (std::uint64_t k = 1; k < K; ++k) {
      const V e = E[k];
      P[k] = e / P[k];
      E[k] = e / S[k];
    }
  } else {
    (void)exps;
    for (std::uint64_t k = 1; k < K; ++k) {
      A[k] = sorted(k);
      const V p = A[k] * S[k - 1];
      S[k] = 1.0 / A[k] + S[k - 1];
      const V e = exp_each(clip_positive(static_cast<double>(k) - p) * lambda);
      P[k] = e / ((p + 1.0) * S[k - 1]);
      E[k] = e / S[k];
    }
  }

  T[K - 1] = splat<V>(0.0);
  PERTURBIX_UNROLL
  for (std::uint64_t i = 1; i < K; ++i) T[K - 1 - i] = P[K - i] + T[K - i];

  // Only the first column can reach 1: the row's stabilities sum to 1 and
  // the nearest column's is the largest, so every other is at most 1/2.
  store(0, at_most_one((E[0] - T[0]) / A[0]));
  PERTURBIX_UNROLL
  for (std::uint64_t k = 1; k < K; ++k) store(k, (E[k] - T[k]) / A[k]);
}

// The rest for one sorted row of the block.
template <std::uint64_t KC>
PERTURBIX_ALWAYS_INLINE void one_rest(double* out, std::uint64_t r,
                                      double lambda, RowBlock<KC>& b) {
  const double* a = b.a(r);
  const std::uint64_t* c = b.c(r);
  row_rest<KC>(
      b.width(), lambda, b.work(RowsOf<double>{}), b.exps,
      [&](std::uint64_t k) __attribute__((always_inline)) { return a[k]; },
      [&](std::uint64_t k, double s)
          __attribute__((always_inline)) { out[c[k]] = s; });
}

// The rest for two sorted rows of the block, one in each lane.
template <std::uint64_t KC>
PERTURBIX_ALWAYS_INLINE void two_rests(double* out0, double* out1,
                                       std::uint64_t r0, std::uint64_t r1,
                                       double lambda, RowBlock<KC>& b) {
  const double *a0 = b.a(r0), *a1 = b.a(r1);
  const std::uint64_t *c0 = b.c(r0), *c1 = b.c(r1);
  row_rest<KC>(
      b.width(), lambda, b.work(RowsOf<Pair>{}), b.exps,
      [&](std::uint64_t k)
          __attribute__((always_inline)) { return Pair{a0[k], a1[k]}; },
      [&](std::uint64_t k, Pair s) __attribute__((always_inline)) {
        out0[c0[k]] = s[0];
        out1[c1[k]] = s[1];
      });
}

// The rest for four sorted rows of the block (the wide routines).
template <std::uint64_t KC>
PERTURBIX_ALWAYS_INLINE void four_rests(double* o, const std::uint64_t* r,
                                        double lambda, RowBlock<KC>& b) {
  const std::uint64_t K = b.width();
  const double *a0 = b.a(r[0]), *a1 = b.a(r[1]), *a2 = b.a(r[2]),
               *a3 = b.a(r[3]);
  const std::uint64_t *c0 = b.c(r[0]), *c1 = b.c(r[1]), *c2 = b.c(r[2]),
                      *c3 = b.c(r[3]);
  double *o0 = o + r[0] * K, *o1 = o + r[1] * K, *o2 = o + r[2] * K,
         *o3 = o + r[3] * K;
  row_rest<KC>(
      K, lambda, b.work(RowsOf<Quad>{}), b.exps,
      [&](std::uint64_t k) __attribute__((always_inline)) {
        return Quad{a0[k], a1[k], a2[k], a3[k]};
      },
      [&](std::uint64_t k, const Quad& s) __attribute__((always_inline)) {
        o0[c0[k]] = s[0];
        o1[c1[k]] = s[1];
        o2[c2[k]] = s[2];
        o3[c3[k]] = s[3];
      });
}

// Rows in blocks: every row of a block sorted first, then the rest two
// sorted rows at a time (four in the wide routines), a last odd one alone.
template <std::uint64_t KC, bool kWide = false>
PERTURBIX_ALWAYS_INLINE void block_rows(double* out, const double* in,
                                        std::uint64_t n_points, double lambda,
                                        RowBlock<KC>& b) {
  const std::uint64_t K = b.width();
  std::uint64_t pending[kBlock];
  for (std::uint64_t first = 0; first < n_points; first += kBlock) {
    const std::uint64_t count =
        n_points - first < kBlock ? n_points - first : kBlock;
    double* o = out + first * K;
    const double* d = in + first * K;
    std::uint64_t sorted = 0;
    for (std::uint64_t r = 0; r < count; ++r)
      if (row_sort<KC, kWide>(o + r * K, d + r * K, K, b.v(r), b.a(r), b.c(r),
                       b.pairs()))
        pending[sorted++] = r;
    std::uint64_t p = 0;
    if constexpr (kWide)
      for (; p + 3 < sorted; p += 4) four_rests<KC>(o, pending + p, lambda, b);
    for (; p + 1 < sorted; p += 2) {
      const std::uint64_t r0 = pending[p], r1 = pending[p + 1];
      two_rests<KC>(o + r0 * K, o + r1 * K, r0, r1, lambda, b);
    }
    if (p < sorted) one_rest<KC>(o + pending[p] * K, pending[p], lambda, b);
  }
}

// ---- K = 2 in closed form --------------------------------------------------

// The stabilities of a two-column row whose normalised minimum is exactly 1:
// the minimum m is positive and finite, and m + 1e-32 == m. The general
// steps then meet only exact identities (1/1, x*1, x/1, x - 0), which are
// left out: five divisions instead of nine, the same bits. `other` is the
// larger value, `d` the normaliser.
template <typename V>
PERTURBIX_ALWAYS_INLINE void two_columns(const V& other, const V& d,
                                         double lambda, lanes::ExpArray exps,
                                         V& at_min, V& at_other) {
  const V a1 = other / d;
  const V s1 = 1.0 / a1 + 1.0;
  const V e1 = exp_by(exps, clip_positive(1.0 - a1) * lambda);
  const V t0 = e1 / (a1 + 1.0) + 0.0;
  at_min = 1.0 - t0;
  at_other = e1 / s1 / a1;
}

// The lane type of L lanes and its mask, for the K = 2 rows.
template <std::uint64_t L>
struct LanesOf;
template <>
struct LanesOf<2> {
  typedef Pair V;
  typedef Mask M;
};
template <>
struct LanesOf<4> {
  typedef Quad V;
  typedef Mask4 M;
};

// K = 2, L rows at a time (2, or 4 in the wide routines) in the closed
// form; a group of rows of which any does not qualify (a zero, NaN, an
// infinite or tiny minimum) takes the general steps.
template <std::uint64_t L>
PERTURBIX_ALWAYS_INLINE void two_column_rows(double* out, const double* in,
                                             std::uint64_t n_points,
                                             double lambda, RowBlock<2>& b) {
  typedef typename LanesOf<L>::V V;
  typedef typename LanesOf<L>::M M;
  constexpr double inf = std::numeric_limits<double>::infinity();
  constexpr bool kWide = L == 4;
  std::uint64_t i = 0;
  for (; i + L <= n_points; i += L) {
    const double* x = in + 2 * i;
    V x0, x1;  // column 0, column 1
    for (std::uint64_t l = 0; l < L; ++l) {
      x0[l] = x[2 * l];
      x1[l] = x[2 * l + 1];
    }
    x0 = reinterpret_cast<V>(reinterpret_cast<M>(x0) & ~(x0 < 0.0));
    x1 = reinterpret_cast<V>(reinterpret_cast<M>(x1) & ~(x1 < 0.0));
    const M second = x1 < x0;  // the minimum is in column 1
    const V m = choose(second, x1, x0), other = choose(second, x0, x1);
    const V d = m + 1e-32;
    const M closed = (m > 0.0) & (d == m) & (m < inf) & (other == other);
    bool all = true;
    for (std::uint64_t l = 0; l < L; ++l) all = all && closed[l] != 0;
    double* o = out + 2 * i;
    if (all) {
      V at_min, at_other;
      two_columns(other, d, lambda, b.exps, at_min, at_other);
      const V col0 = choose(second, at_other, at_min);
      const V col1 = choose(second, at_min, at_other);
      for (std::uint64_t l = 0; l < L; ++l) {
        o[2 * l] = col0[l];
        o[2 * l + 1] = col1[l];
      }
    } else {
      block_rows<2, kWide>(o, x, L, lambda, b);
    }
  }
  if (i < n_points)
    block_rows<2, kWide>(out + 2 * i, in + 2 * i, n_points - i, lambda, b);
}

// All rows of a call, for K = KC, or k_run when KC = 0, their rests L rows
// at a time.
template <std::uint64_t KC, std::uint64_t L>
PERTURBIX_ALWAYS_INLINE void rows_by(double* out, const double* in,
                                     std::uint64_t n_points,
                                     std::uint64_t k_run, double beta,
                                     lanes::ExpArray exps) {
  const double lambda = sharpness(beta);
  RowBlock<KC> b(k_run, exps);
  if constexpr (KC == 2)
    two_column_rows<L>(out, in, n_points, lambda, b);
  else
    block_rows<KC, L == 4>(out, in, n_points, lambda, b);
}

// Two rows at a time, on any processor, with the scalar exp.
template <std::uint64_t KC>
inline void pair_rows(double* out, const double* in, std::uint64_t n_points,
                      std::uint64_t k_run, double beta) {
  rows_by<KC, 2>(out, in, n_points, k_run, beta, lanes::exp_scalar);
}

#if PERTURBIX_WIDE_LANES
// Four rows at a time, for processors with AVX2 (no fused multiply-add:
// every operation stays rounded on its own), their exp calls through
// `exps`.
template <std::uint64_t KC>
PERTURBIX_WIDE_TARGET void wide_rows(double* out, const double* in,
                                     std::uint64_t n_points,
                                     std::uint64_t k_run, double beta,
                                     lanes::ExpArray exps) {
  rows_by<KC, 4>(out, in, n_points, k_run, beta, exps);
}
#endif

// The exp route of the four-row route: the fastest available (kernel.cpp).
lanes::ExpArray wide_exps();

template <std::uint64_t KC>
inline void stability_rows(double* out, const double* in,
                           std::uint64_t n_points, std::uint64_t k_run,
                           double beta) {
#if PERTURBIX_WIDE_LANES
  if (lanes::wide_lanes_available())
    return wide_rows<KC>(out, in, n_points, k_run, beta, wide_exps());
#endif
  pair_rows<KC>(out, in, n_points, k_run, beta);
}

}  // namespace detail
}  // namespace perturbix

#endif  // PERTURBIX_STABILITY_KERNEL_ROW_H
