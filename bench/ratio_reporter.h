// A console reporter that also prints each measured routine beside its
// floor, both measured in the same run: "name" is paired with "name_floor"
// by a caller-given rule. Ratios, not absolute times, are what the figures
// mean on a shared machine.
#ifndef PERTURBIX_BENCH_RATIO_REPORTER_H
#define PERTURBIX_BENCH_RATIO_REPORTER_H

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace perturbix_bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Each pair: (measured benchmark name, floor benchmark name, target ratio).
  struct Pair {
    std::string measured, floor;
    double target;
    std::string note;
  };

  explicit RatioReporter(std::vector<Pair> pairs) : pairs_(std::move(pairs)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.iterations == 0) continue;
      // The fastest repetition: on a shared machine other load only ever
      // adds time.
      const double t = r.GetAdjustedRealTime();
      auto [it, fresh] = times_.emplace(r.run_name.function_name, t);
      if (!fresh && t < it->second) it->second = t;
      // Every repetition too, in order, for the spread of the ratio.
      reps_[r.run_name.function_name].push_back(t);
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-44s %-36s %8s %13s %8s\n", "routine", "floor",
                "ratio", "spread", "target");
    std::printf("(ratio: fastest repetition of each; spread: smallest and "
                "largest ratio of the i-th repetitions)\n");
    bool all_met = true;
    for (const Pair& p : pairs_) {
      auto m = times_.find(p.measured), f = times_.find(p.floor);
      if (m == times_.end() || f == times_.end()) continue;
      const double ratio = m->second / f->second;
      const bool met = p.target <= 0 || ratio <= p.target;
      all_met = all_met && met;
      const std::vector<double>& mr = reps_[p.measured];
      const std::vector<double>& fr = reps_[p.floor];
      double lo = ratio, hi = ratio;
      for (std::size_t i = 0; i < mr.size() && i < fr.size(); ++i) {
        const double q = mr[i] / fr[i];
        if (i == 0 || q < lo) lo = q;
        if (i == 0 || q > hi) hi = q;
      }
      char spread[40];
      std::snprintf(spread, sizeof spread, "%.2f..%.2f", lo, hi);
      std::printf("%-44s %-36s %8.2f %13s %8s %s\n", p.measured.c_str(),
                  p.floor.c_str(), ratio, spread,
                  p.target > 0 ? ("<= " + fmt(p.target)).c_str() : "-",
                  met ? p.note.c_str() : "MISSED");
    }
    std::printf("%s\n", all_met ? "all targets met" : "some targets missed");
  }

 private:
  static std::string fmt(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3g", v);
    return buf;
  }
  std::vector<Pair> pairs_;
  std::map<std::string, double> times_;
  std::map<std::string, std::vector<double>> reps_;
};

// Runs the registered benchmarks with the ratio table at the end. Unless
// the command line says otherwise, each runs three times and the table uses
// the fastest of the three.
inline int run_with_ratios(int argc, char** argv,
                           std::vector<RatioReporter::Pair> pairs) {
  std::vector<char*> args(argv, argv + argc);
  bool repetitions_given = false;
  for (char* a : args)
    if (std::string(a).rfind("--benchmark_repetitions", 0) == 0)
      repetitions_given = true;
  static char three[] = "--benchmark_repetitions=3";
  if (!repetitions_given) args.push_back(three);
  argc = static_cast<int>(args.size());
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter(std::move(pairs));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace perturbix_bench

#endif  // PERTURBIX_BENCH_RATIO_REPORTER_H
