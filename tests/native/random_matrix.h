// Random inputs for the thread tests and the thread benchmarks: the same
// seed gives the same values on every run and every machine (the standard
// library defines the generator's output; the spread over the range may
// differ between libraries, which no caller depends on).
#ifndef PERTURBIX_TESTS_RANDOM_MATRIX_H
#define PERTURBIX_TESTS_RANDOM_MATRIX_H

#include <cstdint>
#include <random>
#include <vector>

// `count` values spread uniformly over [low, high).
inline std::vector<double> random_values(std::uint64_t count,
                                         std::uint32_t seed,
                                         double low = 0.0,
                                         double high = 4.0) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(low, high);
  std::vector<double> v(count);
  for (double& x : v) x = u(gen);
  return v;
}

// Labels of n points in K clusters: point i in cluster i for the first K,
// so that no cluster is empty when n >= K, the others drawn at random.
inline std::vector<std::int32_t> random_labels(std::uint64_t n,
                                               std::uint64_t k,
                                               std::uint32_t seed) {
  std::mt19937 gen(seed);
  std::vector<std::int32_t> labels(n);
  for (std::uint64_t i = 0; i < n; ++i)
    labels[i] = static_cast<std::int32_t>(i < k ? i : gen() % k);
  return labels;
}

#endif  // PERTURBIX_TESTS_RANDOM_MATRIX_H
