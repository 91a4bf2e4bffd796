// The stability kernel: dispatch on K, the fixed-K specialisations and the
// general routine, in both storage forms.
#include <memory>
#include <vector>

#include "stability/kernel_row.h"
#include "stability/stability.h"

namespace perturbix {

template <typename Out, typename In, std::uint64_t K>
void _calc_stability_matrix_fixed(Out& stability, const In& distances,
                                  std::uint64_t n_points, double beta) {
  static_assert(K >= 2 && K <= 16, "fixed kernel covers K = 2..16");
  const double lambda = detail::sharpness(beta);
  double* out = detail::data_of(stability);
  const double* in = detail::data_of(distances);
  // Rows in blocks: every row of a block sorted first, then the rest taken
  // two sorted rows at a time (local storage of a fixed size).
  constexpr std::uint64_t kBlock = 8;
  detail::FixedRow<K> rows[kBlock];
  std::uint64_t pending[kBlock];
  for (std::uint64_t first = 0; first < n_points; first += kBlock) {
    const std::uint64_t count =
        n_points - first < kBlock ? n_points - first : kBlock;
    double* o = out + first * K;
    const double* d = in + first * K;
    std::uint64_t sorted = 0;
    for (std::uint64_t r = 0; r < count; ++r)
      if (detail::row_sort<K>(o + r * K, d + r * K, K, rows[r]))
        pending[sorted++] = r;
    std::uint64_t p = 0;
#if PERTURBIX_LANES
    for (; p + 1 < sorted; p += 2) {
      const std::uint64_t r0 = pending[p], r1 = pending[p + 1];
      detail::pair_rest<K>(o + r0 * K, o + r1 * K, lambda, rows[r0],
                           rows[r1]);
    }
#endif
    for (; p < sorted; ++p)
      detail::row_rest<K>(o + pending[p] * K, K, lambda, rows[pending[p]]);
  }
}

template <typename Out, typename In>
void _calc_stability_matrix_var(Out& stability, const In& distances,
                                std::uint64_t n_points,
                                std::uint64_t n_clusters, double beta) {
  const double lambda = detail::sharpness(beta);
  if (n_clusters == 0) return;
  // The records, the column indices and six arrays of doubles, allocated
  // once and reused for every row.
  const std::uint64_t k = n_clusters;
  std::unique_ptr<IdxPair[]> pairs(new IdxPair[k]);
  std::unique_ptr<std::uint64_t[]> column(new std::uint64_t[k]);
  std::unique_ptr<double[]> block(new double[6 * k]);
  double* b = block.get();
  detail::SharedRow row{pairs.get(), b,         b + k,     b + 2 * k, b + 3 * k,
                        b + 4 * k,   b + 5 * k, column.get()};
  double* out = detail::data_of(stability);
  const double* in = detail::data_of(distances);
  for (std::uint64_t i = 0; i < n_points; ++i)
    detail::stability_row<0>(out + i * k, in + i * k, k, lambda, row);
}

template <typename Out, typename In>
void _calc_stability_matrix(Out& stability, const In& distances,
                            std::uint64_t n_points, std::uint64_t n_clusters,
                            double beta) {
  switch (n_clusters) {
    case 1: {
      double* out = detail::data_of(stability);
      for (std::uint64_t i = 0; i < n_points; ++i) out[i] = 1.0;
      return;
    }
#define PERTURBIX_FIXED_CASE(K)                                             \
  case K:                                                                   \
    _calc_stability_matrix_fixed<Out, In, K>(stability, distances, n_points, \
                                             beta);                         \
    return;
    PERTURBIX_FIXED_CASE(2)
    PERTURBIX_FIXED_CASE(3)
    PERTURBIX_FIXED_CASE(4)
    PERTURBIX_FIXED_CASE(5)
    PERTURBIX_FIXED_CASE(6)
    PERTURBIX_FIXED_CASE(7)
    PERTURBIX_FIXED_CASE(8)
    PERTURBIX_FIXED_CASE(9)
    PERTURBIX_FIXED_CASE(10)
    PERTURBIX_FIXED_CASE(11)
    PERTURBIX_FIXED_CASE(12)
    PERTURBIX_FIXED_CASE(13)
    PERTURBIX_FIXED_CASE(14)
    PERTURBIX_FIXED_CASE(15)
    PERTURBIX_FIXED_CASE(16)
#undef PERTURBIX_FIXED_CASE
    default:
      _calc_stability_matrix_var<Out, In>(stability, distances, n_points,
                                          n_clusters, beta);
  }
}

void stability_matrix(double* stability, const double* distances,
                      std::uint64_t n_points, std::uint64_t n_clusters,
                      double beta) {
  _calc_stability_matrix<RawOut, RawIn>(stability, distances, n_points,
                                        n_clusters, beta);
}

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

#define PERTURBIX_INSTANTIATE_FIXED(K)                                        \
  template void _calc_stability_matrix_fixed<RawOut, RawIn, K>(              \
      RawOut&, const RawIn&, std::uint64_t, double);                         \
  template void _calc_stability_matrix_fixed<Growable, Growable, K>(         \
      Growable&, const Growable&, std::uint64_t, double);
PERTURBIX_INSTANTIATE_FIXED(2)
PERTURBIX_INSTANTIATE_FIXED(3)
PERTURBIX_INSTANTIATE_FIXED(4)
PERTURBIX_INSTANTIATE_FIXED(5)
PERTURBIX_INSTANTIATE_FIXED(6)
PERTURBIX_INSTANTIATE_FIXED(7)
PERTURBIX_INSTANTIATE_FIXED(8)
PERTURBIX_INSTANTIATE_FIXED(9)
PERTURBIX_INSTANTIATE_FIXED(10)
PERTURBIX_INSTANTIATE_FIXED(11)
PERTURBIX_INSTANTIATE_FIXED(12)
PERTURBIX_INSTANTIATE_FIXED(13)
PERTURBIX_INSTANTIATE_FIXED(14)
PERTURBIX_INSTANTIATE_FIXED(15)
PERTURBIX_INSTANTIATE_FIXED(16)
#undef PERTURBIX_INSTANTIATE_FIXED

}  // namespace perturbix
