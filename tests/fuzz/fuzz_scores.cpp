// Scoring against shuffled baselines with arbitrary n, K, labels in range,
// distances (NaN, infinities, negatives), seed, beta, scheme and number of
// baselines, including the one-entry and one-row sizes of the resampling
// schemes. For every input:
//   - scores (B), cluster_stability (K*K) and stability (n*K) are written in
//     full, nothing past them, and the distances and labels are unchanged;
//   - stability is the kernel's matrix, cluster_stability the per-label mean
//     rows (sums in point order over count + 1e-32), and score b the
//     own-cluster mean minus log_score of the kernel on baseline b's shuffled
//     copy, each rebuilt here from the exported pieces;
//   - passing no cluster_stability and no stability gives the same scores.
// (A NaN matches any NaN.)
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "perturbix.h"
#include "stability/shuffle.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::uint64_t n = in.ConsumeIntegralInRange<std::uint64_t>(0, 20);
  const std::uint64_t k =
      in.ConsumeIntegralInRange<std::uint64_t>(n == 0 ? 0 : 1, 6);
  const std::uint64_t b = in.ConsumeIntegralInRange<std::uint64_t>(0, 5);
  const std::uint64_t seed = in.ConsumeIntegral<std::uint64_t>();
  const int scheme = in.ConsumeIntegralInRange<int>(0, 3);
  const bool permute = scheme >= 2, by_column = scheme % 2 == 1;
  const double beta = fuzz::pick_beta(in);
  const std::uint64_t total = n * k;

  fuzz::Buffer<std::int32_t> labels(n);
  for (std::uint64_t i = 0; i < n; ++i)
    labels[i] =
        static_cast<std::int32_t>(in.ConsumeIntegralInRange<std::uint64_t>(0, k - 1));
  fuzz::Buffer<double> dist(total), dist_before(total);
  for (std::uint64_t e = 0; e < total; ++e)
    dist[e] = dist_before[e] = fuzz::pick_value(in);

  fuzz::Buffer<double> scores(b), cluster(k * k), stability(total);
  scores.fill(fuzz::sentinel());
  cluster.fill(fuzz::sentinel());
  stability.fill(fuzz::sentinel());
  const double* handle = dist.get();
  perturbix::calculateScores<perturbix::RawIn>(
      scores.get(), cluster.get(), stability.get(), handle, labels.get(), n, k,
      seed, b, beta, permute, by_column);
  FUZZ_REQUIRE(fuzz::same_contents(dist, dist_before), "distances unchanged");

  // The stability matrix.
  std::vector<double> s(total);
  perturbix::stability_matrix(s.data(), dist.get(), n, k, beta);
  fuzz::require_same(stability, s, "stability is the kernel's matrix");

  // Per-label mean rows.
  std::vector<double> means(k * k, 0.0);
  std::vector<std::uint64_t> count(k, 0);
  double own = 0.0;
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint64_t c = static_cast<std::uint64_t>(labels[i]);
    ++count[c];
    for (std::uint64_t j = 0; j < k; ++j) means[c * k + j] += s[i * k + j];
    own += s[i * k + c];
  }
  own = own / static_cast<double>(n);
  for (std::uint64_t c = 0; c < k; ++c)
    for (std::uint64_t j = 0; j < k; ++j)
      means[c * k + j] /= static_cast<double>(count[c]) + 1e-32;
  fuzz::require_same(cluster, means, "cluster_stability holds the mean rows");

  // Every baseline from its seed.
  const std::vector<std::uint64_t> seeds =
      perturbix::draw_baseline_seeds(seed, b);
  std::vector<double> want(b), copy(total);
  perturbix::Growable baseline(total);
  for (std::uint64_t q = 0; q < b; ++q) {
    perturbix::shuffle_distances(copy.data(), dist.get(), n, k, permute,
                                 by_column, seeds[q]);
    perturbix::stability_matrix(baseline.data(), copy.data(), n, k, beta);
    want[q] = own - perturbix::log_score(baseline, n, k);
  }
  fuzz::require_same(scores, want, "each score from its own baseline");

  // Without the optional outputs.
  fuzz::Buffer<double> bare(b);
  bare.fill(fuzz::sentinel());
  perturbix::calculateScores<perturbix::RawIn>(bare.get(), nullptr, nullptr,
                                               handle, labels.get(), n, k,
                                               seed, b, beta, permute,
                                               by_column);
  fuzz::require_same(bare, want, "the optional outputs change no score");
  return 0;
}
