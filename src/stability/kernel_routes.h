// The kernel's two routes, each by name, for the tests that hold them to
// the same bits: the rests two rows at a time (any processor) or four
// (processors with AVX2), through a fixed-K routine or the general one, and
// the four-row route with each exp route.
// Callers of the library use the dispatcher, which picks the route itself.
#ifndef PERTURBIX_STABILITY_KERNEL_ROUTES_H
#define PERTURBIX_STABILITY_KERNEL_ROUTES_H

#include <cstdint>

#include "simd/exp_lanes.h"

namespace perturbix {
namespace detail {

// Whether this processor runs the four-row route.
bool quad_route_available();

// The rows of a call by the route named: `quads` four rows at a time (only
// where quad_route_available()), else two; `general` through the general
// routine, else the fixed routine for K (2 to 32, else the general one).
// The four-row route takes its exp calls as the dispatcher does, through
// the fastest exp route of simd/exp_lanes.h available here.
void kernel_by_route(double* out, const double* in, std::uint64_t n_points,
                     std::uint64_t n_clusters, double beta, bool quads,
                     bool general);
// The same with the four-row route's exp calls through `exp` (a route
// available here; the two-row route always takes the scalar exp).
void kernel_by_route(double* out, const double* in, std::uint64_t n_points,
                     std::uint64_t n_clusters, double beta, bool quads,
                     bool general, lanes::ExpRoute exp);

}  // namespace detail
}  // namespace perturbix

#endif  // PERTURBIX_STABILITY_KERNEL_ROUTES_H
