// The full check of the lane routes of simd/exp_lanes.h against the scalar
// exp: every set of exp_inputs.h at its full size (over 10^9 inputs), each
// lane route available on this machine, bit for bit. Prints per set and
// route the inputs compared and those that differ (with the first few and
// the largest difference in units in the last place); exits 1 on any.
//
//   build/tests/native/exp_sweep [threads] [scale]
//
// `scale` multiplies every set's size (default 1); threads default to 4.
// make exp-sweep runs it (JOBS threads; some 10 seconds on four).
#include <atomic>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "simd/exp_lanes.h"
#include "exp_inputs.h"

namespace {

using perturbix::lanes::ExpRoute;

std::uint64_t bits_of(double d) {
  std::uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  return b;
}

// The distance in units in the last place between two doubles of one sign
// (or any two zeros); the bit distance otherwise.
std::uint64_t ulps(double a, double b) {
  const std::int64_t x = static_cast<std::int64_t>(bits_of(a)),
                     y = static_cast<std::int64_t>(bits_of(b));
  return x > y ? static_cast<std::uint64_t>(x - y)
               : static_cast<std::uint64_t>(y - x);
}

struct Tally {
  std::atomic<std::uint64_t> compared{0}, differ{0}, worst{0};
  std::mutex shown_lock;
  int shown = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const int threads = argc > 1 ? std::atoi(argv[1]) : 4;
  const double scale = argc > 2 ? std::atof(argv[2]) : 1.0;
  std::vector<ExpRoute> routes;
  for (ExpRoute r : {ExpRoute::avx2, ExpRoute::avx512})
    if (perturbix::lanes::exp_route_available(r)) routes.push_back(r);
  const char* names[] = {"scalar", "avx2", "avx512"};
  std::printf("lane routes available here:");
  for (ExpRoute r : routes) std::printf(" %s", names[static_cast<int>(r)]);
  std::printf("%s\n", routes.empty() ? " none" : "");
  if (routes.empty()) return 0;

  std::uint64_t n_sets = 0;
  const exp_inputs::Set* sets = exp_inputs::sets(&n_sets);
  std::uint64_t total = 0, total_differ = 0;
  for (std::uint64_t s = 0; s < n_sets; ++s) {
    const exp_inputs::Set& set = sets[s];
    const std::uint64_t count =
        set.count < 1000 ? set.count
                         : static_cast<std::uint64_t>(double(set.count) * scale);
    std::vector<Tally> tally(routes.size());
    std::atomic<std::uint64_t> next{0};
    constexpr std::uint64_t kChunk = 1 << 14;
    auto work = [&]() {
      std::vector<double> x(kChunk), want(kChunk), got(kChunk);
      for (;;) {
        const std::uint64_t first = next.fetch_add(kChunk);
        if (first >= count) return;
        const std::uint64_t m = count - first < kChunk ? count - first : kChunk;
        for (std::uint64_t i = 0; i < m; ++i) {
          x[i] = set.at(first + i, count);
          want[i] = std::exp(x[i]);
        }
        for (std::size_t r = 0; r < routes.size(); ++r) {
          perturbix::lanes::exp_array(routes[r])(got.data(), x.data(), m);
          std::uint64_t differ = 0, worst = 0;
          for (std::uint64_t i = 0; i < m; ++i) {
            if (bits_of(got[i]) == bits_of(want[i])) continue;
            ++differ;
            const std::uint64_t u = ulps(got[i], want[i]);
            if (u > worst) worst = u;
            std::lock_guard<std::mutex> hold(tally[r].shown_lock);
            if (tally[r].shown++ < 5)
              std::printf("  %s: exp(%a) = %a, scalar %a\n",
                          names[static_cast<int>(routes[r])], x[i], got[i],
                          want[i]);
          }
          tally[r].compared += m;
          tally[r].differ += differ;
          std::uint64_t w = tally[r].worst.load();
          while (worst > w && !tally[r].worst.compare_exchange_weak(w, worst)) {
          }
        }
      }
    };
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) pool.emplace_back(work);
    for (std::thread& t : pool) t.join();
    for (std::size_t r = 0; r < routes.size(); ++r) {
      std::printf("%-48s %-7s %12" PRIu64 " compared, %" PRIu64
                  " differ (largest %" PRIu64 " ulp)\n",
                  set.name, names[static_cast<int>(routes[r])],
                  tally[r].compared.load(), tally[r].differ.load(),
                  tally[r].worst.load());
      total_differ += tally[r].differ.load();
    }
    total += count;
  }
  std::printf("%" PRIu64 " inputs, each through %zu lane route(s): %" PRIu64
              " results differ from the scalar exp\n",
              total, routes.size(), total_differ);
  return total_differ == 0 ? 0 : 1;
}
