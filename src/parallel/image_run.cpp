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
                               const RunOptions& requested) {
  const std::uint64_t K = n_clusters;
  // About 12 ns per cell and centre on one thread (bench_thread_sizes).
  const RunOptions options = parallel::paid_threads(
      requested, 12.0 * static_cast<double>(nx) * static_cast<double>(ny) *
                     static_cast<double>(K));
  if (K <= 1) {
    // No centre to compare with (0.0), or a single one that owns the plane.
    std::fill(image, image + nx * ny, K == 0 ? 0.0 : 1.0);
    return RunStatus::completed;
  }
  const detail::ImageGrid g =
      detail::image_grid(nx, ny, xmin, xmax, ymin, ymax, centres, K, margin);
  detail::grid_axes(g, nx, ny, grid_x, grid_y);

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
        buffer.resize(2 * g.batch * K);
        const std::uint64_t end = std::min(ny, (t + 1) * rows);
        for (std::uint64_t r = t * rows; r < end; ++r)
          detail::image_row(image + r * nx, nx, grid_y[r], grid_x, centres, K,
                            beta, g.batch, buffer.data(),
                            buffer.data() + g.batch * K);
      });
  if (status == RunStatus::completed)
    detail::mark_centres(image, g, nx, ny, centres, K);
  return status;
}

}  // namespace run
}  // namespace perturbix
