// Random stream, index shuffle, baseline seeds and the four shuffle schemes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <utility>
#include <vector>

#include "stability/stability.h"

namespace {

using perturbix::RandomStream;

// With seed 0 the state before the first draw is the stream's starting constant itself, so this
// pins both that constant and the output function. The same five draws drive the worked results of
// FiveIndicesFromSeedZero and WorkedFourByTwoMatrix below: if they change, those expected values
// change too.
TEST(RandomStream, SeedZeroGivesTheKnownStream) {
  RandomStream s(0);
  EXPECT_EQ(s.state(), 0xCB63B83E3798BBFEull);
  const std::uint32_t expected[] = {1934171563u, 3278124397u, 4018265877u,
                                    4027450961u, 3525029847u};
  for (std::uint32_t e : expected) EXPECT_EQ(s.next(), e);
}

TEST(RandomStream, TheWholeSeedEntersTheState) {
  // The two seeds share their low 32 bits (both 5), so a stream that cut its seed to 32 bits would
  // give the same first draw for both.
  RandomStream a(5), b(5 + (std::uint64_t{1} << 40));
  EXPECT_NE(a.next(), b.next());
  RandomStream c(~std::uint64_t{0});  // a host seed of -1
  // The sum wraps modulo 2^64: adding 2^64 - 1 is subtracting one, so the state is
  // 0xCB63B83E3798BBFD.
  EXPECT_EQ(c.state(), ~std::uint64_t{0} + 0xCB63B83E3798BBFEull);
}

TEST(RandomStream, FillGivesTheNextOutputsAndState) {
  // Count 0 must write nothing and leave the state where it was; the other counts sit at and
  // beside small powers of two, where a fill working in groups has a remainder to finish.
  for (std::uint64_t count : {0, 1, 3, 4, 5, 8, 63, 64, 1000}) {
    RandomStream a(99), b(99);
    std::vector<std::uint32_t> got(count);
    a.fill(got.data(), count);
    for (std::uint64_t i = 0; i < count; ++i)
      ASSERT_EQ(got[i], b.next()) << "count " << count << " at " << i;
    // Right outputs alone would not show a fill that drew too far ahead, so the state is compared
    // as well; a later draw depends on it.
    EXPECT_EQ(a.state(), b.state()) << "count " << count;
  }
}

TEST(RandomStream, DiscardMovesOnAsThatManyDraws) {
  // Zero steps must be no move at all; 65537 is 2^16 + 1, so a jump built from the bits of the
  // step count has a high and a low bit to combine.
  for (std::uint64_t steps : {0ull, 1ull, 2ull, 3ull, 31ull, 1000ull, 65537ull}) {
    perturbix::RandomStream drawn(77), jumped(77);
    for (std::uint64_t i = 0; i < steps; ++i) drawn.next();
    jumped.discard(steps);
    EXPECT_EQ(jumped.state(), drawn.state()) << steps;
    EXPECT_EQ(jumped.next(), drawn.next()) << steps;
  }
}

TEST(RandomStream, DrawIndexIsTheDrawModuloTheCount) {
  // The last two moduli exceed every 32-bit draw, so there the remainder is the draw itself.
  const std::uint64_t moduli[] = {1, 2, 3, 7, 1000, 0xFFFFFFFFull,
                                  0x100000000ull, ~std::uint64_t{0}};
  for (std::uint64_t m : moduli) {
    RandomStream a(42);
    for (int i = 0; i < 100; ++i) {
      const std::uint32_t draw = a.next();
      ASSERT_EQ(RandomStream::draw_index(draw, m), std::uint64_t{draw} % m)
          << "m " << m;
    }
  }
  // The remainder is taken through a rounded quotient: draws on and just
  // below every multiple of the count (where the quotient can round up)
  // near the top of the range, and a million random pairs.
  std::mt19937_64 gen(5);
  for (int i = 0; i < 2000; ++i) {
    // The first thousand moduli spread over 1 to 2^32 - 1; the second thousand lie within 4095 of
    // the top, where the quotient of a 32-bit draw is 0 or 1.
    const std::uint64_t m = i < 1000 ? 1 + gen() % 0xFFFFFFFFull
                                     : 0xFFFFFFFFull - gen() % 4096;
    // Walks the three highest quotients, k = q, q - 1, q - 2 with q = floor((2^32 - 1) / m). The
    // bound is written k + 3 > q rather than k > q - 3 because the unsigned subtraction would wrap
    // when q is below 3.
    for (std::uint64_t k = 0xFFFFFFFFull / m; k + 3 > 0xFFFFFFFFull / m; --k) {
      for (std::uint64_t r : {k * m, k * m - 1, k * m + 1}) {
        // k * m + 1 can pass the top of the range, and k * m - 1 wraps to 2^64 - 1 when k is 0;
        // neither is a possible 32-bit draw.
        if (r > 0xFFFFFFFFull) continue;
        ASSERT_EQ(RandomStream::draw_index(static_cast<std::uint32_t>(r), m),
                  r % m) << r << " mod " << m;
      }
      // Leaves before --k would wrap below zero, which happens for moduli with q of 2 or less.
      if (k == 0) break;
    }
  }
  for (int i = 0; i < 1000000; ++i) {
    const std::uint64_t bits = gen();
    const std::uint32_t r = static_cast<std::uint32_t>(bits);
    // One 64-bit output serves twice: its low half is the draw, its high half the modulus. Odd i
    // gives moduli from 1 to 2^32 - 1, even i from 1 to 5000, so small moduli with large quotients
    // are not left to chance.
    const std::uint64_t m = 1 + (bits >> 32) % (i % 2 ? 0xFFFFFFFFull : 5000);
    ASSERT_EQ(RandomStream::draw_index(r, m), r % m) << r << " mod " << m;
  }
}

// Both ways of drawing indices in lanes that this processor runs.
using DrawIndices = void (*)(const std::uint32_t*, std::uint64_t,
                             std::uint64_t, std::uint64_t*);
// Each route is a plain function pointer, so one test body can run them all and name the failing
// one. The wide route needs both the build to include it and the processor to support it at run
// time; otherwise the list holds the pairs alone.
std::vector<std::pair<const char*, DrawIndices>> draw_routes() {
  std::vector<std::pair<const char*, DrawIndices>> routes = {
      {"pairs", &RandomStream::draw_indices}};
#if PERTURBIX_WIDE_LANES
  if (perturbix::lanes::wide_lanes_available())
    routes.push_back({"quads", [](const std::uint32_t* draw,
                                  std::uint64_t first, std::uint64_t count,
                                  std::uint64_t* out) {
                        // The lambda captures nothing, which is what lets it convert to
                        // DrawIndices.
                        RandomStream::draw_indices_wide(draw, first, count,
                                                        out);
                      }});
#endif
  return routes;
}

TEST(RandomStream, DrawIndicesGiveDrawIndexForEveryCount) {
  // Runs of counts from small ones up to the top of the 32-bit range and
  // across it (where the lanes give way to draw_index), odd lengths too;
  // then draws on and beside multiples of each count, where the rounded
  // quotient can round up to the next integer.
  const std::uint64_t firsts[] = {1, 2, 3, 1000, 0x7FFFFFF0ull, 0xFFFFFF00ull,
                                  0xFFFFFFF0ull, 0x100000000ull};
  for (const auto& route : draw_routes()) {
    std::mt19937_64 gen(9);
    for (std::uint64_t first : firsts) {
      // Entry c is reduced modulo first + c, not modulo one fixed count, so with first 0xFFFFFFF0
      // and count 32 the moduli cross 2^32 at c = 16, inside a single call.
      for (std::uint64_t count : {0, 1, 2, 3, 5, 31, 32, 257}) {
        std::vector<std::uint32_t> draw(count);
        for (auto& d : draw) d = static_cast<std::uint32_t>(gen());
        // The largest and the smallest draw are put in by hand, since random ones would hardly
        // ever hit them; index 2 needs at least three entries.
        if (count > 2) draw[1] = 0xFFFFFFFFu, draw[2] = 0;
        // The filler 7 makes an entry that the route leaves unwritten differ from nearly every
        // expected remainder.
        std::vector<std::uint64_t> out(count, 7);
        route.second(draw.data(), first, count, out.data());
        for (std::uint64_t c = 0; c < count; ++c)
          ASSERT_EQ(out[c], RandomStream::draw_index(draw[c], first + c))
              << route.first << " first " << first << " c " << c;
      }
    }
    for (std::uint64_t first :
         {1ull, 3ull, 65537ull, 1000003ull, 0x7FFFFFFFull, 0xFFFFF000ull}) {
      constexpr std::uint64_t count = 64;
      // Shapes 0 to 2 sit at the highest multiple of m within 32 bits, shapes 3 to 5 at one, two
      // or three times m; within each trio the draw is one below, on, or one above the multiple.
      for (int shape = 0; shape < 6; ++shape) {
        std::vector<std::uint32_t> draw(count);
        for (std::uint64_t c = 0; c < count; ++c) {
          const std::uint64_t m = first + c;
          // For m = 0xFFFFF000 the quotient is 1 and top is m itself. It is at least m for every
          // modulus here, so r = base - 1 cannot go below zero.
          const std::uint64_t top = 0xFFFFFFFFull / m * m;  // a multiple
          const std::uint64_t base = shape < 3 ? top : m * (1 + gen() % 3);
          const std::uint64_t r = base + (shape % 3) - 1;  // -1, 0, +1
          // For m = 3, top is 0xFFFFFFFF, and one above it no longer fits a draw; such cases fall
          // back to the multiple itself.
          draw[c] = static_cast<std::uint32_t>(r > 0xFFFFFFFFull ? top : r);
        }
        std::vector<std::uint64_t> out(count, 7);
        route.second(draw.data(), first, count, out.data());
        // Checked against the % operator rather than draw_index, so an error shared by draw_index
        // and the lanes would still show.
        for (std::uint64_t c = 0; c < count; ++c)
          ASSERT_EQ(out[c], std::uint64_t{draw[c]} % (first + c))
              << route.first << " draw " << draw[c] << " mod " << first + c;
      }
    }
  }
}

TEST(RandomStream, EightLanePartnersAreThePlainDraws) {
  // The partners drawn straight from the stream in eight lanes against
  // draw_index(next(), m) one at a time: counts either side of multiples
  // of eight, moduli from 1 to the top of the 32-bit range, and the stream
  // left where the plain draws leave it.
#if PERTURBIX_WIDE_LANES
  if (!RandomStream::wide8_available()) GTEST_SKIP() << "no AVX-512";
  // The last start leaves room for the longest run: 1000 moduli from 0xFFFFFFFF - 1100 end at
  // 0xFFFFFFFF - 101, still within 32 bits.
  const std::uint64_t firsts[] = {1, 2, 3, 1000, 1000003, 0x80000000ull,
                                  0xFFFFFFFFull - 1100};
  for (std::uint64_t seed : {0ull, 5ull, ~0ull}) {
    for (std::uint64_t first : firsts) {
      for (std::uint64_t count :
           {0, 1, 7, 8, 9, 15, 16, 17, 63, 64, 65, 127, 128, 129, 1000}) {
        // Both streams get the same sum, so it does no harm that it wraps: ~0 + 1 is seed 0.
        RandomStream lanes(seed + first), plain(seed + first);
        std::vector<std::uint64_t> out(count, 7);
        lanes.partner_indices_wide8(first, count, out.data());
        for (std::uint64_t c = 0; c < count; ++c)
          ASSERT_EQ(out[c], RandomStream::draw_index(plain.next(), first + c))
              << "seed " << seed << " first " << first << " c " << c;
        EXPECT_EQ(lanes.state(), plain.state())
            << "seed " << seed << " first " << first << " count " << count;
      }
    }
  }
  // Many draws over small and large moduli.
  RandomStream lanes(11), plain(11);
  std::vector<std::uint64_t> out(128);
  // The start grows by about a third each round (1, 129, 300, 528, ...), reaching moduli in the
  // millions in few rounds. Neither stream is reseeded, so a state left wrong by one round spoils
  // the next.
  for (std::uint64_t first = 1; first < 4000000; first += 128 + first / 3) {
    lanes.partner_indices_wide8(first, 128, out.data());
    for (std::uint64_t c = 0; c < 128; ++c)
      ASSERT_EQ(out[c], RandomStream::draw_index(plain.next(), first + c))
          << "first " << first << " c " << c;
  }
#else
  GTEST_SKIP() << "no wide lanes";
#endif
}

TEST(RandomStream, FixedModulusGivesTheSameRemainders) {
  const std::uint64_t moduli[] = {1,          2,           3,          5,
                                  7,          641,         65535,      65536,
                                  1000003,    0x7FFFFFFFull, 0xFFFFFFFEull,
                                  0xFFFFFFFFull, 0x100000000ull, ~std::uint64_t{0}};
  const std::uint32_t edges[] = {0u, 1u, 2u, 0x7FFFFFFFu, 0x80000000u,
                                 0xFFFFFFFEu, 0xFFFFFFFFu};
  for (std::uint64_t m : moduli) {
    const RandomStream::FixedModulus fixed(m);
    // The edges include 0, both sides of 2^31 and the two largest draws; for the moduli above 2^32
    // - 1 each must come back unchanged.
    for (std::uint32_t a : edges) ASSERT_EQ(fixed.remainder(a), a % m) << m;
    RandomStream a(m);
    for (int i = 0; i < 2000; ++i) {
      const std::uint32_t draw = a.next();
      ASSERT_EQ(fixed.remainder(draw), RandomStream::draw_index(draw, m))
          << "m " << m;
    }
    // Many at once (in lanes where the processor has them), the edges and
    // the multiples of m among them, in runs of odd lengths too.
    std::vector<std::uint32_t> draws(std::begin(edges), std::end(edges));
    // Moduli past 32 bits are skipped, having no multiple that a draw could equal. For m =
    // 0xFFFFFFFF only m - 1 and m fit and are added.
    for (std::uint64_t q = 1; q < 4 && m <= 0xFFFFFFFFull; ++q)
      for (std::uint64_t r : {q * m - 1, q * m, q * m + 1})
        if (r <= 0xFFFFFFFFull) draws.push_back(static_cast<std::uint32_t>(r));
    for (int i = 0; i < 300; ++i) draws.push_back(a.next());
    // The run of three takes just the first edges, 0, 1 and 2, too short to fill a wide lane
    // group; the second takes the whole list.
    for (std::uint64_t count : {std::uint64_t{3}, std::uint64_t{draws.size()}}) {
      std::vector<std::uint64_t> out(count, 7);
      fixed.remainders(draws.data(), count, out.data());
      for (std::uint64_t c = 0; c < count; ++c)
        ASSERT_EQ(out[c], draws[c] % m) << "m " << m << " draw " << draws[c];
    }
  }
}

TEST(ShuffleIndices, RunsOfExchangesMakeTheWholeShuffle) {
  // A long shuffle made in consecutive runs (as a call that may stop
  // between them makes it): the same entries, the stream left in the same
  // state, for runs shorter and longer than a chunk of draws.
  for (std::uint64_t count : {2, 3, 33, 1000, 4099}) {
    std::vector<std::uint64_t> whole(count), runs(count);
    for (std::uint64_t i = 0; i < count; ++i) whole[i] = runs[i] = i;
    RandomStream a(77);
    perturbix::shuffle_indices(whole.data(), count, a);
    for (std::uint64_t run : {1, 5, 32, 100, 200}) {
      RandomStream c(77);
      for (std::uint64_t i = 0; i < count; ++i) runs[i] = i;
      // Runs are half-open and start at position 1, because position 0 has nothing before it to
      // exchange with. With count 3 and run 1 they are [1, 2) and [2, 3). The one stream c passes
      // through them all in order, which is what makes the pieces add up to the whole.
      for (std::uint64_t t = 1; t < count; t += run)
        perturbix::shuffle_range(runs.data(), t, std::min(t + run, count), c);
      EXPECT_EQ(runs, whole) << count << " in runs of " << run;
      // Equal states mean the runs drew no spare values at their ends, as a chunk read ahead and
      // dropped would.
      EXPECT_EQ(c.state(), a.state()) << count << " in runs of " << run;
    }
  }
}

TEST(ShuffleIndices, GivesThePlainLoopAroundEveryChunkEdge) {
  // The plain forward loop, one draw per exchange, against the shuffle that
  // draws a chunk ahead and prefetches as it goes: lengths either side of
  // one, two and many chunks of draws, and in-place and copying forms.
  for (std::uint64_t count :
       {2, 3, 127, 128, 129, 130, 255, 256, 257, 258, 385, 5000, 70001}) {
    std::vector<std::uint64_t> plain(count), fast(count), copy(count, 7);
    std::iota(plain.begin(), plain.end(), 0);
    fast = plain;
    RandomStream reference(count), a(count), b(count);
    // Position t is exchanged with one in 0 to t, itself included, hence the modulus t + 1. The
    // order of draws is part of the result: the faster forms must use the same draw for the same
    // t.
    for (std::uint64_t t = 1; t < count; ++t)
      std::swap(plain[t],
                plain[RandomStream::draw_index(reference.next(), t + 1)]);
    perturbix::shuffle_indices(fast.data(), count, a);
    const std::vector<std::uint64_t> source = [&] {
      std::vector<std::uint64_t> v(count);
      std::iota(v.begin(), v.end(), 0);
      return v;
    }();
    // The source is const and the target starts full of 7s, so the permuted values can come from
    // nowhere but the source.
    perturbix::shuffle_copy(copy.data(), source.data(), count, b);
    EXPECT_EQ(fast, plain) << count;
    EXPECT_EQ(copy, plain) << count;
    EXPECT_EQ(a.state(), reference.state()) << count;
    EXPECT_EQ(b.state(), reference.state()) << count;
  }
}

TEST(ShuffleIndices, FiveIndicesFromSeedZero) {
  std::vector<std::uint64_t> idx = {0, 1, 2, 3, 4};
  RandomStream s(0);
  perturbix::shuffle_indices(idx.data(), idx.size(), s);
  // The draws of seed 0 modulo 2, 3, 4 and 5 are each 1. Step 1 leaves the order alone, then
  // positions 2, 3 and 4 are exchanged with position 1 in turn: {0, 2, 1, 3, 4}, {0, 3, 1, 2, 4},
  // {0, 4, 1, 2, 3}.
  EXPECT_EQ(idx, (std::vector<std::uint64_t>{0, 4, 1, 2, 3}));
}

TEST(ShuffleIndices, TakesOneDrawPerPositionAfterTheFirst) {
  for (std::uint64_t len : {0, 1, 2, 9}) {
    std::vector<std::uint64_t> idx(len);
    std::iota(idx.begin(), idx.end(), 0);
    RandomStream s(3), reference(3);
    perturbix::shuffle_indices(idx.data(), len, s);
    // Lengths 0 and 1 run this loop no times, so the shuffle must leave the stream untouched
    // there.
    for (std::uint64_t t = 1; t < len; ++t) reference.next();
    EXPECT_EQ(s.state(), reference.state()) << "length " << len;
    // Sorted, the entries must be 0 to len - 1 again: none lost and none doubled.
    std::sort(idx.begin(), idx.end());
    for (std::uint64_t i = 0; i < len; ++i) EXPECT_EQ(idx[i], i);
  }
}

TEST(BaselineSeeds, AreAPrefixOfOneStream) {
  const auto three = perturbix::draw_baseline_seeds(77, 3);
  const auto many = perturbix::draw_baseline_seeds(77, 300);
  ASSERT_EQ(three.size(), 3u);
  ASSERT_EQ(many.size(), 300u);
  RandomStream s(77);
  for (std::uint64_t b = 0; b < 300; ++b) {
    EXPECT_EQ(many[b], s.next());
    // The seeds are 32-bit draws held in 64-bit entries, so the upper half is zero.
    EXPECT_EQ(many[b] >> 32, 0u);
  }
  EXPECT_TRUE(std::equal(three.begin(), three.end(), many.begin()));
  EXPECT_TRUE(perturbix::draw_baseline_seeds(77, 0).empty());
}

TEST(BaselineSeeds, AnyRangeIsThatSliceOfTheStream) {
  const auto many = perturbix::draw_baseline_seeds(77, 300);
  // The range form takes a first index and a count; 299 asks for the last seed alone. This is what
  // lets a call score part of the baselines and get the same seeds as the whole.
  for (std::uint64_t first : {0, 1, 7, 150, 299}) {
    const auto part = perturbix::draw_baseline_seeds(77, first, 300 - first);
    EXPECT_TRUE(std::equal(part.begin(), part.end(), many.begin() + first))
        << "first " << first;
  }
  // Far along the stream, the jump lands where stepping does.
  const std::uint64_t far = 1000003;
  RandomStream s(5);
  for (std::uint64_t i = 0; i < far; ++i) s.next();
  EXPECT_EQ(perturbix::draw_baseline_seeds(5, far, 1)[0], s.next());
}

struct SchemeCase {
  bool permute, by_column;
  std::vector<double> expected;
};

TEST(ShuffleDistances, WorkedFourByTwoMatrix) {
  // The tens digit is the row and the units digit the column, so each expected value tells where
  // it came from.
  const std::vector<double> d = {11, 12, 21, 22, 31, 32, 41, 42};
  // Scheme 0 takes draws modulo 7: the first two both give 2, entry 21. Scheme 1 takes rows modulo
  // 3: 1, 1, 0, 2 give 21, 22, 11, 32. Under scheme 3 the first three draws order column 0 as rows
  // 0, 3, 1, 2 (11, 41, 21, 31), and column 1 goes on from the fourth draw.
  const SchemeCase cases[] = {
      {false, false, {21, 21, 22, 21, 22, 32, 11, 21}},
      {false, true, {21, 22, 11, 32, 11, 32, 11, 22}},
      {true, false, {11, 31, 12, 32, 22, 41, 21, 42}},
      {true, true, {11, 32, 41, 22, 21, 12, 31, 42}},
  };
  for (const auto& c : cases) {
    std::vector<double> copy(8, -1.0);
    perturbix::shuffle_distances(copy.data(), d.data(), 4, 2, c.permute,
                                 c.by_column, 0);
    EXPECT_EQ(copy, c.expected) << "scheme " << 2 * c.permute + c.by_column;
  }
}

// The four schemes written out plainly: one draw at a time, 64-bit index
// arrays, no chunks or prefetching.
std::vector<double> plain_shuffle(const std::vector<double>& d, std::uint64_t n,
                                  std::uint64_t k, int scheme,
                                  std::uint64_t seed) {
  const std::uint64_t total = n * k;
  std::vector<double> s(total);
  RandomStream r(seed);
  if (scheme == 0) {
    // The modulus is one less than the number of entries, so the last is never picked. It needs at
    // least two entries, and scheme 1 at least two rows, or the modulus is 0; the callers keep to
    // such sizes.
    for (std::uint64_t i = 0; i < total; ++i) s[i] = d[r.next() % (total - 1)];
  } else if (scheme == 1) {
    // One draw per entry, row by row: each picks a source row afresh but keeps its column j, so
    // the entries of one output row may come from different rows.
    for (std::uint64_t i = 0; i < n; ++i)
      for (std::uint64_t j = 0; j < k; ++j)
        s[i * k + j] = d[(r.next() % (n - 1)) * k + j];
  } else if (scheme == 2) {
    std::vector<std::uint64_t> idx(total);
    std::iota(idx.begin(), idx.end(), 0);
    for (std::uint64_t t = 1; t < total; ++t)
      std::swap(idx[t], idx[r.next() % (t + 1)]);
    for (std::uint64_t i = 0; i < total; ++i) s[i] = d[idx[i]];
  } else {
    std::vector<std::uint64_t> idx(n);
    // The indices start again from 0, 1, 2, ... for each column while the stream runs on. A column
    // uses n - 1 draws, so column j begins after j * (n - 1) of them, a fixed place that can be
    // jumped to.
    for (std::uint64_t j = 0; j < k; ++j) {
      std::iota(idx.begin(), idx.end(), 0);
      for (std::uint64_t t = 1; t < n; ++t)
        std::swap(idx[t], idx[r.next() % (t + 1)]);
      for (std::uint64_t i = 0; i < n; ++i) s[i * k + j] = d[idx[i] * k + j];
    }
  }
  return s;
}

TEST(ShuffleDistances, MatchThePlainSchemesAtEverySize) {
  // Sizes around the copy's chunks of 64 draws and its prefetch distance.
  const std::uint64_t shapes[][2] = {{2, 1},  {3, 5},   {13, 5},  {16, 4},
                                     {17, 4}, {64, 1},  {65, 1},  {33, 2},
                                     {37, 7}, {200, 3}, {129, 17}};
  for (const auto& shape : shapes) {
    const std::uint64_t n = shape[0], k = shape[1];
    std::vector<double> d(n * k);
    // The values are all different, so an entry taken from the wrong place cannot pass unnoticed.
    std::iota(d.begin(), d.end(), 0.5);
    for (int scheme = 0; scheme < 4; ++scheme) {
      for (std::uint64_t seed : {0ull, 7ull, 0xFFFFFFFFull}) {
        std::vector<double> got(n * k, -1.0);
        perturbix::shuffle_distances(got.data(), d.data(), n, k, scheme >= 2,
                                     scheme % 2 == 1, seed);
        EXPECT_EQ(got, plain_shuffle(d, n, k, scheme, seed))
            << "n " << n << " k " << k << " scheme " << scheme;
      }
    }
  }
}

TEST(ShuffleDistances, MatchThePlainSchemesOnLargePages) {
  // A matrix of several large pages (the permutation schemes' scratch is on
  // them), shuffled as the plain schemes do.
  const std::uint64_t n = 70001, k = 8;
  std::vector<double> d(n * k);
  std::iota(d.begin(), d.end(), 0.5);
  for (int scheme = 0; scheme < 4; ++scheme) {
    std::vector<double> got(n * k, -1.0);
    perturbix::shuffle_distances(got.data(), d.data(), n, k, scheme >= 2,
                                 scheme % 2 == 1, 23);
    EXPECT_EQ(got, plain_shuffle(d, n, k, scheme, 23)) << "scheme " << scheme;
  }
}

TEST(ResampleSource, CopiesOnlyLargeMatricesForTheResamplingSchemes) {
  // Copied: 4 MB and more, resampled by some baseline. Read in place:
  // smaller, permuted, or read by no baseline.
  struct Case {
    std::uint64_t n, k;
    bool permute;
    std::uint64_t baselines;
    bool copied;
  };
  // The limit is met exactly: 65536 rows of 8 doubles are 4194304 bytes and are copied, while one
  // row fewer is 64 bytes short and is read in place.
  const Case cases[] = {{70001, 8, false, 1, true},
                        {70001, 8, true, 1, false},
                        {70001, 8, false, 0, false},
                        {65535, 8, false, 3, false},
                        {65536, 8, false, 3, true},
                        {3, 2, false, 3, false}};
  for (const Case& c : cases) {
    std::vector<double> d(c.n * c.k);
    std::iota(d.begin(), d.end(), 1.0);
    const perturbix::ResampleSource source(
        perturbix::ConstMatrixView(d.data(), c.n, c.k,
                                   perturbix::Layout::rows),
        perturbix::shuffle_scheme(c.permute, false), c.baselines);
    // A source that still points at d's own storage has made no copy.
    const bool copied = source.matrix().data != d.data();
    // Size and scheme are not enough: where PageBuffer would not use large pages for this many
    // entries, no copy is expected either.
    EXPECT_EQ(copied,
              c.copied && perturbix::PageBuffer::would_be_large(c.n * c.k))
        << "n " << c.n << " permute " << c.permute;
    EXPECT_EQ(source.matrix().layout, perturbix::Layout::rows);
    EXPECT_TRUE(std::equal(d.begin(), d.end(), source.matrix().data));
  }
}

TEST(BaselineCopy, BlocksOfRowsJoinIntoThePlainCopy) {
  // Blocks of every size, including ones that end inside a chunk of draws;
  // the permutation schemes also from the distances stored column after
  // column, which they copy as they shuffle.
  const std::uint64_t n = 150, k = 3;
  std::vector<double> d(n * k), d_columns(n * k);
  std::iota(d.begin(), d.end(), 0.25);
  // Column layout puts entry (i, j) at j * n + i, row layout at i * k + j.
  for (std::uint64_t i = 0; i < n; ++i)
    for (std::uint64_t j = 0; j < k; ++j) d_columns[j * n + i] = d[i * k + j];
  for (int scheme = 0; scheme < 4; ++scheme) {
    const bool permute = scheme >= 2;
    const std::vector<double> want = plain_shuffle(d, n, k, scheme, 31);
    for (bool by_columns : {false, true}) {
      // The resampling schemes are run from row storage alone.
      if (by_columns && !permute) continue;
      // Most sizes do not divide 150: blocks of 7 end with 3 rows and blocks of 149 with 1, while
      // 150 takes everything at once.
      for (std::uint64_t block : {1, 7, 21, 64, 149, 150}) {
        // Declared before the copy that is given it, so it is also destroyed after it.
        perturbix::ShuffleScratch scratch;
        perturbix::BaselineCopy copy(
            perturbix::ConstMatrixView(
                by_columns ? d_columns.data() : d.data(), n, k,
                by_columns ? perturbix::Layout::columns
                           : perturbix::Layout::rows),
            perturbix::shuffle_scheme(permute, scheme % 2 == 1), 31, scratch);
        std::vector<double> got, buffer(block * k, -1.0);
        for (std::uint64_t first = 0; first < n; first += block) {
          const std::uint64_t count = std::min(block, n - first);
          // The rows are read through the returned pointer, not from buffer, and are taken before
          // the next block is asked for. The blocks are requested in order from row 0.
          const double* rows = copy.rows(first, count, buffer.data());
          got.insert(got.end(), rows, rows + count * k);
        }
        EXPECT_EQ(got, want) << "scheme " << scheme << " block " << block
                             << " by columns " << by_columns;
      }
    }
  }
}

TEST(ShuffleCopy, OnePassGivesTheCopyShuffledInPlace) {
  // Counts below, at and beyond a chunk of draws; the stream ends where
  // the shuffle in place leaves it.
  for (std::uint64_t count : {0, 1, 2, 3, 32, 33, 1000}) {
    // The source holds 5, 6, 7, ..., so a value cannot be mistaken for its position, and the
    // filler 99999 is not among the values.
    std::vector<std::uint64_t> source(count), in_place(count),
        copy(count, 99999);
    std::iota(source.begin(), source.end(), 5);
    in_place = source;
    RandomStream a(41), b(41);
    perturbix::shuffle_indices(in_place.data(), count, a);
    perturbix::shuffle_copy(copy.data(), source.data(), count, b);
    EXPECT_EQ(copy, in_place) << count;
    EXPECT_EQ(a.state(), b.state()) << count;
  }
}

TEST(ShuffleDistances, SmallestResamplingSizes) {
  // Scheme 0 with two entries draws from the first only; scheme 1 with two
  // rows from the first row only.
  const std::vector<double> two = {5, 6};
  std::vector<double> copy(2, -1.0);
  // One row of two entries gives the modulus 2 - 1 = 1, and any draw modulo 1 is 0, so the result
  // does not depend on the seed.
  perturbix::shuffle_distances(copy.data(), two.data(), 1, 2, false, false, 9);
  EXPECT_EQ(copy, (std::vector<double>{5, 5}));
  const std::vector<double> rows = {1, 2, 3, 4, 5, 6};
  std::vector<double> rcopy(6, -1.0);
  // Two rows give the modulus 1 as well: row 0 is chosen for each entry, and each keeps its
  // column.
  perturbix::shuffle_distances(rcopy.data(), rows.data(), 2, 3, false, true, 9);
  EXPECT_EQ(rcopy, (std::vector<double>{1, 2, 3, 1, 2, 3}));
}

TEST(ShuffleDistances, OneEntryOrOneRowIsCopiedUnchanged) {
  // Every scheme, including resampling, which would otherwise draw modulo 0.
  const std::vector<double> one = {3.5};
  const std::vector<double> row = {1, 2, 3};
  for (int scheme = 0; scheme < 4; ++scheme) {
    const bool permute = scheme >= 2, by_column = scheme % 2 == 1;
    std::vector<double> c1(1, -1.0);
    perturbix::shuffle_distances(c1.data(), one.data(), 1, 1, permute,
                                 by_column, 123);
    EXPECT_EQ(c1, one) << "scheme " << scheme;
    // With one row, the by-column schemes have no other row to take from; only they must return a
    // row of three as it was.
    if (scheme == 0 || scheme == 2) continue;  // all-entry schemes mix a row
    std::vector<double> c3(3, -1.0);
    perturbix::shuffle_distances(c3.data(), row.data(), 1, 3, permute,
                                 by_column, 123);
    EXPECT_EQ(c3, row) << "scheme " << scheme;
  }
}

TEST(ShuffleDistances, PermutationsKeepTheMultisetAndColumns) {
  const std::uint64_t n = 37, k = 5;
  std::vector<double> d(n * k);
  std::iota(d.begin(), d.end(), 0.0);
  std::vector<double> all(n * k), cols(n * k);
  perturbix::shuffle_distances(all.data(), d.data(), n, k, true, false, 8);
  perturbix::shuffle_distances(cols.data(), d.data(), n, k, true, true, 8);
  std::vector<double> sorted = all;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, d);
  for (std::uint64_t j = 0; j < k; ++j) {
    std::vector<double> col;
    for (std::uint64_t i = 0; i < n; ++i) {
      // Entry (i, j) starts as i * k + j, so its remainder modulo k names the column it came from.
      EXPECT_EQ(static_cast<std::uint64_t>(cols[i * k + j]) % k, j);
      col.push_back(cols[i * k + j]);
    }
    std::sort(col.begin(), col.end());
    // Each column of d is already ascending, so the sorted column must equal it entry by entry.
    for (std::uint64_t i = 0; i < n; ++i) EXPECT_EQ(col[i], d[i * k + j]);
  }
}

