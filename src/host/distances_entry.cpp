// _calculateAverageLinkageDistances and _calculateRepresentativeDistances
// (on the calling thread) and _cluster_distances_run (on threads, stopped
// by Ctrl-C): point-cluster distances from packed pairwise distances, such
// as an R dist object (a double vector with attributes, passed as it is),
// every one from one unpacking and one label adaptation.
#include <cstdint>
#include <vector>

#include "host/distance_args.h"
#include "host/entry_points.h"
#include "host/interrupt.h"
#include "perturbix.h"

using namespace perturbix;

namespace {

// Runs routine(labels) inside the frame's guard with the labels 0-based.
// The medoid entry points only read the host's labels: their routine gets a
// 0-based copy, made (and released) inside the guard. The average linkage
// gets the host's own, shifted in place and back.
template <typename Routine>
void with_zero_based_labels(host::Frame& f, const host::DistanceArgs& a,
                            bool medoid, Routine routine) {
  if (medoid) {
    host::guarded(f, [&] {
      std::vector<std::int32_t> labels(a.labels, a.labels + a.n);
      for (std::int32_t& v : labels) v -= 1;
      routine(labels.data());
    });
    return;
  }
  host::to_zero_based(a.labels, a.n);
  host::guarded(f, [&] { routine(a.labels); });
  host::to_one_based(a.labels, a.n);
}

// The two plain entry points, which take arguments 1 to 5 and no more.
SEXP plain_distances(const char* entry, SEXP distances_, SEXP labels_,
                     SEXP n_, SEXP k_, SEXP pairwise_, bool medoid) {
  host::Frame f = host::frame_for(entry);
  const host::DistanceArgs a =
      host::distance_args(f, distances_, labels_, n_, k_, pairwise_);
  host::check_distinct(f);
  if (!f.failed)
    with_zero_based_labels(f, a, medoid, [&](const std::int32_t* labels) {
      if (medoid)
        calculateRepresentativeDistances(a.distances, labels, a.n, a.k,
                                         a.pairwise);
      else
        calculateAverageLinkageDistances(a.distances, labels, a.n, a.k,
                                         a.pairwise);
    });
  return host::status_result(f);
}

}  // namespace

SEXP _calculateAverageLinkageDistances(SEXP distances_, SEXP labels_, SEXP n_,
                                       SEXP k_, SEXP pairwise_) {
  return plain_distances("_calculateAverageLinkageDistances", distances_,
                         labels_, n_, k_, pairwise_, false);
}

SEXP _calculateRepresentativeDistances(SEXP distances_, SEXP labels_, SEXP n_,
                                       SEXP k_, SEXP pairwise_) {
  return plain_distances("_calculateRepresentativeDistances", distances_,
                         labels_, n_, k_, pairwise_, true);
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
      static_cast<unsigned long long>(threads),
      static_cast<unsigned long long>(a.n));

  bool interrupted = false;
  bool nan_seen = false;
  if (!f.failed) {
    const RunOptions options = host::interruptible(threads);
    with_zero_based_labels(f, a, medoid, [&](const std::int32_t* labels) {
      interrupted = host::stopped(
          medoid ? run::calculateRepresentativeDistances(
                       a.distances, Layout::columns, labels, a.n, a.k,
                       a.pairwise, options, &nan_seen)
                 : run::calculateAverageLinkageDistances(
                       a.distances, Layout::columns, labels, a.n, a.k,
                       a.pairwise, options));
    });
  }
  host::raise_if_failed(f);
  host::raise_if_interrupted(interrupted);
  seen_out[0] = nan_seen ? 1.0 : 0.0;
  return host::status_result(f);
}
