// The argument unpacking of the distance entry points (distance_args.h).
#include "host/distance_args.h"

#include "perturbix.h"

namespace perturbix {
namespace host {
namespace {

// A dist object records its number of points; it must be the n of the
// call, or the packed layout would be read with the wrong column lengths.
void check_dist_size(Frame& f, SEXP pairwise, std::uint64_t n) {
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
    fail(f,
               "argument 5 (pairwise_distances) is a dist of %.0f points, but "
               "n is %llu",
               have, static_cast<unsigned long long>(n));
}

}  // namespace


DistanceArgs distance_args(Frame& f, SEXP distances_, SEXP labels_, SEXP n_,
                           SEXP k_, SEXP pairwise_) {
  DistanceArgs a{};
  a.n = count_arg(f, n_, 3, "n");
  a.k = count_arg(f, k_, 4, "K");
  const std::uint64_t nk = element_count(f, a.n, a.k, 1, "distances");
  a.distances = output_doubles(f, distances_, 1, "distances", nk);
  a.labels = labels_arg(f, labels_, 2, "labels", a.n, a.k);
  // n < 2^31 at the boundary: n(n-1)/2 fits in 64 bits.
  a.pairwise = input_doubles(f, pairwise_, 5, "pairwise_distances",
                                   pair_count(a.n));
  check_dist_size(f, pairwise_, a.n);
  return a;
}

}  // namespace host
}  // namespace perturbix
