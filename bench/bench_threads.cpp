// The routines of perturbix::run: their speed-up on T threads over one
// thread (target: at least 0.6 T, i.e. a time ratio of at most 1/(0.6 T)),
// and the cost of the interrupt hook on one thread against the plain
// routine (target: below 1 %). Kernel n = 10^6, K = 8; scoring n = 10^5,
// K = 8, B = 100; average-linkage distances n = 10^4, K = 5 and the image
// 1000 x 1000, K = 8, without targets (the distances are bound by memory
// bandwidth). Two large calls with targets of their own: scoring at
// n = 10^6, K = 8, B = 20, stored by columns as R stores it (its baselines
// together over the threads, one shuffled while the kernel of the one
// before runs; at least 0.8 T), and the medoid
// distances at n = 14,200, K = 5 (10^8 pairs), looking for NaN as R's
// call does (at least 0.5 T), beside the same vector merely read on T
// threads against one (read_1e8_pairs: how far the memory lets any walk
// over it gain). Beside the large score, its ceiling on this machine: T
// one-thread scores at once, each on its own data, of the same size (timed
// per score) or of n / T points (timed whole), against one alone (no
// target: how far T threads can go when the caches and memory are
// shared). Times are wall-clock; on a shared machine, run it when quiet.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "perturbix.h"
#include "random_matrix.h"
#include "ratio_reporter.h"

