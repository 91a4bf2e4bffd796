// The distances and widths from data, on the calling thread or several.
// Each block of rows is computed whole by one thread, every row over all
// its partners in index order, so any thread count gives the same bits; the
// plain routines are the threaded ones with the default options (one
// thread, no hook).
#include <algorithm>
#include <memory>
#include <vector>

#include "distances/data_linkage.h"
#include "tasks/run_tasks.h"
#include "perturbix.h"

namespace perturbix {
namespace {

// Rows per task: eight groups of eight.
constexpr std::uint64_t kTaskRows = 8 * from_data::kRows;

// Each pair is formed twice, n^2 in all; on one core at n = 10^4 a pair
// took 0.34 ns at p = 5 and 1.4 ns at p = 20 on the AVX-512 route, 0.6
// and 1.7 ns on the AVX2 one (twice that on the pairs route): about
// 0.3 + 0.07 p nanoseconds.
RunOptions data_threads(const RunOptions& requested, std::uint64_t n,
                        std::uint64_t p) {
  const double pairs = static_cast<double>(n) * static_cast<double>(n);
  return tasks::paid_threads(
      requested, pairs * (0.3 + 0.07 * static_cast<double>(p)));
}

// Runs `group(first, count, scratch, hook)` for every group of rows, the
// groups of a task in order on one thread, each worker with its own
// scratch.
template <typename Group>
RunStatus run_groups(std::uint64_t n, std::uint64_t p, std::uint64_t k,
                     const RunOptions& requested, Group group) {
  if (n == 0) return RunStatus::completed;
  const RunOptions options = data_threads(requested, n, p);
  const std::uint64_t tasks = tasks::block_count(n, kTaskRows);
  tasks::Stop stop(options);
  const unsigned workers = tasks::worker_count(options, tasks);
  std::vector<std::unique_ptr<detail::DataScratch>> scratch(workers);
  return tasks::run_tasks(
      stop, workers, tasks,
      [&](std::uint64_t t, unsigned worker, tasks::Stop& s) {
        if (!scratch[worker])
          scratch[worker].reset(new detail::DataScratch(p, k));
        tasks::WorkerStop hook{&s, worker};
        const std::uint64_t end = std::min(n, (t + 1) * kTaskRows);
        for (std::uint64_t i = t * kTaskRows; i < end; i += from_data::kRows)
          if (!group(i, std::min(from_data::kRows, end - i), *scratch[worker],
                     &tasks::WorkerStop::requested, &hook))
            return;
      });
}

// Each group's K average-linkage distances per row, written where
// `into(first, scratch)` says (count rows of K), then handed on the same
// thread to `then(first, count, rows, sizes)`, `sizes` the clusters' sizes.
template <typename Into, typename Then>
RunStatus linkage_groups(const std::int32_t* labels, std::uint64_t n,
                         std::uint64_t k, const from_data::Points& points,
                         DataMetric metric, const RunOptions& options,
                         Into into, Then then) {
  const std::vector<std::uint64_t> sizes = detail::cluster_sizes(labels, n, k);
  const from_data::Route route = from_data::fastest_route();
  return run_groups(
      n, points.p, k, options,
      [&](std::uint64_t first, std::uint64_t count,
          detail::DataScratch& scratch, bool (*stop)(void*), void* context) {
        double* rows = into(first, scratch);
        if (!detail::data_linkage_rows(rows, labels, n, k, points, metric,
                                       sizes.data(), first, count, scratch,
                                       stop, context, route))
          return false;
        then(first, count, rows, sizes.data());
        return true;
      });
}

}  // namespace

namespace run {

RunStatus calculateAverageLinkageDistancesFromData(
    double* distances, const std::int32_t* labels, std::uint64_t n_points,
    std::uint64_t n_clusters, const double* data, std::uint64_t n_coordinates,
    std::uint64_t point_step, std::uint64_t coordinate_step, DataMetric metric,
    const RunOptions& options) {
  const std::uint64_t k = n_clusters;
  return linkage_groups(
      labels, n_points, k,
      from_data::Points{data, n_coordinates, point_step, coordinate_step},
      metric, options,
      [&](std::uint64_t first, detail::DataScratch&) {
        return distances + first * k;
      },
      [](std::uint64_t, std::uint64_t, const double*, const std::uint64_t*) {});
}

RunStatus calculateSilhouetteWidthsFromData(
    double* widths, std::int32_t* neighbours, const std::int32_t* labels,
    std::uint64_t n_points, std::uint64_t n_clusters, const double* data,
    std::uint64_t n_coordinates, std::uint64_t point_step,
    std::uint64_t coordinate_step, DataMetric metric,
    const RunOptions& options) {
  const std::uint64_t k = n_clusters;
  return linkage_groups(
      labels, n_points, k,
      from_data::Points{data, n_coordinates, point_step, coordinate_step},
      metric, options,
      // The group's K distances per row, behind the sums in the scratch.
      [](std::uint64_t, detail::DataScratch& scratch) {
        return scratch.means.data();
      },
      [&](std::uint64_t first, std::uint64_t count, const double* rows,
          const std::uint64_t* sizes) {
        for (std::uint64_t x = 0; x < count; ++x) {
          const std::int32_t own = labels[first + x];
          detail::silhouette_of_row(
              widths + first + x,
              neighbours == nullptr ? nullptr : neighbours + first + x,
              rows + x * k, k, own, sizes[static_cast<std::uint64_t>(own)]);
        }
      });
}

}  // namespace run

void calculateAverageLinkageDistancesFromData(
    double* distances, const std::int32_t* labels, std::uint64_t n_points,
    std::uint64_t n_clusters, const double* data, std::uint64_t n_coordinates,
    std::uint64_t point_step, std::uint64_t coordinate_step,
    DataMetric metric) {
  run::calculateAverageLinkageDistancesFromData(
      distances, labels, n_points, n_clusters, data, n_coordinates,
      point_step, coordinate_step, metric, RunOptions{});
}

void calculateSilhouetteWidthsFromData(
    double* widths, std::int32_t* neighbours, const std::int32_t* labels,
    std::uint64_t n_points, std::uint64_t n_clusters, const double* data,
    std::uint64_t n_coordinates, std::uint64_t point_step,
    std::uint64_t coordinate_step, DataMetric metric) {
  run::calculateSilhouetteWidthsFromData(
      widths, neighbours, labels, n_points, n_clusters, data, n_coordinates,
      point_step, coordinate_step, metric, RunOptions{});
}

}  // namespace perturbix
