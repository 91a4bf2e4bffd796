// _sort_stability_matrix and _make_stability_image (on the calling thread),
// _sort_stability_matrix_columns_run and _make_stability_image_run (R's
// layout, on threads, stopped by Ctrl-C): display preparation.
#include <cstdint>
#include <vector>

#include "host/display_args.h"
#include "host/entry_points.h"
#include "host/interrupt.h"
#include "perturbix.h"

using namespace perturbix;

// Prepares a stability matrix for display in two ways: ordering its points and clusters, and
// computing an image over a grid from cluster centres. The four entry points follow one path:
// unpack and check, compute inside guarded, shift indices back to 1-based where there are any, and
// report through the frame. The two on threads also take an interrupt hook, whose stop is carried
// in a flag to the final status. The columns variant adds a second pass, own_cluster_rows, which
// needs the finished ordering while labels and ranks are still 0-based.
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
    // Runs after a failure too, since the labels were shifted in the caller's own vector.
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
    // Unlike the ordering, no argument here holds indices, so nothing is shifted before the call
    // or restored after it.
    host::guarded(f, [&] {
      make_stability_image(a.image, a.nx, a.ny, a.xmin, a.xmax, a.ymin,
                           a.ymax, a.centres, a.k, a.beta, a.grid_x, a.grid_y,
                           a.margin);
    });
  }
  return host::status_result(f);
}

namespace {

// After the ordering (labels and ranks 0-based, the sorted matrix in R's
// layout): each display row's own stability and the 1-based position of
// its cluster. The rows come cluster by cluster in rank order, so the
// cluster sizes give the runs, and no entry is looked up at random. False
// when the hook asked to stop.
bool own_cluster_rows(double* own, std::int32_t* row_cluster,
                      const double* sorted, const std::int32_t* cluster_rank,
                      const std::int32_t* labels, std::uint64_t n,
                      std::uint64_t k, const RunOptions& options) {
  // A power of two, so the mask below gives zero once every 65,536 rows, row 0 included. The hook
  // is called without a null test, so the options passed in must carry one.
  constexpr std::uint64_t kChunk = std::uint64_t{1} << 16;
  std::vector<std::uint64_t> run_length(k, 0);
  for (std::uint64_t i = 0; i < n; ++i) {
    if ((i & (kChunk - 1)) == 0 && options.interrupted(options.context))
      return false;
    // Goes from a point's label to its cluster's rank and counts there. With labels {1, 0, 1} and
    // ranks {1, 0}, run_length becomes {2, 1}.
    ++run_length[static_cast<std::uint64_t>(
        cluster_rank[static_cast<std::uint64_t>(labels[i])])];
  }
  // Carries on across the clusters and is not reset: the run lengths add up to n, so it ends at n,
  // and an empty cluster writes no row.
  std::uint64_t row = 0;
  for (std::uint64_t p = 0; p < k; ++p) {
    // Column p of an n-row matrix stored column by column. In the example above, rows 0 and 1 read
    // column 0, and row 2 reads column 1, entry 1 * 3 + 2 = 5.
    const double* column = sorted + p * n;
    for (std::uint64_t end = row + run_length[p]; row < end; ++row) {
      if ((row & (kChunk - 1)) == 0 && options.interrupted(options.context))
        return false;
      own[row] = column[row];
      // Already 1-based here, so the entry point later shifts the point order and the ranks but
      // not this vector.
      row_cluster[row] = static_cast<std::int32_t>(p + 1);
    }
  }
  return true;
}

}  // namespace

SEXP _make_stability_image_run(SEXP image_, SEXP nx_, SEXP ny_, SEXP xmin_,
                               SEXP xmax_, SEXP ymin_, SEXP ymax_,
                               SEXP centres_, SEXP n_clusters_, SEXP beta_,
                               SEXP grid_x_, SEXP grid_y_, SEXP margin_,
                               SEXP threads_) {
  host::Frame f = host::frame_for("_make_stability_image_run");
  const host::ImageArgs a =
      host::image_args(f, image_, nx_, ny_, xmin_, xmax_, ymin_, ymax_,
                       centres_, n_clusters_, beta_, grid_x_, grid_y_, margin_);
  const std::uint64_t threads = host::thread_arg(f, threads_, 14, "threads");
  host::check_distinct(f);
  host::when_out_of_memory(
      f,
      "stability_image() ran out of memory for its work on %llu threads; "
      "free memory, or pass fewer threads or a smaller grid (nx, ny)",
      static_cast<unsigned long long>(threads));

  bool interrupted = false;
  if (!f.failed) {
    host::guarded(f, [&] {
      interrupted = host::stopped(run::make_stability_image(
          a.image, a.nx, a.ny, a.xmin, a.xmax, a.ymin, a.ymax, a.centres, a.k,
          a.beta, a.grid_x, a.grid_y, a.margin, host::interruptible(threads)));
    });
  }
  return host::status_or_interrupt(f, interrupted);
}

SEXP _sort_stability_matrix_columns_run(SEXP sorted_matrix_, SEXP point_order_,
                                        SEXP cluster_rank_, SEXP stability_,
                                        SEXP labels_, SEXP n_, SEXP k_,
                                        SEXP ordering_, SEXP threads_,
                                        SEXP own_, SEXP row_cluster_) {
  host::Frame f = host::frame_for("_sort_stability_matrix_columns_run");
  const host::SortArgs a =
      host::sort_args(f, sorted_matrix_, point_order_, cluster_rank_,
                      stability_, labels_, n_, k_, ordering_);
  const std::uint64_t threads = host::thread_arg(f, threads_, 9, "threads");
  double* own = host::output_doubles(f, own_, 10, "own", a.n);
  std::int32_t* row_cluster =
      host::output_integers(f, row_cluster_, 11, "row_cluster", a.n);
  host::check_distinct(f);
  host::when_out_of_memory(
      f,
      "sort_stability() ran out of memory for its work (two records of 24 "
      "bytes per point, %llu points); free memory, or sort fewer points",
      static_cast<unsigned long long>(a.n));

  bool interrupted = false;
  if (!f.failed) {
    const RunOptions options = host::interruptible(threads);
    host::to_zero_based(a.labels, a.n);
    host::guarded(f, [&] {
      interrupted = host::stopped(run::sort_stability_matrix_columns(
          a.sorted, a.point_order, a.cluster_rank, a.stability, a.labels, a.n,
          a.k, a.ordering, options));
      // Reads the sorted matrix and the ranks, which are complete only when the ordering ran to
      // its end. A false result means a stop, hence the negation.
      if (!interrupted)
        interrupted = !own_cluster_rows(own, row_cluster, a.sorted,
                                        a.cluster_rank, a.labels, a.n, a.k,
                                        options);
    });
    host::to_one_based(a.labels, a.n);
    // An interrupt in either stage leaves the point order and the ranks without this shift, while
    // the labels above are restored whatever the outcome.
    if (!f.failed && !interrupted) {
      host::to_one_based(a.point_order, a.n);
      host::to_one_based(a.cluster_rank, a.k);
    }
  }
  return host::status_or_interrupt(f, interrupted);
}