TEST(ShuffleDistances, ResamplingNeverUsesTheLastEntryOrRow) {
  const std::uint64_t n = 6, k = 3;
  std::vector<double> d(n * k);
  std::iota(d.begin(), d.end(), 0.0);
  for (std::uint64_t seed = 0; seed < 50; ++seed) {
    std::vector<double> a(n * k), r(n * k);
    perturbix::shuffle_distances(a.data(), d.data(), n, k, false, false, seed);
    perturbix::shuffle_distances(r.data(), d.data(), n, k, false, true, seed);
    for (std::uint64_t e = 0; e < n * k; ++e) {
      // Each value is its own index. With n = 6 and k = 3 the last entry is 17 and the last row
      // starts at 15, so the bounds are below 17 for scheme 0 and below 15 for scheme 1.
      EXPECT_LT(a[e], double(n * k - 1));
      EXPECT_LT(r[e], double((n - 1) * k));
      EXPECT_EQ(static_cast<std::uint64_t>(r[e]) % k, e % k);
    }
  }
}

TEST(ShuffleDistances, DependOnlyOnTheSeedNotTheValues) {
  const std::uint64_t n = 10, k = 4;
  std::vector<double> a(n * k), b(n * k);
  std::iota(a.begin(), a.end(), 0.0);
  // The second matrix is a fixed function of the first, and these small whole numbers are exact in
  // a double, so the two shuffles can be compared with plain equality.
  for (std::uint64_t e = 0; e < n * k; ++e) b[e] = 1000.0 + 2.0 * a[e];
  for (int scheme = 0; scheme < 4; ++scheme) {
    std::vector<double> ca(n * k), cb(n * k);
    perturbix::shuffle_distances(ca.data(), a.data(), n, k, scheme >= 2,
                                 scheme % 2, 17);
    perturbix::shuffle_distances(cb.data(), b.data(), n, k, scheme >= 2,
                                 scheme % 2, 17);
    // If the choice of entries depended on the values, the two copies would take different entries
    // and this relation would break.
    for (std::uint64_t e = 0; e < n * k; ++e)
      EXPECT_EQ(cb[e], 1000.0 + 2.0 * ca[e]) << "scheme " << scheme;
  }
}

}  // namespace