namespace {

using perturbix::RunOptions;

const unsigned kThreads[] = {1, 2, 4, 8};

// The benchmarks' distances: positive, as those between distinct points
// are.
std::vector<double> values(std::uint64_t count, std::uint32_t seed) {
  return random_values(count, seed, 0.5, 4.0);
}

std::vector<std::int32_t> labels(std::uint64_t n, std::uint64_t k) {
  std::vector<std::int32_t> l(n);
  for (std::uint64_t i = 0; i < n; ++i) l[i] = static_cast<std::int32_t>(i % k);
  return l;
}

// A hook as cheap as a check that finds nothing pending.
bool never(void* polls) {
  ++*static_cast<std::uint64_t*>(polls);
  return false;
}

RunOptions options(unsigned threads, std::uint64_t* polls) {
  RunOptions o;
  o.threads = threads;
  o.interrupted = &never;
  o.context = polls;
  return o;
}

constexpr std::uint64_t kKernelN = 1000000, kK = 8;

void kernel_plain(benchmark::State& state) {
  static const std::vector<double> d = values(kKernelN * kK, 1);
  std::vector<double> out(kKernelN * kK);
  for (auto _ : state) {
    perturbix::stability_matrix(out.data(), d.data(), kKernelN, kK, 1.0);
    benchmark::DoNotOptimize(out.data());
  }
}

void kernel_run(benchmark::State& state, unsigned threads) {
  static const std::vector<double> d = values(kKernelN * kK, 1);
  std::vector<double> out(kKernelN * kK);
  std::uint64_t polls = 0;
  for (auto _ : state) {
    perturbix::run::stability_matrix(out.data(), d.data(), kKernelN, kK, 1.0,
                                     options(threads, &polls));
    benchmark::DoNotOptimize(out.data());
  }
}

constexpr std::uint64_t kScoreN = 100000, kBaselines = 100;

void scores_plain(benchmark::State& state) {
  static const std::vector<double> d = values(kScoreN * kK, 2);
  static const std::vector<std::int32_t> l = labels(kScoreN, kK);
  std::vector<double> s(kBaselines), c(kK * kK), st(kScoreN * kK);
  const double* in = d.data();
  for (auto _ : state) {
    perturbix::calculateScores<perturbix::RawIn>(s.data(), c.data(), st.data(),
                                                 in, l.data(), kScoreN, kK, 9,
                                                 kBaselines, 1.0, true, true);
    benchmark::DoNotOptimize(s.data());
  }
}

void scores_run(benchmark::State& state, unsigned threads) {
  static const std::vector<double> d = values(kScoreN * kK, 2);
  static const std::vector<std::int32_t> l = labels(kScoreN, kK);
  std::vector<double> s(kBaselines), c(kK * kK), st(kScoreN * kK);
  std::uint64_t polls = 0;
  for (auto _ : state) {
    perturbix::run::calculateScores(s.data(), c.data(), st.data(), d.data(),
                                    l.data(), kScoreN, kK, 9, kBaselines, 1.0,
                                    true, true, options(threads, &polls));
    benchmark::DoNotOptimize(s.data());
  }
}

constexpr std::uint64_t kDistN = 10000, kDistK = 5;

const std::vector<double>& packed() {
  static const std::vector<double> p = values(kDistN * (kDistN - 1) / 2, 3);
  return p;
}

void linkage_plain(benchmark::State& state) {
  static const std::vector<std::int32_t> l = labels(kDistN, kDistK);
  std::vector<double> out(kDistN * kDistK);
  for (auto _ : state) {
    perturbix::calculateAverageLinkageDistances(out.data(), l.data(), kDistN,
                                                kDistK, packed().data());
    benchmark::DoNotOptimize(out.data());
  }
}

void linkage_run(benchmark::State& state, unsigned threads) {
  static const std::vector<std::int32_t> l = labels(kDistN, kDistK);
  std::vector<double> out(kDistN * kDistK);
  std::uint64_t polls = 0;
  for (auto _ : state) {
    perturbix::run::calculateAverageLinkageDistances(
        out.data(), l.data(), kDistN, kDistK, packed().data(),
        options(threads, &polls));
    benchmark::DoNotOptimize(out.data());
  }
}

void image_run(benchmark::State& state, unsigned threads) {
  const double centres[] = {0, 0, 1, 2, -1, 1, 3, -2, 2, 2, -2, -1, 0.5, -3, 4, 1};
  std::vector<double> image(1000 * 1000), gx(1000), gy(1000);
  std::uint64_t polls = 0;
  for (auto _ : state) {
    perturbix::run::make_stability_image(image.data(), 1000, 1000, 0, 0, 0, 0,
                                         centres, 8, 1.0, gx.data(), gy.data(),
                                         0.1, options(threads, &polls));
    benchmark::DoNotOptimize(image.data());
  }
}

constexpr std::uint64_t kLargeN = 1000000, kLargeBaselines = 20;

void large_scores_run(benchmark::State& state, unsigned threads) {
  static const std::vector<double> d = values(kLargeN * kK, 5);
  static const std::vector<std::int32_t> l = labels(kLargeN, kK);
  std::vector<double> s(kLargeBaselines), c(kK * kK), st(kLargeN * kK);
  std::uint64_t polls = 0;
  for (auto _ : state) {
    perturbix::run::calculateScores_columns(
        s.data(), c.data(), st.data(), d.data(), l.data(), kLargeN, kK, 9,
        kLargeBaselines, 1.0, true, true, options(threads, &polls));
    benchmark::DoNotOptimize(s.data());
  }
}

// The machine's own ceiling for that score: `copies` one-thread scores at
// once, each on its own data on its own thread. Either each of the same
// size, timed per score (the wall time over the copies: the time a score
// would take on T threads were its work split at no cost but the shared
// caches and memory, with each copy's columns as large as the score's);
// or each of n / T points, timed whole (the same total work and memory as
// the one score, in columns T times smaller). Both against one copy of
// n = 10^6 alone.
void large_scores_ceiling(benchmark::State& state, unsigned copies,
                          bool split) {
  struct Copy {
    std::vector<double> d, s, c, st;
    std::vector<std::int32_t> l;
  };
  const std::uint64_t n = split ? kLargeN / copies : kLargeN;
  std::vector<Copy> all(copies);
  for (unsigned i = 0; i < copies; ++i)
    all[i] = Copy{values(n * kK, 5 + i), std::vector<double>(kLargeBaselines),
                  std::vector<double>(kK * kK), std::vector<double>(n * kK),
                  labels(n, kK)};
  const auto score = [&](Copy& x) {
    std::uint64_t polls = 0;
    perturbix::run::calculateScores_columns(
        x.s.data(), x.c.data(), x.st.data(), x.d.data(), x.l.data(), n, kK,
        9, kLargeBaselines, 1.0, true, true, options(1, &polls));
  };
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> others;
    for (unsigned i = 1; i < copies; ++i)
      others.emplace_back([&, i] { score(all[i]); });
    score(all[0]);
    for (std::thread& t : others) t.join();
    const std::chrono::duration<double> wall =
        std::chrono::steady_clock::now() - start;
    state.SetIterationTime(split ? wall.count() : wall.count() / copies);
    benchmark::DoNotOptimize(all[0].s.data());
  }
}

constexpr std::uint64_t kMedoidN = 14200, kMedoidK = 5;

const std::vector<double>& medoid_packed() {
  static const std::vector<double> p =
      values(kMedoidN * (kMedoidN - 1) / 2, 6);
  return p;
}

void medoid_run(benchmark::State& state, unsigned threads) {
  const std::vector<double>& p = medoid_packed();
  static const std::vector<std::int32_t> l = labels(kMedoidN, kMedoidK);
  std::vector<double> out(kMedoidN * kMedoidK);
  std::uint64_t polls = 0;
  bool nan_seen = false;
  for (auto _ : state) {
    perturbix::run::calculateRepresentativeDistances(
        out.data(), l.data(), kMedoidN, kMedoidK, p.data(),
        options(threads, &polls), &nan_seen);
    benchmark::DoNotOptimize(out.data());
  }
}

