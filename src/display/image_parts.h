// The steps of the stability image: its grid, one grid row, the centres'
// cells.
#ifndef PERTURBIX_DISPLAY_IMAGE_PARTS_H
#define PERTURBIX_DISPLAY_IMAGE_PARTS_H

#include <cstdint>

namespace perturbix {
namespace detail {

// Cell size and first cell centre on each axis, and the cells of one grid
// row handed to one kernel call.
struct ImageGrid {
  double dx, x0, dy, y0;
  std::uint64_t batch;
};

// For K >= 2: the bounds (derived from the centres when all four are 0).
ImageGrid image_grid(std::uint64_t nx, std::uint64_t ny, double xmin,
                     double xmax, double ymin, double ymax,
                     const double* centres, std::uint64_t n_clusters,
                     double margin);

void grid_axes(const ImageGrid& g, std::uint64_t nx, std::uint64_t ny,
               double* grid_x, double* grid_y);

// One grid row at height gy; `distance` and `cell_stability` hold batch*K.
void image_row(double* image_row, std::uint64_t nx, double gy,
               const double* grid_x, const double* centres, std::uint64_t K,
               double beta, std::uint64_t batch, double* distance,
               double* cell_stability);

// The cell nearest each centre set to 1.
void mark_centres(double* image, const ImageGrid& g, std::uint64_t nx,
                  std::uint64_t ny, const double* centres, std::uint64_t K);

}  // namespace detail
}  // namespace perturbix

#endif  // PERTURBIX_DISPLAY_IMAGE_PARTS_H
