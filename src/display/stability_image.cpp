// The stability image: the largest stability over a grid of cells around the
// cluster centres, with the cell nearest each centre marked.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "display/image_parts.h"
#include "perturbix.h"
#include "simd/row_max.h"
#include "tasks/run_tasks.h"

namespace perturbix {
namespace {

// Distances handed to one kernel call: a run of cells of one grid row, at
// most this many values (at least one cell). Rows of the kernel are
// independent, so one call over m cells gives the bits of m one-cell calls;
// batching spares the per-call set-up (dispatch and exp(beta)).
constexpr std::uint64_t kBatchValues = 8192;

// The grid index of a centre on one axis: the position rounded half away
// from zero, held as a 32-bit signed integer. NaN, infinite and out-of-range
// positions are tested before any conversion and count as off the grid.
bool cell_index(double position, std::uint64_t cells, std::uint64_t* index) {
  const double rounded = std::round(position);
  if (!(rounded >= -2147483648.0 && rounded <= 2147483647.0)) return false;
  const std::int32_t i = static_cast<std::int32_t>(rounded);
  if (i < 0 || static_cast<std::uint64_t>(i) >= cells) return false;
  *index = static_cast<std::uint64_t>(i);
  return true;
}

}  // namespace

namespace detail {

ImageGrid image_grid(std::uint64_t nx, std::uint64_t ny, double xmin,
                     double xmax, double ymin, double ymax,
                     const double* centres, std::uint64_t n_clusters,
                     double margin) {
  const std::uint64_t K = n_clusters;
  if (xmin > xmax) std::swap(xmin, xmax);
  if (ymin > ymax) std::swap(ymin, ymax);
  if (xmin == 0.0 && xmax == 0.0 && ymin == 0.0 && ymax == 0.0) {
    // The centres' bounding box, widened by `margin` of its extent per side.
    xmin = xmax = centres[0];
    ymin = ymax = centres[1];
    for (std::uint64_t k = 1; k < K; ++k) {
      const double x = centres[2 * k];
      const double y = centres[2 * k + 1];
      if (x < xmin) xmin = x;
      if (x > xmax) xmax = x;
      if (y < ymin) ymin = y;
      if (y > ymax) ymax = y;
    }
    const double wx = (xmax - xmin) * margin;
    xmin = xmin - wx;
    xmax = xmax + wx;
    const double wy = (ymax - ymin) * margin;
    ymin = ymin - wy;
    ymax = ymax + wy;
  }

  ImageGrid g;
  g.dx = (xmax - xmin) / static_cast<double>(nx);
  g.x0 = 0.5 * g.dx + xmin;
  g.dy = (ymax - ymin) / static_cast<double>(ny);
  g.y0 = 0.5 * g.dy + ymin;
  g.batch = std::max<std::uint64_t>(
      1, std::min<std::uint64_t>(nx, kBatchValues / K));
  return g;
}

void grid_axes(const ImageGrid& g, std::uint64_t nx, std::uint64_t ny,
               double* grid_x, double* grid_y) {
  for (std::uint64_t r = 0; r < ny; ++r)
    grid_y[r] = static_cast<double>(r) * g.dy + g.y0;
  for (std::uint64_t c = 0; c < nx; ++c)
    grid_x[c] = static_cast<double>(c) * g.dx + g.x0;
}

void image_row(double* image_row, std::uint64_t nx, double gy,
               const double* grid_x, const double* centres, std::uint64_t K,
               double beta, std::uint64_t batch, double* distance,
               double* cell_stability) {
  for (std::uint64_t c0 = 0; c0 < nx; c0 += batch) {
    const std::uint64_t m = std::min(batch, nx - c0);
    for (std::uint64_t c = 0; c < m; ++c) {
      const double gx = grid_x[c0 + c];
      double* d = distance + c * K;
      for (std::uint64_t k = 0; k < K; ++k) {
        const double ex = gx - centres[2 * k];
        const double ey = gy - centres[2 * k + 1];
        d[k] = std::sqrt(ex * ex + ey * ey);
      }
    }
    RawOut out = cell_stability;
    RawIn in = distance;
    _calc_stability_matrix<RawOut, RawIn>(out, in, m, K, beta);
    for (std::uint64_t c = 0; c < m; ++c)
      image_row[c0 + c] = row_max(cell_stability + c * K, K);
  }
}

void mark_centres(double* image, const ImageGrid& g, std::uint64_t nx,
                  std::uint64_t ny, const double* centres, std::uint64_t K) {
  for (std::uint64_t k = 0; k < K; ++k) {
    std::uint64_t col = 0, row = 0;
    if (cell_index((centres[2 * k] - g.x0) / g.dx, nx, &col) &&
        cell_index((centres[2 * k + 1] - g.y0) / g.dy, ny, &row))
      image[row * nx + col] = 1.0;
  }
}

}  // namespace detail

// One body for the plain routine and the threaded one: blocks of grid
// rows, each on one thread. Cells are independent, so any split gives the
// same bits.
namespace run {

RunStatus make_stability_image(double* image, std::uint64_t nx,
                               std::uint64_t ny, double xmin, double xmax,
                               double ymin, double ymax, const double* centres,
                               std::uint64_t n_clusters, double beta,
                               double* grid_x, double* grid_y, double margin,
                               const RunOptions& requested) {
  const std::uint64_t K = n_clusters;
  // The work model's nanoseconds per cell and centre on one thread (the
  // rate bench_thread_sizes checks).
  const RunOptions options = tasks::paid_threads(
      requested, 12.0 * static_cast<double>(nx) * static_cast<double>(ny) *
                     static_cast<double>(K));
  if (K <= 1) {
    // No centre to compare with (0.0), or a single one that owns the plane.
    std::fill(image, image + nx * ny, K == 0 ? 0.0 : 1.0);
    return RunStatus::completed;
  }
  const detail::ImageGrid g =
      detail::image_grid(nx, ny, xmin, xmax, ymin, ymax, centres, K, margin);

  // Blocks of grid rows of about 32 K cells, at least one row.
  const std::uint64_t rows =
      std::max<std::uint64_t>(1, 32768 / std::max<std::uint64_t>(nx, 1));
  const std::uint64_t blocks = tasks::block_count(ny, rows);
  tasks::Stop stop(options);
  const unsigned workers = tasks::worker_count(options, blocks);
  // Each worker's kernel buffers, made before any output is written.
  std::vector<std::vector<double>> scratch(
      workers, std::vector<double>(2 * g.batch * K));
  detail::grid_axes(g, nx, ny, grid_x, grid_y);
  const RunStatus status = tasks::run_tasks(
      stop, workers, blocks,
      [&](std::uint64_t t, unsigned worker, tasks::Stop&) {
        double* buffer = scratch[worker].data();
        const std::uint64_t end = std::min(ny, (t + 1) * rows);
        for (std::uint64_t r = t * rows; r < end; ++r)
          detail::image_row(image + r * nx, nx, grid_y[r], grid_x, centres, K,
                            beta, g.batch, buffer, buffer + g.batch * K);
      });
  if (status == RunStatus::completed)
    detail::mark_centres(image, g, nx, ny, centres, K);
  return status;
}

}  // namespace run

void make_stability_image(double* image, std::uint64_t nx, std::uint64_t ny,
                          double xmin, double xmax, double ymin, double ymax,
                          const double* centres, std::uint64_t n_clusters,
                          double beta, double* grid_x, double* grid_y,
                          double margin) {
  run::make_stability_image(image, nx, ny, xmin, xmax, ymin, ymax, centres,
                            n_clusters, beta, grid_x, grid_y, margin,
                            RunOptions{});
}

}  // namespace perturbix
