// Stability image with arbitrary bounds (often all zero, so that they are
// derived from the centres), grid sizes, centres, beta and margin. For every
// input:
//   - every cell is written, nothing past the image; grid_x and grid_y are
//     written in full when K >= 2 and not at all otherwise; the centres are
//     unchanged;
//   - K = 0 gives 0.0 everywhere, K = 1 gives 1.0 everywhere;
//   - for K >= 2 the grid, every cell and the marked cells match a
//     straightforward reference: the bounds ordered and derived, the cell
//     centres as c*dx + x0, one kernel call per cell on its Euclidean
//     distances, the largest stability, and 1.0 at each centre's cell when
//     its rounded position lies on the grid (a NaN matches any NaN).
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "perturbix.h"

namespace {

double pick_bound(FuzzedDataProvider& in) {
  return in.ConsumeIntegralInRange<int>(0, 3) == 0 ? fuzz::pick_value(in) : 0.0;
}

double pick_coordinate(FuzzedDataProvider& in) {
  if (in.ConsumeIntegralInRange<int>(0, 3) == 0) return fuzz::pick_value(in);
  return static_cast<double>(in.ConsumeIntegralInRange<int>(-40, 40)) / 4.0;
}

// The cell of a centre on one axis, as the image defines it.
bool on_grid(double position, std::uint64_t cells, std::uint64_t* index) {
  const double r = std::round(position);
  if (std::isnan(r) || r < 0.0 || r >= static_cast<double>(cells) ||
      r > 2147483647.0)
    return false;
  *index = static_cast<std::uint64_t>(r);
  return true;
}

void check_reference(const fuzz::Buffer<double>& image,
                     const fuzz::Buffer<double>& grid_x,
                     const fuzz::Buffer<double>& grid_y, std::uint64_t nx,
                     std::uint64_t ny, double xmin, double xmax, double ymin,
                     double ymax, const double* c, std::uint64_t k,
                     double beta, double margin) {
  if (xmin > xmax) std::swap(xmin, xmax);
  if (ymin > ymax) std::swap(ymin, ymax);
  if (xmin == 0.0 && xmax == 0.0 && ymin == 0.0 && ymax == 0.0) {
    xmin = xmax = c[0];
    ymin = ymax = c[1];
    for (std::uint64_t q = 1; q < k; ++q) {
      if (c[2 * q] < xmin) xmin = c[2 * q];
      if (c[2 * q] > xmax) xmax = c[2 * q];
      if (c[2 * q + 1] < ymin) ymin = c[2 * q + 1];
      if (c[2 * q + 1] > ymax) ymax = c[2 * q + 1];
    }
    const double wx = (xmax - xmin) * margin;
    xmin = xmin - wx;
    xmax = xmax + wx;
    const double wy = (ymax - ymin) * margin;
    ymin = ymin - wy;
    ymax = ymax + wy;
  }
  const double dx = (xmax - xmin) / static_cast<double>(nx);
  const double x0 = 0.5 * dx + xmin;
  const double dy = (ymax - ymin) / static_cast<double>(ny);
  const double y0 = 0.5 * dy + ymin;
  for (std::uint64_t col = 0; col < nx; ++col)
    FUZZ_REQUIRE(fuzz::same_result(grid_x[col],
                                   static_cast<double>(col) * dx + x0),
                 "grid_x holds the column centres");
  for (std::uint64_t row = 0; row < ny; ++row)
    FUZZ_REQUIRE(fuzz::same_result(grid_y[row],
                                   static_cast<double>(row) * dy + y0),
                 "grid_y holds the row centres");

  std::vector<bool> marked(nx * ny, false);
  for (std::uint64_t q = 0; q < k; ++q) {
    std::uint64_t col = 0, row = 0;
    if (on_grid((c[2 * q] - x0) / dx, nx, &col) &&
        on_grid((c[2 * q + 1] - y0) / dy, ny, &row))
      marked[row * nx + col] = true;
  }

  std::vector<double> d(k), s(k);
  for (std::uint64_t row = 0; row < ny; ++row) {
    for (std::uint64_t col = 0; col < nx; ++col) {
      const double cell = image[row * nx + col];
      if (marked[row * nx + col]) {
        FUZZ_REQUIRE(cell == 1.0, "the cell of a centre on the grid is 1");
        continue;
      }
      const double gx = static_cast<double>(col) * dx + x0;
      const double gy = static_cast<double>(row) * dy + y0;
      for (std::uint64_t q = 0; q < k; ++q) {
        const double ex = gx - c[2 * q];
        const double ey = gy - c[2 * q + 1];
        d[q] = std::sqrt(ex * ex + ey * ey);
      }
      perturbix::stability_matrix(s.data(), d.data(), 1, k, beta);
      double best = s[0];
      for (std::uint64_t q = 1; q < k; ++q)
        if (s[q] > best) best = s[q];
      FUZZ_REQUIRE(fuzz::same_result(cell, best),
                   "a cell holds its largest stability");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::uint64_t nx = in.ConsumeIntegralInRange<std::uint64_t>(0, 24);
  const std::uint64_t ny = in.ConsumeIntegralInRange<std::uint64_t>(0, 24);
  const std::uint64_t k = in.ConsumeIntegralInRange<std::uint64_t>(0, 10);
  const double xmin = pick_bound(in), xmax = pick_bound(in);
  const double ymin = pick_bound(in), ymax = pick_bound(in);
  const double beta = fuzz::pick_beta(in);
  const double margin = in.ConsumeBool()
                            ? static_cast<double>(in.ConsumeIntegralInRange<int>(-4, 8)) / 8.0
                            : fuzz::pick_value(in);
  fuzz::Buffer<double> centres(2 * k), centres_before(2 * k);
  for (std::uint64_t e = 0; e < 2 * k; ++e)
    centres[e] = centres_before[e] = pick_coordinate(in);

  fuzz::Buffer<double> image(nx * ny), grid_x(nx), grid_y(ny);
  image.fill(fuzz::sentinel());
  grid_x.fill(fuzz::sentinel());
  grid_y.fill(fuzz::sentinel());
  perturbix::make_stability_image(image.get(), nx, ny, xmin, xmax, ymin, ymax,
                                  centres.get(), k, beta, grid_x.get(),
                                  grid_y.get(), margin);

  FUZZ_REQUIRE(fuzz::none_sentinel(image), "every cell is written");
  FUZZ_REQUIRE(fuzz::same_contents(centres, centres_before),
               "centres unchanged");
  if (k <= 1) {
    FUZZ_REQUIRE(fuzz::all_sentinel(grid_x) && fuzz::all_sentinel(grid_y),
                 "no grid for fewer than two centres");
    for (std::uint64_t e = 0; e < nx * ny; ++e)
      FUZZ_REQUIRE(image[e] == (k == 0 ? 0.0 : 1.0),
                   "0 without centres, 1 with one");
    return 0;
  }
  FUZZ_REQUIRE(fuzz::none_sentinel(grid_x) && fuzz::none_sentinel(grid_y),
               "the grid is written for two centres or more");
  check_reference(image, grid_x, grid_y, nx, ny, xmin, xmax, ymin, ymax,
                  centres.get(), k, beta, margin);
  return 0;
}
