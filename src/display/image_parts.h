// The steps of the stability image, shared by the plain routine and the one
// that spreads the grid rows over threads.
#ifndef PERTURBIX_DISPLAY_IMAGE_PARTS_H
#define PERTURBIX_DISPLAY_IMAGE_PARTS_H

#include <cstdint>

namespace perturbix {
namespace detail {

// Each pair in increasing order; all four 0 asks for the centres' bounding
// box, widened by `margin` of its extent on each side.
struct Bounds {
  double xmin, xmax, ymin, ymax;
};

Bounds image_bounds(Bounds b, const double* centres, std::uint64_t K,
                    double margin);

// One axis of the grid: `cells` cells of width `step` from `lo`, cell c
// centred at c * step + first.
struct Axis {
  std::uint64_t cells;
  double step, first;
};

Axis grid_axis(double lo, double hi, std::uint64_t cells);
void cell_centres(double* grid, Axis a);

// Cells of one grid row handed to one kernel call.
std::uint64_t image_batch(std::uint64_t nx, std::uint64_t K);

// Row by row, the largest stability of each cell, from the distances of its
// centre to the K centres; `distance` and `cell_stability` hold `batch`
// cells of K values. Rows are independent: ny rows from grid_y on fill
// ny rows of `image`.
void render(double* image, const double* grid_x, std::uint64_t nx,
            const double* grid_y, std::uint64_t ny, const double* centres,
            std::uint64_t K, double beta, std::uint64_t batch,
            double* distance, double* cell_stability);

// The cell nearest each centre on the grid is set to 1.
void mark_centres(double* image, Axis x, Axis y, const double* centres,
                  std::uint64_t K);

}  // namespace detail
}  // namespace perturbix

#endif  // PERTURBIX_DISPLAY_IMAGE_PARTS_H
