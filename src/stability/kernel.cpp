// The stability kernel: dispatch on K, the fixed-K specialisations and the
// general routine, in both storage forms. The rows themselves are
// kernel_row.h's, one body for every K; each storage form only hands over
// the addresses of its elements.
#include "simd/quad_values.h"  // first: quiets the note on passing quads
#include "stability/kernel_row.h"
#include "stability/kernel_routes.h"
#include "stability/stability.h"
#include "stability/storage.h"

namespace perturbix {

namespace {

// One compiled body per fixed K, shared by both storage forms.
template <std::uint64_t K>
void fixed_rows(double* out, const double* in, std::uint64_t n_points,
                double beta) {
  // K goes in twice, as the template argument that fixes the body and as the row length, so the
  // two agree by construction.
  detail::stability_rows<K>(out, in, n_points, K, beta);
}

}  // namespace

// Both storage forms are reduced to plain element addresses here, so for one K they run the same
// fixed_rows<K> and give the same bits.
template <typename Out, typename In, std::uint64_t K>
void _calc_stability_matrix_fixed(Out& stability, const In& distances,
                                  std::uint64_t n_points, double beta) {
  // K = 1 has no fixed body; _calc_stability_matrix answers it before the fixed cases.
  static_assert(K >= 2 && K <= 32, "fixed kernel covers K = 2..32");
  fixed_rows<K>(detail::data_of(stability), detail::data_of(distances),
                n_points, beta);
}

template <typename Out, typename In>
void _calc_stability_matrix_var(Out& stability, const In& distances,
                                std::uint64_t n_points,
                                std::uint64_t n_clusters, double beta) {
  // Rows without entries leave nothing to write, so the output is not touched.
  if (n_clusters == 0) return;
  // Template argument 0 marks a K known only at run time; the row length then comes from
  // n_clusters.
  detail::stability_rows<0>(detail::data_of(stability),
                            detail::data_of(distances), n_points, n_clusters,
                            beta);
}

template <typename Out, typename In>
void _calc_stability_matrix(Out& stability, const In& distances,
                            std::uint64_t n_points, std::uint64_t n_clusters,
                            double beta) {
  switch (n_clusters) {
    // A single cluster takes the whole of each point: every entry is 1.0 whatever beta is, and the
    // distances are not read, so a NaN among them does not reach the output.
    case 1: {
      double* out = detail::data_of(stability);
      for (std::uint64_t i = 0; i < n_points; ++i) out[i] = 1.0;
      return;
    }
// Each K of the list becomes a case that turns the run-time count into a template argument and
// returns, so no case falls into the next.
#define PERTURBIX_FIXED_CASE(K)                                             \
  case K:                                                                   \
    _calc_stability_matrix_fixed<Out, In, K>(stability, distances, n_points, \
                                             beta);                         \
    return;
    PERTURBIX_FIXED_K(PERTURBIX_FIXED_CASE)
#undef PERTURBIX_FIXED_CASE
    default:
      // Takes every K outside the list: 40 runs the general routine, and 0 returns from it at
      // once.
      _calc_stability_matrix_var<Out, In>(stability, distances, n_points,
                                          n_clusters, beta);
  }
}

namespace detail {

lanes::ExpArray wide_exps() {
  return lanes::exp_array(lanes::fastest_exp_route());
}

bool quad_route_available() {
#if PERTURBIX_WIDE_LANES
  return lanes::wide_lanes_available();
#else
  return false;
#endif
}

namespace {

// KC is the compile-time K, or 0 when only k_run tells the row length. Nothing here asks
// quad_route_available: the choice of `quads` is the caller's.
template <std::uint64_t KC>
void by_route(double* out, const double* in, std::uint64_t n_points,
              std::uint64_t k_run, double beta, bool quads,
              lanes::ExpRoute exp) {
#if PERTURBIX_WIDE_LANES
  if (quads)
    return wide_rows<KC>(out, in, n_points, k_run, beta,
                         lanes::exp_array(exp));
#else
  (void)quads;
#endif
  (void)exp;
  // Reached when `quads` is false, and also when it is true in a build without wide lanes; `exp`
  // has no effect on this path.
  pair_rows<KC>(out, in, n_points, k_run, beta);
}

}  // namespace

// Runs the kernel on a route the caller picks. `general` skips the fixed bodies even for a K that
// has one. K = 1 has no shortcut here, unlike in _calc_stability_matrix: it goes through the
// general rows.
void kernel_by_route(double* out, const double* in, std::uint64_t n_points,
                     std::uint64_t n_clusters, double beta, bool quads,
                     bool general, lanes::ExpRoute exp) {
  if (n_clusters == 0) return;
  if (!general) {
    switch (n_clusters) {
#define PERTURBIX_ROUTE_CASE(K)                                \
  case K:                                                      \
    return by_route<K>(out, in, n_points, K, beta, quads, exp);
      PERTURBIX_FIXED_K(PERTURBIX_ROUTE_CASE)
#undef PERTURBIX_ROUTE_CASE
      default:
        // Leaves only the switch, so K = 40 with `general` false ends in by_route<0> below, just
        // as K = 8 does with `general` true.
        break;
    }
  }
  by_route<0>(out, in, n_points, n_clusters, beta, quads, exp);
}

void kernel_by_route(double* out, const double* in, std::uint64_t n_points,
                     std::uint64_t n_clusters, double beta, bool quads,
                     bool general) {
  kernel_by_route(out, in, n_points, n_clusters, beta, quads, general,
                  lanes::fastest_exp_route());
}

}  // namespace detail

void stability_matrix(double* stability, const double* distances,
                      std::uint64_t n_points, std::uint64_t n_clusters,
                      double beta) {
  _calc_stability_matrix<RawOut, RawIn>(stability, distances, n_points,
                                        n_clusters, beta);
}

// The template bodies stand in this source file, so callers elsewhere, such as the block kernel,
// link against the instances named from here on. A new storage form needs its own lines.
template void _calc_stability_matrix<RawOut, RawIn>(RawOut&, const RawIn&,
                                                    std::uint64_t,
                                                    std::uint64_t, double);
template void _calc_stability_matrix<Growable, Growable>(Growable&,
                                                         const Growable&,
                                                         std::uint64_t,
                                                         std::uint64_t, double);
template void _calc_stability_matrix_var<RawOut, RawIn>(RawOut&, const RawIn&,
                                                        std::uint64_t,
                                                        std::uint64_t, double);
template void _calc_stability_matrix_var<Growable, Growable>(
    Growable&, const Growable&, std::uint64_t, std::uint64_t, double);

// The list that builds the switch cases also drives these instances, so a K added to it gets its
// case and both storage forms together; one above 32 stops at the static_assert.
#define PERTURBIX_INSTANTIATE_FIXED(K)                                        \
  template void _calc_stability_matrix_fixed<RawOut, RawIn, K>(              \
      RawOut&, const RawIn&, std::uint64_t, double);                         \
  template void _calc_stability_matrix_fixed<Growable, Growable, K>(         \
      Growable&, const Growable&, std::uint64_t, double);
PERTURBIX_FIXED_K(PERTURBIX_INSTANTIATE_FIXED)
#undef PERTURBIX_INSTANTIATE_FIXED

}  // namespace perturbix
