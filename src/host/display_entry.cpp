// _sort_stability_matrix and _make_stability_image: display preparation.
#include "host/entry_points.h"
#include "host/image_args.h"
#include "perturbix.h"

using namespace perturbix;

SEXP _sort_stability_matrix(SEXP sorted_matrix_, SEXP point_order_,
                            SEXP cluster_rank_, SEXP stability_, SEXP labels_,
                            SEXP n_, SEXP k_, SEXP ordering_) {
  host::Frame f = host::frame_for("_sort_stability_matrix");
  const std::uint64_t n = host::count_arg(f, n_, 6, "n");
  const std::uint64_t k = host::count_arg(f, k_, 7, "K");
  const std::int32_t ordering = host::integer_scalar(f, ordering_, 8, "ordering");
  const std::uint64_t nk = host::element_count(f, n, k, 1, "sorted_matrix");
  double* sorted =
      host::output_doubles(f, sorted_matrix_, 1, "sorted_matrix", nk);
  std::int32_t* point_order =
      host::output_integers(f, point_order_, 2, "point_order", n);
  std::int32_t* cluster_rank =
      host::output_integers(f, cluster_rank_, 3, "cluster_rank", k);
  const double* stability =
      host::input_doubles(f, stability_, 4, "stability", nk);
  std::int32_t* labels = host::labels_arg(f, labels_, 5, "labels", n, k);
  host::check_distinct(f);

  if (!f.failed) {
    host::to_zero_based(labels, n);
    host::guarded(f, [&] {
      sort_stability_matrix(sorted, point_order, cluster_rank, stability,
                            labels, n, k, ordering);
    });
    host::to_one_based(labels, n);
    // The routine allocates everything before writing; when it failed, the
    // outputs are as they came and stay so.
    if (!f.failed) {
      host::to_one_based(point_order, n);
      host::to_one_based(cluster_rank, k);
    }
  }
  return host::status_result(f);
}

SEXP _make_stability_image(SEXP image_, SEXP nx_, SEXP ny_, SEXP xmin_,
                           SEXP xmax_, SEXP ymin_, SEXP ymax_, SEXP centres_,
                           SEXP n_clusters_, SEXP beta_, SEXP grid_x_,
                           SEXP grid_y_, SEXP margin_) {
  host::Frame f = host::frame_for("_make_stability_image");
  const host::ImageArgs a =
      host::image_args(f, image_, nx_, ny_, xmin_, xmax_, ymin_, ymax_,
                       centres_, n_clusters_, beta_, grid_x_, grid_y_, margin_);
  host::check_distinct(f);

  if (!f.failed) {
    host::guarded(f, [&] {
      make_stability_image(a.image, a.nx, a.ny, a.xmin, a.xmax, a.ymin,
                           a.ymax, a.centres, a.k, a.beta, a.grid_x, a.grid_y,
                           a.margin);
    });
  }
  return host::status_result(f);
}
