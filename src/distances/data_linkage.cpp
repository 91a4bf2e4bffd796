// The rows of the average-linkage distances and silhouette widths from the
// data, without the packed vector of pairwise distances (the routines that
// run them are in data_linkage_run.cpp).
//
// Each group of eight rows goes over every partner in index order, forming
// each distance from the coordinates (data_rows.h) and adding it to the
// row's sum for the partner's cluster; the sums are then divided as the
// packed walk divides them. So every entry gets the additions of the packed
// routine on dist(x) in the same order, and the same bits. A pair's
// distance is formed twice, once for each of its points: the price of
// holding nothing but the output and a few buffers of K * 8 doubles, where
// sharing it would need running sums for every row at once.
#include <algorithm>
#include <vector>

#include "distances/data_linkage.h"
#include "distances/mean_distance.h"
#include "perturbix.h"

namespace perturbix {
namespace detail {
namespace {

// Partners between two asks of the hook.
constexpr std::uint64_t kPartnersPerPoll = 4096;

}  // namespace

bool data_linkage_rows(double* out, const std::int32_t* labels,
                       std::uint64_t n, std::uint64_t k,
                       const from_data::Points& points, DataMetric metric,
                       const std::uint64_t* sizes, std::uint64_t first,
                       std::uint64_t count, DataScratch& scratch,
                       bool (*stop)(void*), void* context,
                       from_data::Route route) {
  using from_data::kRows;
  double* sums = scratch.sums.data();
  const double* rows = scratch.rows.data();
  from_data::gather_rows(scratch.rows.data(), points, first, count);
  std::fill(scratch.sums.begin(), scratch.sums.end(), 0.0);
  for (std::uint64_t j = 0; j < n; j += kPartnersPerPoll) {
    if (stop != nullptr && stop(context)) return false;
    from_data::add_partners(route, metric, sums, rows, points, labels, j,
                            std::min(n, j + kPartnersPerPoll));
  }
  for (std::uint64_t x = 0; x < count; ++x) {
    const std::uint64_t own = static_cast<std::uint64_t>(labels[first + x]);
    for (std::uint64_t c = 0; c < k; ++c)
      out[x * k + c] = mean_distance(sums[c * kRows + x], sizes[c], c == own);
  }
  return true;
}

void silhouette_of_row(double* width, std::int32_t* neighbour,
                       const double* row, std::uint64_t k, std::int32_t own,
                       std::uint64_t own_size) {
  if (k < 2) {
    *width = 0.0;
    if (neighbour != nullptr) *neighbour = -1;
    return;
  }
  const double a = row[own];
  std::uint64_t nearest = own == 0 ? 1 : 0;
  double b = row[nearest];
  for (std::uint64_t c = 0; c < k; ++c)
    if (c != static_cast<std::uint64_t>(own) && b > row[c]) {
      b = row[c];
      nearest = c;
    }
  double s = (b - a) / std::max(a, b);
  if (own_size <= 1 || b == a || s != s) s = 0.0;
  *width = s;
  if (neighbour != nullptr) *neighbour = static_cast<std::int32_t>(nearest);
}

std::vector<std::uint64_t> cluster_sizes(const std::int32_t* labels,
                                         std::uint64_t n, std::uint64_t k) {
  std::vector<std::uint64_t> sizes(k, 0);
  for (std::uint64_t i = 0; i < n; ++i)
    ++sizes[static_cast<std::uint64_t>(labels[i])];
  return sizes;
}

}  // namespace detail
}  // namespace perturbix
