// The arguments of the stability image's entry points, unpacked and checked
// in one order for the plain and the threaded entry point.
#ifndef PERTURBIX_HOST_IMAGE_ARGS_H
#define PERTURBIX_HOST_IMAGE_ARGS_H

#include <cstdint>

#include "host/frame.h"

namespace perturbix {
namespace host {

struct ImageArgs {
  double* image;
  std::uint64_t nx, ny;
  double xmin, xmax, ymin, ymax;
  const double* centres;
  std::uint64_t k;
  double beta;
  double* grid_x;
  double* grid_y;
  double margin;
};

// Arguments 1 to 13 of either entry point. The caller unpacks any further
// argument, then calls check_distinct.
inline ImageArgs image_args(Frame& f, SEXP image_, SEXP nx_, SEXP ny_,
                            SEXP xmin_, SEXP xmax_, SEXP ymin_, SEXP ymax_,
                            SEXP centres_, SEXP n_clusters_, SEXP beta_,
                            SEXP grid_x_, SEXP grid_y_, SEXP margin_) {
  ImageArgs a;
  a.nx = count_arg(f, nx_, 2, "nx");
  a.ny = count_arg(f, ny_, 3, "ny");
  a.xmin = real_scalar(f, xmin_, 4, "xmin");
  a.xmax = real_scalar(f, xmax_, 5, "xmax");
  a.ymin = real_scalar(f, ymin_, 6, "ymin");
  a.ymax = real_scalar(f, ymax_, 7, "ymax");
  a.k = count_arg(f, n_clusters_, 9, "n_clusters");
  a.beta = real_scalar(f, beta_, 10, "beta");
  a.margin = real_scalar(f, margin_, 13, "margin");
  const std::uint64_t cells = element_count(f, a.nx, a.ny, 1, "image");
  const std::uint64_t coords = element_count(f, 2, a.k, 8, "centres");
  a.image = output_doubles(f, image_, 1, "image", cells);
  a.centres = input_doubles(f, centres_, 8, "centres", coords);
  a.grid_x = output_doubles(f, grid_x_, 11, "grid_x", a.nx);
  a.grid_y = output_doubles(f, grid_y_, 12, "grid_y", a.ny);
  return a;
}

}  // namespace host
}  // namespace perturbix

#endif  // PERTURBIX_HOST_IMAGE_ARGS_H
