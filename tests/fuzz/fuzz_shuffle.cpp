// Shuffles on every scheme, size and seed. The copy is made twice: once from
// distances that name their own position (entry e holds e), which shows
// where every entry of the copy came from, and once from arbitrary values,
// which must land in the same places bit for bit (the shuffle never looks at
// the values). For every input:
//   - every entry of the copy is written, nothing past it, the input is
//     unchanged, and the same seed gives the same copy;
//   - resample_all draws only from the first N - 1 entries (N >= 2);
//     resample_by_column keeps each entry's column and draws its row among
//     the first n - 1 (n >= 2); one entry or one row is copied unchanged;
//   - permute_all is a permutation of the N entries; permute_by_column keeps
//     every column and permutes its rows;
//   - shuffle_indices leaves a permutation; baseline seeds are 32-bit and a
//     prefix of the same stream whatever their count.
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "stability/random_stream.h"
#include "stability/shuffle.h"

namespace {

using perturbix::RandomStream;

void check_origins(const fuzz::Buffer<double>& tagged, std::uint64_t n,
                   std::uint64_t k, int scheme) {
  const std::uint64_t total = n * k;
  std::vector<std::uint64_t> origin(total);
  for (std::uint64_t e = 0; e < total; ++e) {
    const double v = tagged[e];
    FUZZ_REQUIRE(v >= 0.0 && v < static_cast<double>(total) &&
                     v == static_cast<double>(static_cast<std::uint64_t>(v)),
                 "every entry is copied from an entry of the input");
    origin[e] = static_cast<std::uint64_t>(v);
  }
  switch (scheme) {
    case perturbix::resample_all:
      for (std::uint64_t e = 0; e < total; ++e)
        FUZZ_REQUIRE(total == 1 ? origin[e] == 0 : origin[e] < total - 1,
                     "resample_all draws from the first N - 1 entries");
      return;
    case perturbix::resample_by_column:
      for (std::uint64_t e = 0; e < total; ++e) {
        FUZZ_REQUIRE(origin[e] % k == e % k, "resampling keeps the column");
        const std::uint64_t row = origin[e] / k;
        FUZZ_REQUIRE(n == 1 ? row == 0 : row < n - 1,
                     "resample_by_column draws among the first n - 1 rows");
      }
      return;
    case perturbix::permute_all: {
      std::vector<bool> seen(total, false);
      for (std::uint64_t e = 0; e < total; ++e) {
        FUZZ_REQUIRE(!seen[origin[e]], "permute_all uses each entry once");
        seen[origin[e]] = true;
      }
      return;
    }
    case perturbix::permute_by_column:
      for (std::uint64_t j = 0; j < k; ++j) {
        std::vector<bool> seen(n, false);
        for (std::uint64_t i = 0; i < n; ++i) {
          const std::uint64_t o = origin[i * k + j];
          FUZZ_REQUIRE(o % k == j, "permute_by_column keeps the column");
          FUZZ_REQUIRE(!seen[o / k], "permute_by_column uses each row once");
          seen[o / k] = true;
        }
      }
      return;
  }
}

void check_indices(FuzzedDataProvider& in) {
  const std::uint64_t count = in.ConsumeIntegralInRange<std::uint64_t>(0, 300);
  RandomStream stream(in.ConsumeIntegral<std::uint64_t>());
  fuzz::Buffer<std::uint64_t> index(count);
  for (std::uint64_t i = 0; i < count; ++i) index[i] = i;
  perturbix::shuffle_indices(index.get(), count, stream);
  std::vector<bool> seen(count, false);
  for (std::uint64_t i = 0; i < count; ++i) {
    FUZZ_REQUIRE(index[i] < count && !seen[index[i]],
                 "shuffle_indices leaves a permutation");
    seen[index[i]] = true;
  }
}

void check_seeds(FuzzedDataProvider& in) {
  const std::uint64_t seed = in.ConsumeIntegral<std::uint64_t>();
  const std::uint64_t count = in.ConsumeIntegralInRange<std::uint64_t>(0, 64);
  const std::vector<std::uint64_t> seeds =
      perturbix::draw_baseline_seeds(seed, count);
  FUZZ_REQUIRE(seeds.size() == count, "one seed per baseline");
  RandomStream stream(seed);
  for (std::uint64_t b = 0; b < count; ++b) {
    FUZZ_REQUIRE(seeds[b] >> 32 == 0, "a baseline seed is 32 bits wide");
    FUZZ_REQUIRE(seeds[b] == stream.next(), "seeds are one stream's outputs");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  FuzzedDataProvider in(data, size);
  const int scheme = in.ConsumeIntegralInRange<int>(0, 3);
  const bool permute = scheme >= 2, by_column = scheme % 2 == 1;
  const std::uint64_t n = in.ConsumeIntegralInRange<std::uint64_t>(0, 40);
  const std::uint64_t k = in.ConsumeIntegralInRange<std::uint64_t>(0, 12);
  const std::uint64_t seed = in.ConsumeIntegral<std::uint64_t>();
  const std::uint64_t total = n * k;

  fuzz::Buffer<double> tags(total), values(total), values_before(total);
  for (std::uint64_t e = 0; e < total; ++e) {
    tags[e] = static_cast<double>(e);
    values[e] = values_before[e] = fuzz::pick_value(in);
  }

  fuzz::Buffer<double> tagged(total), copy(total), again(total);
  tagged.fill(fuzz::sentinel());
  copy.fill(fuzz::sentinel());
  again.fill(fuzz::sentinel());
  perturbix::shuffle_distances(tagged.get(), tags.get(), n, k, permute,
                               by_column, seed);
  perturbix::shuffle_distances(copy.get(), values.get(), n, k, permute,
                               by_column, seed);
  perturbix::shuffle_distances(again.get(), values.get(), n, k, permute,
                               by_column, seed);
  FUZZ_REQUIRE(fuzz::none_sentinel(tagged) && fuzz::none_sentinel(copy),
               "every entry of the copy is written");
  FUZZ_REQUIRE(fuzz::same_contents(values, values_before), "input unchanged");
  FUZZ_REQUIRE(fuzz::same_contents(copy, again), "same seed, same copy");
  check_origins(tagged, n, k, scheme);
  for (std::uint64_t e = 0; e < total; ++e) {
    const std::uint64_t o = static_cast<std::uint64_t>(tagged[e]);
    FUZZ_REQUIRE(fuzz::same_bits(copy[e], values[o]),
                 "values land where the positions say, whatever they are");
  }

  check_indices(in);
  check_seeds(in);
  return 0;
}
