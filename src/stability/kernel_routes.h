// The kernel's two routes, each by name, for the tests that hold them to
// the same bits: the rests two rows at a time (any processor) or four
// (processors with AVX2), through a fixed-K routine or the general one.
// Callers of the library use the dispatcher, which picks the route itself.
#ifndef PERTURBIX_STABILITY_KERNEL_ROUTES_H
#define PERTURBIX_STABILITY_KERNEL_ROUTES_H

#include <cstdint>

namespace perturbix {
namespace detail {

// Whether this processor runs the four-row route.
bool quad_route_available();

// The rows of a call by the route named: `quads` four rows at a time (only
// where quad_route_available()), else two; `general` through the general
// routine, else the fixed routine for K (2 to 32, else the general one).
void kernel_by_route(double* out, const double* in, std::uint64_t n_points,
                     std::uint64_t n_clusters, double beta, bool quads,
                     bool general);

}  // namespace detail
}  // namespace perturbix

#endif  // PERTURBIX_STABILITY_KERNEL_ROUTES_H
