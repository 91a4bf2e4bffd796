// The entry points of run_entries.h. Each checks its arguments as the plain
// entry point does, runs the routine of perturbix::run with R's interrupt
// as its hook, undoes the label shift, and only then raises an error or the
// interrupt, from its own frame.
#include <climits>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/page_buffer.h"
#include "host/display_args.h"
#include "host/distance_args.h"
#include "host/interrupt.h"
#include "host/run_entries.h"
#include "host/scoring_args.h"
#include "parallel/kernel_rows.h"
#include "perturbix.h"

using namespace perturbix;

namespace {

bool stopped(RunStatus status) { return status == RunStatus::interrupted; }

// std::isnan holds for R's NA_real_ as well as for an ordinary NaN, so both count as missing in a
// double vector. R stores a logical NA as the same int as NA_INTEGER, so the int overload serves
// logical vectors too.
bool is_na(double v) { return std::isnan(v); }
bool is_na(int v) { return v == NA_INTEGER; }

// Sets *at to the position (1-based) of the first NA among the `count`
// values, 0 when there is none; polls for an interrupt every 2^20 values
// and returns true when one came.
template <typename T>
bool first_na(const T* x, std::uint64_t count, const RunOptions& options,
              std::uint64_t* at) {
  // The block size sets how long a Ctrl-C can wait: the hook runs once before each block and never
  // inside one. With no values the loop is not entered, the hook is not called, and *at stays 0.
  constexpr std::uint64_t kChunk = std::uint64_t{1} << 20;
  *at = 0;
  for (std::uint64_t start = 0; start < count; start += kChunk) {
    if (options.interrupted(options.context)) return true;
    // Comparing what is left, rather than start + kChunk, keeps the sum from overflowing near the
    // top of the range. With count = 2^20 + 5 the second block starts at 2^20, has 5 values left,
    // and so ends at count.
    const std::uint64_t end = count - start < kChunk ? count : start + kChunk;
    bool any = false;
    // This pass asks only whether the block holds an NA, without leaving early, which keeps the
    // common case a plain loop. The position is looked for in a second pass, over the one block
    // that has an NA. For {1, NA, 3} the second pass stops at i = 1 and sets *at to 2.
    for (std::uint64_t i = start; i < end; ++i) any |= is_na(x[i]);
    if (any) {
      for (std::uint64_t i = start; i < end; ++i)
        if (is_na(x[i])) {
          *at = i + 1;
          // False means "not interrupted", not "nothing found"; the caller tells those apart by
          // *at.
          return false;
        }
    }
  }
  return false;
}

// After the ordering (labels and ranks 0-based, the sorted matrix in R's
// layout): each display row's own stability and the 1-based position of
// its cluster. The rows come cluster by cluster in rank order, so the
// cluster sizes give the runs, and no entry is looked up at random. False
// when the hook asked to stop.
bool own_cluster_rows(double* own, std::int32_t* row_cluster,
                      const double* sorted, const std::int32_t* cluster_rank,
                      const std::int32_t* labels, std::uint64_t n,
                      std::uint64_t k, const RunOptions& options) {
  // A power of two, so that `i & (kChunk - 1)` is 0 just at 0, 65536, 131072 and so on. Both loops
  // below poll the hook at those rows.
  constexpr std::uint64_t kChunk = std::uint64_t{1} << 16;
  // This allocation can throw, so the function has to be called from inside host::guarded.
  std::vector<std::uint64_t> run_length(k, 0);
  for (std::uint64_t i = 0; i < n; ++i) {
    if ((i & (kChunk - 1)) == 0 && options.interrupted(options.context))
      return false;
    // Counts by rank, not by label: run_length[p] is the number of points in the cluster shown at
    // position p. With labels {0, 1, 0, 0} and cluster_rank {1, 0}, cluster 1 comes first and
    // run_length is {1, 3}.
    ++run_length[static_cast<std::uint64_t>(
        cluster_rank[static_cast<std::uint64_t>(labels[i])])];
  }
  std::uint64_t row = 0;
  for (std::uint64_t p = 0; p < k; ++p) {
    // Column p of the sorted matrix belongs to the cluster of rank p, and each column holds n
    // values. In the example above row 0 reads column 0, then rows 1 to 3 read column 1, which
    // starts at sorted + 4.
    const double* column = sorted + p * n;
    // `row` carries on from one cluster to the next, so the runs join without gaps and end at n,
    // the sum of the run lengths. A cluster with no points has end == row and writes nothing.
    for (std::uint64_t end = row + run_length[p]; row < end; ++row) {
      if ((row & (kChunk - 1)) == 0 && options.interrupted(options.context))
        return false;
      own[row] = column[row];
      // p counts from 0 while R counts columns from 1, so the rows of the first cluster shown get
      // 1.
      row_cluster[row] = static_cast<std::int32_t>(p + 1);
    }
  }
  return true;
}

}  // namespace

