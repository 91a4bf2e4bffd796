// The stability image: the largest stability over a grid of cells around the
// cluster centres, with the cell nearest each centre marked.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "display/image_parts.h"
#include "perturbix.h"
#include "stability/row_max.h"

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

Bounds image_bounds(Bounds b, const double* centres, std::uint64_t K,
                    double margin) {
  if (b.xmin > b.xmax) std::swap(b.xmin, b.xmax);
  if (b.ymin > b.ymax) std::swap(b.ymin, b.ymax);
  if (b.xmin != 0.0 || b.xmax != 0.0 || b.ymin != 0.0 || b.ymax != 0.0)
    return b;
  b.xmin = b.xmax = centres[0];
  b.ymin = b.ymax = centres[1];
  for (std::uint64_t k = 1; k < K; ++k) {
    const double x = centres[2 * k];
    const double y = centres[2 * k + 1];
    if (x < b.xmin) b.xmin = x;
    if (x > b.xmax) b.xmax = x;
    if (y < b.ymin) b.ymin = y;
    if (y > b.ymax) b.ymax = y;
  }
  const double wx = (b.xmax - b.xmin) * margin;
  b.xmin = b.xmin - wx;
  b.xmax = b.xmax + wx;
  const double wy = (b.ymax - b.ymin) * margin;
  b.ymin = b.ymin - wy;
  b.ymax = b.ymax + wy;
  return b;
}

Axis grid_axis(double lo, double hi, std::uint64_t cells) {
  const double step = (hi - lo) / static_cast<double>(cells);
  return Axis{cells, step, 0.5 * step + lo};
}

void cell_centres(double* grid, Axis a) {
  for (std::uint64_t c = 0; c < a.cells; ++c)
    grid[c] = static_cast<double>(c) * a.step + a.first;
}

std::uint64_t image_batch(std::uint64_t nx, std::uint64_t K) {
  return std::max<std::uint64_t>(1,
                                 std::min<std::uint64_t>(nx, kBatchValues / K));
}

void render(double* image, const double* grid_x, std::uint64_t nx,
            const double* grid_y, std::uint64_t ny, const double* centres,
            std::uint64_t K, double beta, std::uint64_t batch,
            double* distance, double* cell_stability) {
  for (std::uint64_t r = 0; r < ny; ++r) {
    const double gy = grid_y[r];
    double* image_row = image + r * nx;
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
        image_row[c0 + c] = detail::row_max(cell_stability + c * K, K);
    }
  }
}

void mark_centres(double* image, Axis x, Axis y, const double* centres,
                  std::uint64_t K) {
  for (std::uint64_t k = 0; k < K; ++k) {
    std::uint64_t col = 0, row = 0;
    if (cell_index((centres[2 * k] - x.first) / x.step, x.cells, &col) &&
        cell_index((centres[2 * k + 1] - y.first) / y.step, y.cells, &row))
      image[row * x.cells + col] = 1.0;
  }
}

}  // namespace detail

using detail::Axis;
using detail::Bounds;

void make_stability_image(double* image, std::uint64_t nx, std::uint64_t ny,
                          double xmin, double xmax, double ymin, double ymax,
                          const double* centres, std::uint64_t n_clusters,
                          double beta, double* grid_x, double* grid_y,
                          double margin) {
  const std::uint64_t K = n_clusters;
  if (K <= 1) {
    // No centre to compare with (0.0), or a single one that owns the plane.
    std::fill(image, image + nx * ny, K == 0 ? 0.0 : 1.0);
    return;
  }

  const Bounds b =
      detail::image_bounds(Bounds{xmin, xmax, ymin, ymax}, centres, K, margin);
  const Axis x = detail::grid_axis(b.xmin, b.xmax, nx);
  const Axis y = detail::grid_axis(b.ymin, b.ymax, ny);

  // The kernel's buffers, made before any output is written.
  const std::uint64_t batch = detail::image_batch(nx, K);
  std::vector<double> distance(batch * K);
  std::vector<double> cell_stability(batch * K);

  detail::cell_centres(grid_y, y);
  detail::cell_centres(grid_x, x);
  detail::render(image, grid_x, nx, grid_y, ny, centres, K, beta, batch,
                 distance.data(), cell_stability.data());
  detail::mark_centres(image, x, y, centres, K);
}

}  // namespace perturbix
