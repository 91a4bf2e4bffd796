// _calculateAverageLinkageDistances and _calculateRepresentativeDistances
// (on the calling thread) and _cluster_distances_run (on threads, stopped
// by Ctrl-C): point-cluster distances from packed pairwise distances, such
// as an R dist object (a double vector with attributes, passed as it is),
// every one from one unpacking.
#include <cstdint>
#include <vector>

#include "host/distance_args.h"
#include "host/entry_points.h"
#include "host/interrupt.h"
#include "perturbix.h"

using namespace perturbix;

namespace {

// The medoid entry points only read the host's labels: the routine gets a
// 0-based copy, made (and released) inside the caller's guard.
std::vector<std::int32_t> zero_based_copy(const host::DistanceArgs& a) {
  std::vector<std::int32_t> shifted(a.labels, a.labels + a.n);
  for (std::int32_t& v : shifted) v -= 1;
  return shifted;
}

}  // namespace

SEXP _calculateAverageLinkageDistances(SEXP distances_, SEXP labels_, SEXP n_,
                                       SEXP k_, SEXP pairwise_) {
  host::Frame f = host::frame_for("_calculateAverageLinkageDistances");
  const host::DistanceArgs a =
      host::distance_args(f, distances_, labels_, n_, k_, pairwise_);
  host::check_distinct(f);
  if (!f.failed) {
    host::to_zero_based(a.labels, a.n);
    host::guarded(f, [&] {
      calculateAverageLinkageDistances(a.distances, a.labels, a.n, a.k,
                                       a.pairwise);
    });
    host::to_one_based(a.labels, a.n);
  }
  return host::status_result(f);
}

SEXP _calculateRepresentativeDistances(SEXP distances_, SEXP labels_, SEXP n_,
                                       SEXP k_, SEXP pairwise_) {
  host::Frame f = host::frame_for("_calculateRepresentativeDistances");
  const host::DistanceArgs a =
      host::distance_args(f, distances_, labels_, n_, k_, pairwise_);
  host::check_distinct(f);
  if (!f.failed) {
    host::guarded(f, [&] {
      const std::vector<std::int32_t> labels = zero_based_copy(a);
      calculateRepresentativeDistances(a.distances, labels.data(), a.n, a.k,
                                       a.pairwise);
    });
  }
  return host::status_result(f);
}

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
      host::guarded(f, [&] {
        const std::vector<std::int32_t> labels = zero_based_copy(a);
        interrupted = host::stopped(run::calculateRepresentativeDistances(
            a.distances, Layout::columns, labels.data(), a.n, a.k, a.pairwise,
            options, &nan_seen));
      });
    } else {
      host::to_zero_based(a.labels, a.n);
      host::guarded(f, [&] {
        interrupted = host::stopped(run::calculateAverageLinkageDistances(
            a.distances, Layout::columns, a.labels, a.n, a.k, a.pairwise,
            options));
      });
      host::to_one_based(a.labels, a.n);
    }
  }
  host::raise_if_failed(f);
  host::raise_if_interrupted(interrupted);
  seen_out[0] = nan_seen ? 1.0 : 0.0;
  return host::status_result(f);
}