// Fills a new n by K matrix on the requested threads and puts two 0 or 1 flags in `seen_`: NaN
// among the distances, then NaN among the stabilities. The checks finish and any error is raised
// before the matrix is allocated.
SEXP _stability_matrix_columns_run(SEXP distances_, SEXP n_, SEXP k_,
                                   SEXP beta_, SEXP threads_, SEXP seen_) {
  host::Frame f = host::frame_for("_stability_matrix_columns_run");
  const std::uint64_t n = host::count_arg(f, n_, 2, "n");
  const std::uint64_t k = host::count_arg(f, k_, 3, "K");
  const double beta = host::real_scalar(f, beta_, 4, "beta");
  const std::uint64_t threads = host::thread_arg(f, threads_, 5, "threads");
  const std::uint64_t nk = host::element_count(f, n, k, 1, "distances");
  const double* distances =
      host::input_doubles(f, distances_, 1, "distances", nk);
  double* seen_out = host::output_doubles(f, seen_, 6, "seen", 2);
  host::check_distinct(f);
  // R matrix dimensions are int, so this bound must hold before the casts in Rf_allocMatrix.
  if (!f.failed && (n > INT_MAX || k > INT_MAX))
    host::fail(f, "argument 2 (n) and 3 (K) must each be at most %d", INT_MAX);
  host::raise_if_failed(f);
  host::when_out_of_memory(
      f,
      "point_stability() ran out of memory for its work on %llu threads "
      "(a few rows of K values each); free memory, or pass threads = 1 or "
      "fewer rows of d at a time",
      static_cast<unsigned long long>(threads == 0 ? 1 : threads));

  // The result, left uninitialised: the kernel writes every entry.
  SEXP out = Rf_protect(Rf_allocMatrix(REALSXP, static_cast<int>(n),
                                       static_cast<int>(k)));
  double* stability = REAL(out);
  bool interrupted = false;
  parallel::NanSeen seen;
  // The matrix is allocated before this call, not in it, because R's allocator reports failure by
  // a jump, which must not pass through the C++ frames below.
  host::guarded(f, [&] {
    interrupted = stopped(parallel::kernel_to_columns(
        stability, distances, true, n, k, beta, host::interruptible(threads),
        &seen));
  });
  // Either raise leaves with `out` still protected; R resets its protect stack on such a jump, so
  // only the normal return has to unprotect.
  host::raise_if_failed(f);
  host::raise_if_interrupted(interrupted);
  seen_out[0] = seen.distances ? 1.0 : 0.0;
  seen_out[1] = seen.stability ? 1.0 : 0.0;
  Rf_unprotect(1);
  return out;
}

