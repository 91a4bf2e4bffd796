// One call of one routine at a fixed size, for counting its instructions
// under callgrind (tools/instructions.sh): `instruction_ops <op>`. Only
// run_op() is counted (--toggle-collect), so making the inputs costs
// nothing. Built against two trees' libraries in turn, it tells whether a
// change made a routine do more work, which load on a shared machine
// cannot move. Valgrind reports no AVX-512, so the AVX2 routes are counted.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "perturbix.h"

namespace {

// The inputs: a fixed stream, the same on every build.
struct Inputs {
  std::uint64_t state = 12345;
  double uniform() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(state >> 11) * (1.0 / 9007199254740992.0);
  }
};

constexpr std::uint64_t kK = 8;
constexpr std::uint64_t kKernelN = 100000;  // kernel and ordering
constexpr std::uint64_t kScoreN = 20000;    // scoring, 5 baselines
constexpr std::uint64_t kPairsN = 2000;     // distances from a dist

struct Data {
  std::vector<double> d, s, out, packed, image;
  std::vector<std::int32_t> labels, sorted;
  Data() : d(kKernelN * kK), s(kKernelN * kK), out(kKernelN * kK),
           packed(kPairsN * (kPairsN - 1) / 2), image(200 * 200),
           labels(kKernelN), sorted(kPairsN) {
    Inputs in;
    for (double& x : d) x = 0.5 + 3.5 * in.uniform();
    for (std::int32_t& l : labels) l = static_cast<std::int32_t>(in.uniform() * kK);
    for (double& x : packed) x = in.uniform();
    for (std::uint64_t i = 0; i < kPairsN; ++i)
      sorted[i] = static_cast<std::int32_t>(i * kK / kPairsN);
  }
};

// The routine `op` names; false for a name it does not know.
__attribute__((noinline)) bool run_op(const std::string& op, Data& x) {
  using namespace perturbix;
  std::vector<double> scores(5), cluster(kK * kK);
  if (op == "kernel") {
    stability_matrix(x.s.data(), x.d.data(), kKernelN, kK, 1.0);
  } else if (op.size() == 7 && op.compare(0, 6, "scores") == 0 &&
             op[6] >= '0' && op[6] <= '3') {
    const int scheme = op[6] - '0';  // permute * 2 + by_column
    const double* d = x.d.data();
    calculateScores<const double*>(scores.data(), cluster.data(), x.s.data(),
                                   d, x.labels.data(), kScoreN, kK, 7, 5, 1.0,
                                   scheme >= 2, scheme % 2 == 1);
  } else if (op == "scores_run1") {
    RunOptions one;
    one.threads = 1;
    run::calculateScores(scores.data(), cluster.data(), x.s.data(), x.d.data(),
                         x.labels.data(), kScoreN, kK, 7, 5, 1.0, true, true,
                         one);
  } else if (op == "linkage_random" || op == "linkage_sorted") {
    calculateAverageLinkageDistances(
        x.out.data(), op == "linkage_random" ? x.labels.data() : x.sorted.data(),
        kPairsN, kK, x.packed.data());
  } else if (op == "medoid_random" || op == "medoid_sorted") {
    calculateRepresentativeDistances(
        x.out.data(), op == "medoid_random" ? x.labels.data() : x.sorted.data(),
        kPairsN, kK, x.packed.data());
  } else if (op == "sort1" || op == "sort2") {
    std::vector<std::int32_t> order(kKernelN), rank(kK);
    sort_stability_matrix(x.out.data(), order.data(), rank.data(), x.d.data(),
                          x.labels.data(), kKernelN, kK, op == "sort1" ? 1 : 2);
  } else if (op == "image") {
    const double centres[10] = {0, 0, 1, 2, 3, 1, 2, -1, -2, 0.5};
    std::vector<double> gx(200), gy(200);
    make_stability_image(x.image.data(), 200, 200, 0, 0, 0, 0, centres, 5, 1.0,
                         gx.data(), gy.data(), 0.1);
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: instruction_ops <op>\n");
    return 2;
  }
  Data x;
  if (!run_op(argv[1], x)) {
    std::fprintf(stderr, "instruction_ops: no routine named %s\n", argv[1]);
    return 2;
  }
  // Keeps the results alive.
  std::printf("%s %g\n", argv[1], x.s[1] + x.out[1] + x.image[1]);
  return 0;
}
