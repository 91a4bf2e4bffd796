// The average-linkage rows of a group of points, computed from the data,
// and the silhouette width of a row: what the one body of each routine
// from data (data_linkage_run.cpp) runs on each group of rows.
#ifndef PERTURBIX_DISTANCES_DATA_LINKAGE_H
#define PERTURBIX_DISTANCES_DATA_LINKAGE_H

#include <cstdint>
#include <vector>

#include "distances/data_rows.h"
#include "perturbix.h"

namespace perturbix {
namespace detail {

// What one thread needs for a group of rows.
struct DataScratch {
  std::vector<double> rows;  // p * kRows coordinates
  std::vector<double> sums;   // K * kRows sums
  std::vector<double> means;  // kRows * K distances, for the caller
  DataScratch(std::uint64_t p, std::uint64_t k)
      : rows(p * from_data::kRows),
        sums(k * from_data::kRows),
        means(k * from_data::kRows) {}
};

// Rows first..first+count-1 (1 <= count <= kRows) of the n-by-K
// average-linkage distances, written to out (count rows of K). Every sum
// runs over the partners in index order from 0.0, as the packed walk's do,
// and `sizes` are the clusters' sizes. Asks stop(context) before each run
// of partners and returns false, leaving `out` unwritten, as soon as it
// says to stop; a null `stop` never stops. Every route available gives the
// same bits.
bool data_linkage_rows(double* out, const std::int32_t* labels,
                       std::uint64_t n, std::uint64_t k,
                       const from_data::Points& points, DataMetric metric,
                       const std::uint64_t* sizes, std::uint64_t first,
                       std::uint64_t count, DataScratch& scratch,
                       bool (*stop)(void*), void* context,
                       from_data::Route route);

// The silhouette width of a point from its K average-linkage distances:
// (b - a) / max(a, b), with a the distance to its own cluster and b the
// smallest to another; 0 for a point alone in its cluster, where a = b,
// and where the quotient is NaN. The neighbour is the first cluster other
// than its own, replaced only by a later one strictly nearer; -1 and width
// 0 when K = 1.
void silhouette_of_row(double* width, std::int32_t* neighbour,
                       const double* row, std::uint64_t k, std::int32_t own,
                       std::uint64_t own_size);

// Cluster sizes of the labels, K entries.
std::vector<std::uint64_t> cluster_sizes(const std::int32_t* labels,
                                         std::uint64_t n, std::uint64_t k);

}  // namespace detail
}  // namespace perturbix

#endif  // PERTURBIX_DISTANCES_DATA_LINKAGE_H
