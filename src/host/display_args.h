// The arguments of the display entry points (the ordering and the image),
// unpacked and checked in one order for the plain and the threaded entry
// point of each.
#ifndef PERTURBIX_HOST_DISPLAY_ARGS_H
#define PERTURBIX_HOST_DISPLAY_ARGS_H

#include <cstdint>

#include "host/frame.h"

namespace perturbix {
namespace host {

struct SortArgs {
  double* sorted;
  std::int32_t* point_order;
  std::int32_t* cluster_rank;
  const double* stability;
  std::int32_t* labels;  // 1-based as R holds them
  std::uint64_t n, k;
  std::int32_t ordering;
};

// Arguments 1 to 8 of either ordering entry point. The caller unpacks any
// further argument, then calls check_distinct.
inline SortArgs sort_args(Frame& f, SEXP sorted_matrix_, SEXP point_order_,
                          SEXP cluster_rank_, SEXP stability_, SEXP labels_,
                          SEXP n_, SEXP k_, SEXP ordering_) {
  SortArgs a;
  a.n = count_arg(f, n_, 6, "n");
  a.k = count_arg(f, k_, 7, "K");
  a.ordering = integer_scalar(f, ordering_, 8, "ordering");
  const std::uint64_t nk = element_count(f, a.n, a.k, 1, "sorted_matrix");
  a.sorted = output_doubles(f, sorted_matrix_, 1, "sorted_matrix", nk);
  a.point_order = output_integers(f, point_order_, 2, "point_order", a.n);
  a.cluster_rank = output_integers(f, cluster_rank_, 3, "cluster_rank", a.k);
  a.stability = input_doubles(f, stability_, 4, "stability", nk);
  a.labels = labels_arg(f, labels_, 5, "labels", a.n, a.k);
  return a;
}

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

#endif  // PERTURBIX_HOST_DISPLAY_ARGS_H
