// Choosing each cluster's representative from its members' summed
// distances; shared by the plain routine and the threaded one.
#ifndef PERTURBIX_DISTANCES_REPRESENTATIVES_H
#define PERTURBIX_DISTANCES_REPRESENTATIVES_H

#include <cstdint>

namespace perturbix {
namespace detail {

// representative[c] (K entries) is the member of cluster c with the
// smallest sum own[i], lowest index on ties; a cluster none of whose sums is
// below +Inf gets its lowest-index member, an empty cluster point 0. `best`
// (K entries) is scratch.
void choose_representatives(std::uint64_t* representative, double* best,
                            const double* own, const std::int32_t* labels,
                            std::uint64_t n, std::uint64_t k);

}  // namespace detail
}  // namespace perturbix

#endif  // PERTURBIX_DISTANCES_REPRESENTATIVES_H
