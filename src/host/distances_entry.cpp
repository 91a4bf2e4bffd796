// _calculateAverageLinkageDistances and _calculateRepresentativeDistances:
// point-cluster distances from packed pairwise distances, such as an R
// dist object (a double vector with attributes, passed as it is).
#include <cstdint>
#include <vector>

#include "host/distance_args.h"
#include "host/entry_points.h"
#include "perturbix.h"

using namespace perturbix;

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
    // The host's labels are only read: the routine gets a 0-based copy,
    // made and released inside the guard.
    host::guarded(f, [&] {
      std::vector<std::int32_t> shifted(a.labels, a.labels + a.n);
      for (std::int32_t& v : shifted) v -= 1;
      calculateRepresentativeDistances(a.distances, shifted.data(), a.n, a.k,
                                       a.pairwise);
    });
  }
  return host::status_result(f);
}
