// Ordering of a stability matrix with arbitrary labels (often leaving
// clusters empty), stabilities with NaN and infinities, and any `ordering`.
// For every input:
//   - cluster_rank is a permutation of 0..K-1, always written; point_order
//     and sorted_matrix are written in full when n > 0 (nothing past them),
//     and the inputs are unchanged;
//   - point_order is a permutation of 0..n-1, and sorted row i is input row
//     point_order[i] with column j moved to cluster_rank[j], bit for bit;
//   - the rows come cluster by cluster in rank order, and within a cluster
//     without NaN from the most to the least stable;
//   - ordering 1 puts larger clusters first, ordering 2 smaller mean point
//     index first (compared exactly) and empty clusters last, both with
//     ties in natural order; any other value gives the natural order.
#include <cmath>
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "perturbix.h"

namespace {

constexpr std::int32_t kUnwritten = -777777;

void require_permutation(const fuzz::Buffer<std::int32_t>& v,
                         const char* what) {
  std::vector<bool> seen(v.size, false);
  for (std::uint64_t i = 0; i < v.size; ++i) {
    FUZZ_REQUIRE(v[i] >= 0 && static_cast<std::uint64_t>(v[i]) < v.size, what);
    FUZZ_REQUIRE(!seen[static_cast<std::uint64_t>(v[i])], what);
    seen[static_cast<std::uint64_t>(v[i])] = true;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::uint64_t n = in.ConsumeIntegralInRange<std::uint64_t>(0, 60);
  const std::uint64_t k =
      in.ConsumeIntegralInRange<std::uint64_t>(n == 0 ? 0 : 1, 12);
  std::int32_t ordering;
  switch (in.ConsumeIntegralInRange<int>(0, 5)) {
    case 0: ordering = 0; break;
    case 1: case 2: ordering = 1; break;
    case 3: case 4: ordering = 2; break;
    default: ordering = in.ConsumeIntegral<std::int32_t>();
  }
  // Labels from a few clusters only, so that others stay empty.
  const std::uint64_t used =
      k == 0 ? 0 : in.ConsumeIntegralInRange<std::uint64_t>(1, k);
  const std::uint64_t offset =
      k == 0 ? 0 : in.ConsumeIntegralInRange<std::uint64_t>(0, k - 1);
  fuzz::Buffer<std::int32_t> labels(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint64_t pick =
        in.ConsumeIntegralInRange<std::uint64_t>(0, used - 1);
    labels[i] = static_cast<std::int32_t>((pick + offset) % k);
  }
  const std::uint64_t total = n * k;
  fuzz::Buffer<double> stability(total), stability_before(total);
  for (std::uint64_t e = 0; e < total; ++e)
    stability[e] = stability_before[e] = fuzz::pick_value(in);
  fuzz::Buffer<std::int32_t> labels_before(n);
  for (std::uint64_t i = 0; i < n; ++i) labels_before[i] = labels[i];

  fuzz::Buffer<double> sorted(total);
  fuzz::Buffer<std::int32_t> point_order(n), cluster_rank(k);
  sorted.fill(fuzz::sentinel());
  point_order.fill(kUnwritten);
  cluster_rank.fill(kUnwritten);
  perturbix::sort_stability_matrix(sorted.get(), point_order.get(),
                                   cluster_rank.get(), stability.get(),
                                   labels.get(), n, k, ordering);

  FUZZ_REQUIRE(fuzz::same_contents(stability, stability_before),
               "stability unchanged");
  for (std::uint64_t i = 0; i < n; ++i)
    FUZZ_REQUIRE(labels[i] == labels_before[i], "labels unchanged");
  require_permutation(cluster_rank, "cluster_rank is a permutation");
  if (n == 0) return 0;
  require_permutation(point_order, "point_order is a permutation");
  FUZZ_REQUIRE(fuzz::none_sentinel(sorted), "every sorted entry is written");

  std::vector<std::uint64_t> size_of(k, 0), sum_of(k, 0);
  for (std::uint64_t i = 0; i < n; ++i) {
    size_of[static_cast<std::uint64_t>(labels[i])] += 1;
    sum_of[static_cast<std::uint64_t>(labels[i])] += i;
  }
  std::vector<std::uint64_t> order(k);  // cluster at each position
  for (std::uint64_t c = 0; c < k; ++c)
    order[static_cast<std::uint64_t>(cluster_rank[c])] = c;

  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint64_t e = static_cast<std::uint64_t>(point_order[i]);
    for (std::uint64_t j = 0; j < k; ++j)
      FUZZ_REQUIRE(fuzz::same_bits(
                       sorted[i * k + static_cast<std::uint64_t>(cluster_rank[j])],
                       stability[e * k + j]),
                   "a sorted row is the permuted input row");
    if (i == 0) continue;
    const std::uint64_t prev = static_cast<std::uint64_t>(point_order[i - 1]);
    const std::uint64_t lp = static_cast<std::uint64_t>(labels[prev]);
    const std::uint64_t le = static_cast<std::uint64_t>(labels[e]);
    FUZZ_REQUIRE(cluster_rank[lp] <= cluster_rank[le],
                 "rows come cluster by cluster in rank order");
    if (lp == le) {
      const double a = stability[prev * k + lp];
      const double b = stability[e * k + le];
      bool cluster_has_nan = false;
      for (std::uint64_t q = 0; q < n; ++q)
        if (static_cast<std::uint64_t>(labels[q]) == le &&
            std::isnan(stability[q * k + le]))
          cluster_has_nan = true;
      if (!cluster_has_nan)
        FUZZ_REQUIRE(a >= b, "most stable point of a cluster first");
    }
  }

  for (std::uint64_t p = 1; p < k; ++p) {
    const std::uint64_t a = order[p - 1], b = order[p];
    if (ordering == 1) {
      FUZZ_REQUIRE(size_of[a] >= size_of[b], "ordering 1: larger first");
      if (size_of[a] == size_of[b])
        FUZZ_REQUIRE(a < b, "ordering 1: equal sizes in natural order");
    } else if (ordering == 2) {
      FUZZ_REQUIRE(size_of[a] > 0 || size_of[b] == 0,
                   "ordering 2: empty clusters last");
      if (size_of[a] == 0 || size_of[b] == 0) {
        if (size_of[a] == size_of[b])
          FUZZ_REQUIRE(a < b, "ordering 2: empty clusters in natural order");
        continue;
      }
      __extension__ typedef unsigned __int128 wide;
      const wide left = static_cast<wide>(sum_of[a]) * size_of[b];
      const wide right = static_cast<wide>(sum_of[b]) * size_of[a];
      FUZZ_REQUIRE(left <= right, "ordering 2: smaller mean index first");
      if (left == right)
        FUZZ_REQUIRE(a < b, "ordering 2: equal means in natural order");
    } else {
      FUZZ_REQUIRE(a == p - 1 && b == p, "natural order otherwise");
    }
  }
  return 0;
}
