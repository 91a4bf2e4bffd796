// Stability kernel on arbitrary K, n, beta and distances (signed zeros,
// infinities, NaN, negatives, extremes). For every input:
//   - every output entry is written, nothing past it, the input is unchanged;
//   - the raw and growable forms, the general routine and the dispatcher
//     (the fixed specialisation for K = 2..32) give the same bits, and so do
//     single-row calls (a NaN matches any NaN: see same_result);
//   - K = 1 gives 1.0; a row whose minimum is zero gets 1/z at its z zero
//     columns and 0 elsewhere; a ranked row holding a NaN is NaN throughout;
//   - a finite, non-negative row with finite sharpness sums to 1 within 1e-9
//     unless its normalised values leave the finite range (see
//     `well_scaled`), with every entry in [0, 1] (same margin) when the
//     sharpness is moderate (see check_row).
#include <cmath>
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "perturbix.h"

namespace {

using perturbix::Growable;
using perturbix::RawIn;
using perturbix::RawOut;

// The kernel divides every value of a ranked row by its minimum (plus
// 1e-32), then forms a[k] * S[k-1] and its reciprocals. When those leave the
// finite range (a spread beyond about 1e300 between the smallest and largest
// distance of a row), the defined arithmetic reaches inf * 0 and the row is
// NaN; such rows are outside the sum-to-one promise, so they are recognised
// here from the same quantities the kernel forms.
bool well_scaled(const double* row, std::uint64_t k) {
  double m = row[0];
  for (std::uint64_t j = 1; j < k; ++j)
    if (row[j] < m) m = row[j];
  if (m == 0.0) return true;
  const double d = m + 1e-32;
  double reciprocal_sum = 0.0, largest = 0.0;
  for (std::uint64_t j = 0; j < k; ++j) {
    const double a = row[j] / d;
    if (!std::isfinite(a) || !std::isfinite(1.0 / a)) return false;
    reciprocal_sum += 1.0 / a;
    if (a > largest) largest = a;
  }
  // Every a[k] * S[k-1] is at most the largest value times the whole sum.
  return std::isfinite(reciprocal_sum) &&
         std::isfinite(largest * reciprocal_sum * reciprocal_sum);
}

void check_row(const double* out, const double* in, std::uint64_t k,
               double lambda) {
  // The row as the kernel sees it: negatives (and -inf) clamped to +0.
  std::vector<double> x(in, in + k);
  bool finite = true, has_nan = false;
  for (double& v : x) {
    if (v < 0.0) v = 0.0;
    finite = finite && std::isfinite(v);
    has_nan = has_nan || std::isnan(v);
  }
  double m = x[0];
  for (std::uint64_t j = 1; j < k; ++j)
    if (x[j] < m) m = x[j];

  if (m == 0.0) {
    std::uint64_t zeros = 0;
    for (double v : x) zeros += (v == 0.0);
    const double share = 1.0 / static_cast<double>(zeros);
    for (std::uint64_t j = 0; j < k; ++j)
      FUZZ_REQUIRE(fuzz::same_bits(out[j], x[j] == 0.0 ? share : 0.0),
                   "zero rule: 1/z at the zero columns, 0 elsewhere");
    return;
  }
  if (has_nan) {
    for (std::uint64_t j = 0; j < k; ++j)
      FUZZ_REQUIRE(std::isnan(out[j]), "a ranked row with NaN is all NaN");
    return;
  }
  if (!finite || !std::isfinite(lambda) || !well_scaled(x.data(), k)) return;
  double sum = 0.0;
  for (std::uint64_t j = 0; j < k; ++j) {
    // Tied values give exponents k - a[k]*S[k-1] that are 0 only up to
    // rounding; a sharpness near 1e308 blows those last bits up into weights
    // of 0 or 1, and single entries can leave [0, 1] while the row still
    // sums to 1. Below a sharpness of 1e3 the blow-up stays far inside the
    // margin.
    if (lambda <= 1e3)
      FUZZ_REQUIRE(out[j] >= -1e-9 && out[j] <= 1.0 + 1e-9,
                   "a stability lies in [0, 1]");
    sum += out[j];
  }
  FUZZ_REQUIRE(std::fabs(sum - 1.0) <= 1e-9, "a finite row sums to 1");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::uint64_t k = in.ConsumeIntegralInRange<std::uint64_t>(0, 40);
  const std::uint64_t n = in.ConsumeIntegralInRange<std::uint64_t>(0, 8);
  const double beta = fuzz::pick_beta(in);
  const std::uint64_t total = n * k;

  fuzz::Buffer<double> dist(total);
  for (std::uint64_t i = 0; i < total; ++i) dist[i] = fuzz::pick_value(in);
  fuzz::Buffer<double> dist_before(total);
  for (std::uint64_t i = 0; i < total; ++i) dist_before[i] = dist[i];

  // K = 1 writes n entries; K = 0 none.
  const std::uint64_t written = k == 1 ? n : total;
  fuzz::Buffer<double> out(written);
  out.fill(fuzz::sentinel());
  perturbix::stability_matrix(out.get(), dist.get(), n, k, beta);
  FUZZ_REQUIRE(fuzz::none_sentinel(out), "every output entry is written");
  FUZZ_REQUIRE(fuzz::same_contents(dist, dist_before), "input unchanged");

  if (k == 1) {
    for (std::uint64_t i = 0; i < n; ++i)
      FUZZ_REQUIRE(out[i] == 1.0, "one cluster gives 1.0");
    return 0;
  }
  if (k == 0) return 0;

  // The growable form, exactly n*K elements each.
  {
    Growable g_in(dist.get(), dist.get() + total);
    Growable g_out(total, fuzz::sentinel());
    perturbix::_calc_stability_matrix<Growable, Growable>(g_out, g_in, n, k,
                                                          beta);
    for (std::uint64_t i = 0; i < total; ++i)
      FUZZ_REQUIRE(fuzz::same_result(g_out[i], out[i]),
                   "growable form gives the raw form's bits");
  }

  // The general routine, in both forms: the specialisation's bits for
  // K <= 32, its own (through the dispatcher) above.
  {
    fuzz::Buffer<double> var(total);
    var.fill(fuzz::sentinel());
    RawOut o = var.get();
    RawIn i = dist.get();
    perturbix::_calc_stability_matrix_var<RawOut, RawIn>(o, i, n, k, beta);
    for (std::uint64_t e = 0; e < total; ++e)
      FUZZ_REQUIRE(fuzz::same_result(var[e], out[e]),
                   "general routine gives the specialisation's bits");
    Growable g_in(dist.get(), dist.get() + total);
    Growable g_out(total, fuzz::sentinel());
    perturbix::_calc_stability_matrix_var<Growable, Growable>(g_out, g_in, n,
                                                              k, beta);
    for (std::uint64_t e = 0; e < total; ++e)
      FUZZ_REQUIRE(fuzz::same_result(g_out[e], out[e]),
                   "general routine, growable form, same bits");
  }

  const double lambda_raw = std::exp(beta) - 1.0;
  const double lambda = lambda_raw > 0.0 ? lambda_raw : 0.0;
  for (std::uint64_t r = 0; r < n; ++r) {
    // Rows are independent: a one-row call gives the same bits.
    fuzz::Buffer<double> one(k);
    one.fill(fuzz::sentinel());
    perturbix::stability_matrix(one.get(), dist.get() + r * k, 1, k, beta);
    for (std::uint64_t j = 0; j < k; ++j)
      FUZZ_REQUIRE(fuzz::same_result(one[j], out[r * k + j]),
                   "a single-row call gives the same row");
    check_row(out.get() + r * k, dist.get() + r * k, k, lambda);
  }
  return 0;
}
