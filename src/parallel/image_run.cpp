// The stability image over blocks of grid rows on several threads. Cells
// are independent, so any split gives the bits of the plain routine.
#include <algorithm>
#include <vector>

#include "display/image_parts.h"
#include "parallel/run_tasks.h"

namespace perturbix {
namespace run {

RunStatus make_stability_image(double* image, std::uint64_t nx,
                               std::uint64_t ny, double xmin, double xmax,
                               double ymin, double ymax, const double* centres,
                               std::uint64_t n_clusters, double beta,
                               double* grid_x, double* grid_y, double margin,
                               const RunOptions& options) {
  const std::uint64_t K = n_clusters;
  if (K <= 1) {
    std::fill(image, image + nx * ny, K == 0 ? 0.0 : 1.0);
    return RunStatus::completed;
  }
  const detail::Bounds b = detail::image_bounds(
      detail::Bounds{xmin, xmax, ymin, ymax}, centres, K, margin);
  const detail::Axis x = detail::grid_axis(b.xmin, b.xmax, nx);
  const detail::Axis y = detail::grid_axis(b.ymin, b.ymax, ny);
  const std::uint64_t batch = detail::image_batch(nx, K);
  detail::cell_centres(grid_y, y);
  detail::cell_centres(grid_x, x);

  // Blocks of grid rows of about 32 K cells, at least one row.
  const std::uint64_t rows =
      std::max<std::uint64_t>(1, 32768 / std::max<std::uint64_t>(nx, 1));
  const std::uint64_t blocks = parallel::block_count(ny, rows);
  parallel::Stop stop(options);
  const unsigned workers = parallel::worker_count(options, blocks);
  std::vector<std::vector<double>> scratch(workers);
  const RunStatus status = parallel::run_tasks(
      stop, workers, blocks,
      [&](std::uint64_t t, unsigned worker, parallel::Stop&) {
        std::vector<double>& buffer = scratch[worker];
        buffer.resize(2 * batch * K);
        const std::uint64_t first = t * rows;
        const std::uint64_t count = std::min(ny, first + rows) - first;
        detail::render(image + first * nx, grid_x, nx, grid_y + first, count,
                       centres, K, beta, batch, buffer.data(),
                       buffer.data() + batch * K);
      });
  if (status == RunStatus::completed)
    detail::mark_centres(image, x, y, centres, K);
  return status;
}

}  // namespace run
}  // namespace perturbix
