// The two distance routines written plainly from their definitions, with a
// lookup of their own: the references the native tests and the fuzz target
// compare the library with bit for bit, and the peer the benchmark times.
#ifndef PERTURBIX_TESTS_REFERENCE_DISTANCES_H
#define PERTURBIX_TESTS_REFERENCE_DISTANCES_H

#include <cstdint>
#include <limits>
#include <vector>

namespace reference {

// d(a, b) in the packed lower triangle, 0 for a = b.
inline double packed_distance(const double* packed, std::uint64_t n,
                              std::uint64_t a, std::uint64_t b) {
  if (a == b) return 0.0;
  const std::uint64_t lo = a < b ? a : b, hi = a < b ? b : a;
  return packed[n * lo - lo * (lo + 1) / 2 + hi - lo - 1];
}

// Row by row: the mean distance to the other members of each cluster.
inline void average_linkage(double* out, const std::int32_t* labels,
                            std::uint64_t n, std::uint64_t k,
                            const double* packed) {
  std::vector<std::uint64_t> sizes(k, 0);
  for (std::uint64_t i = 0; i < n; ++i) ++sizes[labels[i]];
  for (std::uint64_t e = 0; e < n * k; ++e) out[e] = 0.0;
  for (std::uint64_t i = 0; i < n; ++i) {
    for (std::uint64_t j = 0; j < n; ++j)
      if (j != i) out[i * k + labels[j]] += packed_distance(packed, n, i, j);
    for (std::uint64_t c = 0; c < k; ++c) {
      std::uint64_t count =
          sizes[c] - (c == static_cast<std::uint64_t>(labels[i]) ? 1 : 0);
      if (count == 0) count = 1;
      out[i * k + c] /= static_cast<double>(count);
    }
  }
}

// Each cluster's medoid by member lists: the lowest index with the
// smallest sum; the first member when no sum is below +Inf (all +Inf or
// NaN); point 0 for an empty cluster.
inline std::vector<std::uint64_t> representatives(const std::int32_t* labels,
                                                  std::uint64_t n,
                                                  std::uint64_t k,
                                                  const double* packed) {
  std::vector<std::vector<std::uint64_t>> members(k);
  for (std::uint64_t i = 0; i < n; ++i) members[labels[i]].push_back(i);
  std::vector<std::uint64_t> rep(k, 0);
  for (std::uint64_t c = 0; c < k; ++c) {
    if (members[c].empty()) continue;
    rep[c] = members[c][0];
    double best = std::numeric_limits<double>::infinity();
    for (std::uint64_t i : members[c]) {
      double s = 0.0;
      for (std::uint64_t j : members[c]) s += packed_distance(packed, n, i, j);
      if (s < best) {
        best = s;
        rep[c] = i;
      }
    }
  }
  return rep;
}

// Every point's distance to every cluster's medoid.
inline void representative_distances(double* out, const std::int32_t* labels,
                                     std::uint64_t n, std::uint64_t k,
                                     const double* packed) {
  const std::vector<std::uint64_t> rep = representatives(labels, n, k, packed);
  for (std::uint64_t p = 0; p < n; ++p)
    for (std::uint64_t c = 0; c < k; ++c)
      out[p * k + c] = packed_distance(packed, n, p, rep[c]);
}

}  // namespace reference

#endif  // PERTURBIX_TESTS_REFERENCE_DISTANCES_H
