// Every routine of perturbix::run on T threads against the same routine on
// one thread, across input sizes, both measured in the same run: the time
// ratio t(T) / t(1) (target: at most 1 / 0.95 on every size, that is more
// threads never slower). Each figure is the median over repeats of the
// fastest of a few timed calls, the T-thread and the one-thread calls
// interleaved so that the machine's other load falls on both; the spread
// is the smallest and largest ratio over the repeats.
//
//   build/bench/bench_thread_sizes [repeats [part of a name]]   (also in
//   make bench; e.g. "3 medoids" times the medoid cases only)
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "perturbix.h"
#include "random_matrix.h"

namespace {

using perturbix::RunOptions;
using Clock = std::chrono::steady_clock;

// The benchmarks' distances: positive, as those between distinct points
// are.
std::vector<double> values(std::uint64_t count, std::uint32_t seed) {
  return random_values(count, seed, 0.5, 4.0);
}

RunOptions on(unsigned threads) {
  RunOptions o;
  o.threads = threads;
  return o;
}

// Seconds per call of f(threads): the fastest of calls repeated until each
// timing lasts at least 5 ms.
double seconds(const std::function<void(unsigned)>& f, unsigned threads) {
  f(threads);  // warm
  std::uint64_t calls = 1;
  for (;;) {
    const auto t0 = Clock::now();
    for (std::uint64_t c = 0; c < calls; ++c) f(threads);
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    if (s >= 5e-3 || calls >= (std::uint64_t{1} << 20)) {
      double best = s / calls;
      for (int r = 0; r < 2; ++r) {
        const auto t1 = Clock::now();
        for (std::uint64_t c = 0; c < calls; ++c) f(threads);
        best = std::min(
            best,
            std::chrono::duration<double>(Clock::now() - t1).count() / calls);
      }
      return best;
    }
    calls *= 4;
  }
}

struct Case {
  std::string name;
  std::function<void(unsigned)> call;
  double one_thread;  // seconds, filled in
};

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::string only = argc > 2 ? argv[2] : "";
  const unsigned kThreads[] = {2, 4, 8, 14};
  std::vector<Case> cases;

  constexpr std::uint64_t K = 8;
  for (std::uint64_t n : {100, 1000, 10000, 100000, 1000000}) {
    auto d = std::make_shared<std::vector<double>>(values(n * K, 1));
    auto out = std::make_shared<std::vector<double>>(n * K);
    cases.push_back({"kernel, n = " + std::to_string(n) + ", K = 8",
                     [=](unsigned t) {
                       perturbix::run::stability_matrix(out->data(), d->data(),
                                                        n, K, 1.0, on(t));
                     },
                     0});
  }
  for (std::uint64_t n : {100, 1000, 10000, 100000}) {
    const std::uint64_t b = 20;
    auto d = std::make_shared<std::vector<double>>(values(n * K, 2));
    auto l = std::make_shared<std::vector<std::int32_t>>(
        random_labels(n, K, 3));
    auto s = std::make_shared<std::vector<double>>(b);
    auto c = std::make_shared<std::vector<double>>(K * K);
    auto st = std::make_shared<std::vector<double>>(n * K);
    cases.push_back({"scoring, n = " + std::to_string(n) + ", K = 8, B = 20",
                     [=](unsigned t) {
                       perturbix::run::calculateScores(
                           s->data(), c->data(), st->data(), d->data(),
                           l->data(), n, K, 9, b, 1.0, true, true, on(t));
                     },
                     0});
  }
  for (std::uint64_t n : {300, 1000, 2000, 3000, 10000, 14200, 20000}) {
    const std::uint64_t k = 5;
    auto p = std::make_shared<std::vector<double>>(values(n * (n - 1) / 2, 4));
    auto l = std::make_shared<std::vector<std::int32_t>>(
        random_labels(n, k, 5));
    auto out = std::make_shared<std::vector<double>>(n * k);
    cases.push_back({"average linkage, n = " + std::to_string(n) + ", K = 5",
                     [=](unsigned t) {
                       perturbix::run::calculateAverageLinkageDistances(
                           out->data(), l->data(), n, k, p->data(), on(t));
                     },
                     0});
    cases.push_back({"medoids, n = " + std::to_string(n) + ", K = 5",
                     [=](unsigned t) {
                       perturbix::run::calculateRepresentativeDistances(
                           out->data(), l->data(), n, k, p->data(), on(t));
                     },
                     0});
  }
  for (std::uint64_t side : {10, 30, 100, 300, 1000}) {
    const double centres[] = {0, 0, 1, 2, -1, 1, 3, -2, 2, 2};
    auto image = std::make_shared<std::vector<double>>(side * side);
    auto gx = std::make_shared<std::vector<double>>(side);
    auto gy = std::make_shared<std::vector<double>>(side);
    cases.push_back({"image, " + std::to_string(side) + " x " +
                         std::to_string(side) + " cells, K = 5",
                     [=](unsigned t) {
                       perturbix::run::make_stability_image(
                           image->data(), side, side, 0, 0, 0, 0, centres, 5,
                           1.0, gx->data(), gy->data(), 0.1, on(t));
                     },
                     0});
  }

  std::printf("t(T threads) / t(1 thread), median over %d repeats [min, max]"
              " (target: at most %.3f)\n",
              repeats, 1 / 0.95);
  std::printf("%-40s %10s", "routine", "t(1)");
  for (unsigned t : kThreads) std::printf("        T = %-2u       ", t);
  std::printf("\n");
  bool all_met = true;
  for (Case& c : cases) {
    if (c.name.find(only) == std::string::npos) continue;
    std::vector<std::vector<double>> ratios(std::size(kThreads));
    double one_best = 1e300;
    for (int r = 0; r < repeats; ++r)
      for (std::size_t j = 0; j < std::size(kThreads); ++j) {
        const double one = seconds(c.call, 1);
        const double many = seconds(c.call, kThreads[j]);
        one_best = std::min(one_best, one);
        ratios[j].push_back(many / one);
      }
    std::printf("%-40s %8.3f ms", c.name.c_str(), one_best * 1e3);
    bool met = true;
    for (auto& v : ratios) {
      std::sort(v.begin(), v.end());
      const double median = v[v.size() / 2];
      met = met && median <= 1 / 0.95;
      std::printf("  %5.2f [%4.2f, %4.2f]", median, v.front(), v.back());
    }
    std::printf("%s\n", met ? "" : "  MISSED");
    all_met = all_met && met;
  }
  std::printf("%s\n", all_met ? "every size: more threads never slower"
                              : "some sizes slower on more threads");
  return 0;
}