namespace {

// _calculateScores_run and _calculateScores_range_run: one unpacking, one
// call. `first_` is null for the whole score (its baselines from the first).
SEXP score_run(const char* entry, SEXP scores_, SEXP cluster_, SEXP stability_,
               SEXP distances_, SEXP labels_, SEXP n_, SEXP k_, SEXP seed_,
               SEXP b_, SEXP beta_, SEXP permute_, SEXP by_column_,
               SEXP threads_, SEXP first_) {
  // The scalars sit at arguments 6 to 12 (n, K, seed, B, beta, permute, by_column), which puts
  // threads at 13 and, for a range, first at 14. These numbers are used in the messages and must
  // move with the signatures.
  host::Frame f = host::frame_for(entry);
  const host::ScoringScalars s = host::scoring_scalars(
      f, n_, k_, seed_, b_, beta_, permute_, by_column_, 6);
  const std::uint64_t n = s.n, k = s.k, b = s.b;
  const std::uint64_t threads = host::thread_arg(f, threads_, 13, "threads");
  // This tests the C++ pointer, not R's NULL: the whole-score entry passes nullptr, and baselines
  // then start at 0. An R NULL is a real object and goes on to count_arg.
  const std::uint64_t first =
      first_ == nullptr ? 0 : host::count_arg(f, first_, 14, "first");
  // The sizes come before the arrays because each array is checked against its own: n by K for the
  // stabilities and distances, K by K for cluster_stability.
  const std::uint64_t nk = host::element_count(f, n, k, 3, "stability");
  const std::uint64_t kk = host::element_count(f, k, k, 2, "cluster_stability");
  double* scores = host::output_doubles(f, scores_, 1, "scores", b);
  double* cluster = host::output_doubles(f, cluster_, 2, "cluster_stability", kk);
  double* stability = host::output_doubles(f, stability_, 3, "stability", nk);
  const double* distances =
      host::input_doubles(f, distances_, 4, "distances", nk);
  std::int32_t* labels = host::labels_arg(f, labels_, 5, "labels", n, k);
  // This sees the arrays only through f, so it has to follow the last unpacking.
  host::check_distinct(f);
  host::when_out_of_memory(
      f,
      "stability_score() ran out of memory for its work on %llu threads "
      "(each thread past the first may hold its own shuffled copy of the "
      "%llu-by-%llu distances); pass fewer threads (threads = 1 holds the "
      "least), fewer baselines, or fewer points",
      static_cast<unsigned long long>(threads == 0 ? 1 : threads),
      static_cast<unsigned long long>(n), static_cast<unsigned long long>(k));

  bool interrupted = false;
  if (!f.failed) {
    // The shift is made in place, so it must be paired with the one back below. Both stand outside
    // the lambda, so a run that fails or is stopped still gives the labels back 1-based, and a
    // failed check leaves them untouched.
    host::to_zero_based(labels, n);
    host::guarded(f, [&] {
      interrupted = stopped(run::calculateScores_columns_range(
          scores, cluster, stability, distances, labels, n, k, s.seed, first,
          b, s.beta, s.permute, s.by_column, host::interruptible(threads)));
    });
    host::to_one_based(labels, n);
  }
  // If the lambda ends by an exception, `interrupted` is still false and f holds the error, which
  // is the one raised.
  return host::status_or_interrupt(f, interrupted);
}

}  // namespace

SEXP _calculateScores_run(SEXP scores_, SEXP cluster_, SEXP stability_,
                          SEXP distances_, SEXP labels_, SEXP n_, SEXP k_,
                          SEXP seed_, SEXP b_, SEXP beta_, SEXP permute_,
                          SEXP by_column_, SEXP threads_) {
  return score_run("_calculateScores_run", scores_, cluster_, stability_,
                   distances_, labels_, n_, k_, seed_, b_, beta_, permute_,
                   by_column_, threads_, nullptr);
}

