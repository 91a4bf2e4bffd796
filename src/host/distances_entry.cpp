// _calculateAverageLinkageDistances and _calculateRepresentativeDistances:
// point-cluster distances from packed pairwise distances, such as an R
// dist object (a double vector with attributes, passed as it is).
#include <cstdint>
#include <vector>

#include "distances/packed.h"
#include "host/entry_points.h"
#include "perturbix.h"

using namespace perturbix;

namespace {

struct DistanceArgs {
  double* distances;
  std::int32_t* labels;
  std::uint64_t n, k;
  const double* pairwise;
};

// A dist object records its number of points; it must be the n of the
// call, or the packed layout would be read with the wrong column lengths.
void check_dist_size(host::Frame& f, SEXP pairwise, std::uint64_t n) {
  if (f.failed) return;
  SEXP size = Rf_getAttrib(pairwise, Rf_install("Size"));
  double have = 0.0;
  if (TYPEOF(size) == INTSXP && XLENGTH(size) == 1 &&
      INTEGER_ELT(size, 0) != NA_INTEGER)
    have = INTEGER_ELT(size, 0);
  else if (TYPEOF(size) == REALSXP && XLENGTH(size) == 1)
    have = REAL_ELT(size, 0);
  else
    return;
  if (have != static_cast<double>(n))
    host::fail(f,
               "argument 5 (pairwise_distances) is a dist of %.0f points, but "
               "n is %llu",
               have, static_cast<unsigned long long>(n));
}

// The checks both entry points share; nothing is touched.
DistanceArgs unpack(host::Frame& f, SEXP distances_, SEXP labels_, SEXP n_,
                    SEXP k_, SEXP pairwise_) {
  DistanceArgs a{};
  a.n = host::count_arg(f, n_, 3, "n");
  a.k = host::count_arg(f, k_, 4, "K");
  const std::uint64_t nk = host::element_count(f, a.n, a.k, 1, "distances");
  a.distances = host::output_doubles(f, distances_, 1, "distances", nk);
  a.labels = host::labels_arg(f, labels_, 2, "labels", a.n, a.k);
  // n < 2^31 at the boundary: n(n-1)/2 fits in 64 bits.
  a.pairwise = host::input_doubles(f, pairwise_, 5, "pairwise_distances",
                                   packed::pair_count(a.n));
  check_dist_size(f, pairwise_, a.n);
  host::check_distinct(f);
  return a;
}

}  // namespace

SEXP _calculateAverageLinkageDistances(SEXP distances_, SEXP labels_, SEXP n_,
                                       SEXP k_, SEXP pairwise_) {
  host::Frame f = host::frame_for("_calculateAverageLinkageDistances");
  const DistanceArgs a = unpack(f, distances_, labels_, n_, k_, pairwise_);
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
  const DistanceArgs a = unpack(f, distances_, labels_, n_, k_, pairwise_);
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
