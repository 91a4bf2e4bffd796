// _sort_stability_matrix and _make_stability_image: display preparation.
#include "host/entry_points.h"
#include "host/display_args.h"
#include "perturbix.h"

using namespace perturbix;

SEXP _sort_stability_matrix(SEXP sorted_matrix_, SEXP point_order_,
                            SEXP cluster_rank_, SEXP stability_, SEXP labels_,
                            SEXP n_, SEXP k_, SEXP ordering_) {
  host::Frame f = host::frame_for("_sort_stability_matrix");
  const host::SortArgs a =
      host::sort_args(f, sorted_matrix_, point_order_, cluster_rank_,
                      stability_, labels_, n_, k_, ordering_);
  host::check_distinct(f);

  if (!f.failed) {
    host::to_zero_based(a.labels, a.n);
    host::guarded(f, [&] {
      sort_stability_matrix(a.sorted, a.point_order, a.cluster_rank,
                            a.stability, a.labels, a.n, a.k, a.ordering);
    });
    host::to_one_based(a.labels, a.n);
    // The routine allocates everything before writing; when it failed, the
    // outputs are as they came and stay so.
    if (!f.failed) {
      host::to_one_based(a.point_order, a.n);
      host::to_one_based(a.cluster_rank, a.k);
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