SEXP _calculateScores_range_run(SEXP scores_, SEXP cluster_, SEXP stability_,
                                SEXP distances_, SEXP labels_, SEXP n_,
                                SEXP k_, SEXP seed_, SEXP b_, SEXP beta_,
                                SEXP permute_, SEXP by_column_, SEXP threads_,
                                SEXP first_) {
  return score_run("_calculateScores_range_run", scores_, cluster_,
                   stability_, distances_, labels_, n_, k_, seed_, b_, beta_,
                   permute_, by_column_, threads_, first_);
}

// Distances between clusters, by medoid or by average linkage as `medoid_` says. The two branches
// treat the labels differently: the medoid one works on a shifted copy, the other shifts the
// caller's labels and shifts them back.
SEXP _cluster_distances_run(SEXP distances_, SEXP labels_, SEXP n_, SEXP k_,
                            SEXP pairwise_, SEXP medoid_, SEXP threads_,
                            SEXP seen_) {
  host::Frame f = host::frame_for("_cluster_distances_run");
  const host::DistanceArgs a =
      host::distance_args(f, distances_, labels_, n_, k_, pairwise_);
  const bool medoid = host::flag_arg(f, medoid_, 6, "medoid");
  const std::uint64_t threads = host::thread_arg(f, threads_, 7, "threads");
  double* seen_out = host::output_doubles(f, seen_, 8, "seen", 1);
  host::check_distinct(f);
  host::when_out_of_memory(
      f,
      "cluster_distances() ran out of memory for its work on %llu threads "
      "(a few vectors of n = %llu values); free memory, or pass fewer "
      "threads or fewer points",
      static_cast<unsigned long long>(threads == 0 ? 1 : threads),
      static_cast<unsigned long long>(a.n));

  bool interrupted = false;
  bool nan_seen = false;
  if (!f.failed) {
    const RunOptions options = host::interruptible(threads);
    if (medoid) {
      // As _calculateRepresentativeDistances: the host's labels are only
      // read, the routine gets a 0-based copy.
      host::guarded(f, [&] {
        // The copy lives inside the lambda so that running out of memory here is reported through
        // f, and so that its destructor has run before R's jump below.
        std::vector<std::int32_t> shifted(a.labels, a.labels + a.n);
        for (std::int32_t& v : shifted) v -= 1;
        interrupted = stopped(run::calculateRepresentativeDistances(
            a.distances, shifted.data(), a.n, a.k, a.pairwise, options,
            &nan_seen));
      });
    } else {
      // Here the labels themselves are shifted, so the way back stands after the guarded call and
      // runs whatever its outcome.
      host::to_zero_based(a.labels, a.n);
      host::guarded(f, [&] {
        interrupted = stopped(run::calculateAverageLinkageDistances(
            a.distances, a.labels, a.n, a.k, a.pairwise, options));
      });
      host::to_one_based(a.labels, a.n);
    }
  }
  // By now both branches have left the labels 1-based, so jumping out is allowed. The order
  // matters too: a recorded error goes before an interrupt.
  host::raise_if_failed(f);
  host::raise_if_interrupted(interrupted);
  // Only the medoid routine is given nan_seen, so after average linkage this value is 0 whatever
  // the distances hold.
  seen_out[0] = nan_seen ? 1.0 : 0.0;
  return host::status_result(f);
}

// Returns the 1-based position of the first NA in x, or 0 when there is none. It scans the vector
// in place on the calling thread, polling for Ctrl-C between blocks.
SEXP _first_na(SEXP x) {
  host::Frame f = host::frame_for("_first_na");
  const SEXPTYPE type = static_cast<SEXPTYPE>(TYPEOF(x));
  if (type != REALSXP && type != INTSXP && type != LGLSXP)
    host::fail(f, "argument 1 (x) must be a double, integer or logical "
                  "vector, got %s", Rf_type2char(TYPEOF(x)));
  // XLENGTH is asked only once the type is known to be one of the three vectors; otherwise the
  // count stays 0 and the scan is skipped.
  const std::uint64_t count =
      f.failed ? 0 : static_cast<std::uint64_t>(XLENGTH(x));
  std::uint64_t at = 0;
  bool interrupted = false;
  if (!f.failed) {
    const RunOptions options = host::interruptible(1);
    // The scan allocates nothing, so it needs no host::guarded. Logical vectors share the int
    // overload with integer ones.
    interrupted = type == REALSXP
                      ? first_na(REAL(x), count, options, &at)
                      : first_na(type == INTSXP ? INTEGER(x) : LOGICAL(x),
                                 count, options, &at);
  }
  host::raise_if_failed(f);
  host::raise_if_interrupted(interrupted);
  // A double, because a long vector can have its first NA beyond the largest R integer.
  return host::real_result(f, static_cast<double>(at));
}

