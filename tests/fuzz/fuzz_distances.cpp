// Average-linkage and representative-point distances with arbitrary labels
// in range (sometimes all one cluster, often leaving clusters empty) and
// arbitrary packed values (NaN, infinities, negatives, extremes). For every
// input and both routines:
//   - every output entry is written when n >= 1 (nothing when n = 0, and
//     nothing past the output or the packed vector), inputs unchanged;
//   - the output equals a straightforward reference that follows the
//     definition point by point through the packed lookup: sums over j in
//     increasing order from 0.0, one division per entry; member sums in
//     member order, strict comparison with the best sum from +Inf (the
//     first member stands in when none gets below), and the distance to
//     each representative (a NaN matches any NaN);
//   - each cluster with members is represented by one of them.
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "../native/reference_distances.h"
#include "perturbix.h"

namespace {

std::vector<double> average_reference(const std::int32_t* labels,
                                      std::uint64_t n, std::uint64_t k,
                                      const double* packed) {
  std::vector<double> out(n * k);
  reference::average_linkage(out.data(), labels, n, k, packed);
  return out;
}

std::vector<double> representative_reference(const std::int32_t* labels,
                                             std::uint64_t n, std::uint64_t k,
                                             const double* packed) {
  std::vector<double> out(n * k);
  reference::representative_distances(out.data(), labels, n, k, packed);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::uint64_t n = in.ConsumeIntegralInRange<std::uint64_t>(0, 80);
  const std::uint64_t k =
      in.ConsumeIntegralInRange<std::uint64_t>(n == 0 ? 0 : 1, 12);
  const std::uint64_t used =
      k == 0 ? 0 : in.ConsumeIntegralInRange<std::uint64_t>(1, k);
  const std::uint64_t offset =
      k == 0 ? 0 : in.ConsumeIntegralInRange<std::uint64_t>(0, k - 1);
  fuzz::Buffer<std::int32_t> labels(n), labels_before(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint64_t pick =
        in.ConsumeIntegralInRange<std::uint64_t>(0, used - 1);
    labels[i] = labels_before[i] = static_cast<std::int32_t>((pick + offset) % k);
  }
  const std::uint64_t pairs = n < 2 ? 0 : n * (n - 1) / 2;
  fuzz::Buffer<double> packed(pairs), packed_before(pairs);
  const bool plain = in.ConsumeBool();  // small positive values only
  for (std::uint64_t e = 0; e < pairs; ++e) {
    packed[e] = plain ? static_cast<double>(in.ConsumeIntegralInRange<int>(1, 99)) / 4.0
                      : fuzz::pick_value(in);
    packed_before[e] = packed[e];
  }

  fuzz::Buffer<double> average(n * k), representative(n * k);
  average.fill(fuzz::sentinel());
  representative.fill(fuzz::sentinel());
  perturbix::calculateAverageLinkageDistances(average.get(), labels.get(), n,
                                              k, packed.get());
  perturbix::calculateRepresentativeDistances(representative.get(),
                                              labels.get(), n, k,
                                              packed.get());

  FUZZ_REQUIRE(fuzz::same_contents(packed, packed_before),
               "packed distances unchanged");
  for (std::uint64_t i = 0; i < n; ++i)
    FUZZ_REQUIRE(labels[i] == labels_before[i], "labels unchanged");
  if (n == 0) return 0;
  fuzz::require_same(average, average_reference(labels.get(), n, k, packed.get()),
        "average linkage matches the reference");
  fuzz::require_same(representative,
        representative_reference(labels.get(), n, k, packed.get()),
        "representative distances match the reference");
  std::vector<bool> has_member(k, false);
  for (std::uint64_t i = 0; i < n; ++i) has_member[labels[i]] = true;
  const std::vector<std::uint64_t> rep =
      reference::representatives(labels.get(), n, k, packed.get());
  for (std::uint64_t c = 0; c < k; ++c)
    FUZZ_REQUIRE(has_member[c] ? static_cast<std::uint64_t>(labels[rep[c]]) == c
                               : rep[c] == 0,
                 "a cluster's representative is its member, or point 0");
  return 0;
}
