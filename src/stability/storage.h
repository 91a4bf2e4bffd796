// Element access for the two storage forms of a matrix handle: a raw address
// of doubles, or a growable array read and written in place (never resized).
#ifndef PERTURBIX_STABILITY_STORAGE_H
#define PERTURBIX_STABILITY_STORAGE_H

#include <vector>

namespace perturbix {
namespace detail {

inline double* data_of(double* p) { return p; }
inline const double* data_of(const double* p) { return p; }
inline double* data_of(std::vector<double>& v) { return v.data(); }
inline const double* data_of(const std::vector<double>& v) { return v.data(); }

}  // namespace detail
}  // namespace perturbix

#endif  // PERTURBIX_STABILITY_STORAGE_H