// Allocates a double vector of `count` values and passes its memory to advise_large_pages before
// anything is written to it. The values are uninitialised, so the caller must fill them before
// reading.
SEXP _large_page_doubles(SEXP count_) {
  host::Frame f = host::frame_for("_large_page_doubles");
  const double count = host::real_scalar(f, count_, 1, "count");
  const double most = static_cast<double>(R_XLEN_T_MAX);
  // Written as a negated "is valid" so that NaN, which fails every comparison, is refused too. 2.5
  // is refused because its floor is 2.
  if (!f.failed && !(count >= 0 && count <= most && count == std::floor(count)))
    host::fail(f, "argument 1 (count) must be a whole number from 0 to %.0f",
               most);
  // The raise must come before the allocation: converting a negative, NaN or oversized double to
  // R_xlen_t is undefined.
  host::raise_if_failed(f);
  SEXP out = Rf_allocVector(REALSXP, static_cast<R_xlen_t>(count));
  advise_large_pages(REAL(out), static_cast<std::uint64_t>(count));
  return out;
}

// Draws into the caller's `image_`. The first 13 arguments are unpacked by image_args, so threads
// is number 14. No labels are involved, so there is nothing to undo between the guarded call and
// the final raise.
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
      static_cast<unsigned long long>(threads == 0 ? 1 : threads));

  bool interrupted = false;
  if (!f.failed) {
    host::guarded(f, [&] {
      interrupted = stopped(run::make_stability_image(
          a.image, a.nx, a.ny, a.xmin, a.xmax, a.ymin, a.ymax, a.centres, a.k,
          a.beta, a.grid_x, a.grid_y, a.margin, host::interruptible(threads)));
    });
  }
  return host::status_or_interrupt(f, interrupted);
}

// Sorts the stability matrix for display, then derives from the result each row's own stability
// and cluster position. Both steps share one set of options, so Ctrl-C can stop either.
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
    // The labels stay 0-based through both steps, since own_cluster_rows uses them as indices into
    // cluster_rank.
    host::to_zero_based(a.labels, a.n);
    host::guarded(f, [&] {
      interrupted = stopped(run::sort_stability_matrix_columns(
          a.sorted, a.point_order, a.cluster_rank, a.stability, a.labels, a.n,
          a.k, a.ordering, options));
      // own_cluster_rows reads what the sort wrote, so it runs only after a complete one. It
      // returns false when stopped, the opposite sense of `interrupted`, hence the negation.
      if (!interrupted)
        interrupted = !own_cluster_rows(own, row_cluster, a.sorted,
                                        a.cluster_rank, a.labels, a.n, a.k,
                                        options);
    });
    host::to_one_based(a.labels, a.n);
    // The order and the ranks are outputs, so they are turned 1-based only when both steps
    // finished. This has to wait until own_cluster_rows is done, which indexes with the 0-based
    // ranks. The labels are the caller's input and are shifted back in every case.
    if (!f.failed && !interrupted) {
      host::to_one_based(a.point_order, a.n);
      host::to_one_based(a.cluster_rank, a.k);
    }
  }
  return host::status_or_interrupt(f, interrupted);
}