// The machine's own ceiling for the medoids: the same packed vector read
// once on T threads, each summing its stretch of it in eight independent
// sums (no addition waits on another), the threads started for each call
// as the library starts them. How far this read gains on T threads is as
// far as the memory lets any walk over the vector go.
void read_run(benchmark::State& state, unsigned threads) {
  const std::vector<double>& p = medoid_packed();
  std::vector<double> sums(threads);
  const auto part = [&](unsigned w) {
    const std::uint64_t m = p.size();
    std::uint64_t b = m * w / threads;
    const std::uint64_t e = m * (w + 1) / threads;
    double s[8] = {};
    for (; b + 8 <= e; b += 8)
      for (int x = 0; x < 8; ++x) s[x] += p[b + x];
    for (; b < e; ++b) s[0] += p[b];
    double total = 0.0;
    for (int x = 0; x < 8; ++x) total += s[x];
    sums[w] = total;
  };
  for (auto _ : state) {
    std::vector<std::thread> others;
    for (unsigned w = 1; w < threads; ++w) others.emplace_back(part, w);
    part(0);
    for (std::thread& t : others) t.join();
    benchmark::DoNotOptimize(sums.data());
  }
}

std::string named(const char* base, unsigned t) {
  return std::string(base) + "/threads:" + std::to_string(t);
}

}  // namespace

int main(int argc, char** argv) {
  packed();  // the inputs made before any timing
  medoid_packed();
  std::vector<perturbix_bench::RatioReporter::Pair> pairs;
  auto reg = [](const std::string& name, auto&& f) {
    benchmark::RegisterBenchmark(name.c_str(), f)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MeasureProcessCPUTime();
  };
  reg("kernel/plain", kernel_plain);
  reg("scores/plain", scores_plain);
  reg("linkage/plain", linkage_plain);
  for (unsigned t : kThreads) {
    reg(named("kernel", t), [t](benchmark::State& s) { kernel_run(s, t); });
    reg(named("scores", t), [t](benchmark::State& s) { scores_run(s, t); });
    reg(named("linkage", t), [t](benchmark::State& s) { linkage_run(s, t); });
    reg(named("image", t), [t](benchmark::State& s) { image_run(s, t); });
    reg(named("scores_n1e6", t),
        [t](benchmark::State& s) { large_scores_run(s, t); });
    reg(named("medoids_1e8_pairs", t),
        [t](benchmark::State& s) { medoid_run(s, t); });
    reg(named("read_1e8_pairs", t),
        [t](benchmark::State& s) { read_run(s, t); });
    for (bool split : {false, true}) {
      if (split && t == 1) continue;
      benchmark::RegisterBenchmark(
          (std::string(split ? "scores_n1e6_split" : "scores_n1e6_ceiling") +
           "/copies:" + std::to_string(t))
              .c_str(),
          [t, split](benchmark::State& s) { large_scores_ceiling(s, t, split); })
          ->Unit(benchmark::kMillisecond)
          ->UseManualTime();
    }
  }
  // The medoids and the read also on fourteen threads: where the memory
  // stops giving more.
  reg(named("medoids_1e8_pairs", 14),
      [](benchmark::State& s) { medoid_run(s, 14); });
  reg(named("read_1e8_pairs", 14),
      [](benchmark::State& s) { read_run(s, 14); });
  pairs.push_back({named("kernel", 1), "kernel/plain", 1.01, "hook < 1 %"});
  pairs.push_back({named("scores", 1), "scores/plain", 1.01, "hook < 1 %"});
  pairs.push_back({named("linkage", 1), "linkage/plain", 0, ""});
  for (unsigned t : {2u, 4u, 8u}) {
    const double target = 1.0 / (0.6 * t);
    pairs.push_back({named("kernel", t), named("kernel", 1), target, "met"});
    pairs.push_back({named("scores", t), named("scores", 1), target, "met"});
    pairs.push_back({named("linkage", t), named("linkage", 1), 0, ""});
    pairs.push_back({named("image", t), named("image", 1), 0, ""});
    pairs.push_back({named("scores_n1e6", t), named("scores_n1e6", 1),
                     1.0 / (0.8 * t), "met"});
    pairs.push_back({"scores_n1e6_ceiling/copies:" + std::to_string(t),
                     "scores_n1e6_ceiling/copies:1", 0, ""});
    pairs.push_back({"scores_n1e6_split/copies:" + std::to_string(t),
                     "scores_n1e6_ceiling/copies:1", 0, ""});
    pairs.push_back({named("medoids_1e8_pairs", t),
                     named("medoids_1e8_pairs", 1), 1.0 / (0.5 * t), "met"});
    pairs.push_back({named("read_1e8_pairs", t), named("read_1e8_pairs", 1),
                     0, "the memory's ceiling"});
  }
  pairs.push_back({named("medoids_1e8_pairs", 14),
                   named("medoids_1e8_pairs", 1), 0, ""});
  pairs.push_back({named("read_1e8_pairs", 14), named("read_1e8_pairs", 1), 0,
                   "the memory's ceiling"});
  return perturbix_bench::run_with_ratios(argc, argv, pairs);
}
