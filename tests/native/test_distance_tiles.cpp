// The distance routines' tiles on many threads: the board hands out every
// tile once and only after the two it waits on, and the routines give the
// plain routines' bits however the points fall into chunks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "distances/tiles.h"
#include "perturbix.h"
#include "random_matrix.h"
#include "same_bits.h"

namespace {

using perturbix::Layout;
using perturbix::RunOptions;
using perturbix::RunStatus;
using perturbix::tiles::TileBoard;

RunOptions on(unsigned threads) {
  RunOptions o;
  o.threads = threads;
  o.work_per_thread = 0;
  return o;
}

// Threads taking and finishing tiles in a random order (a seeded draw of
// which running tile ends next and which thread asks): each tile is handed
// out once, after (i-1, j) and (i, j-1) have finished; the one handed out
// is the ready tile with the smallest i + j or, not far behind it, the next
// of the asking thread's own chunk; and the board waits only while some
// tile is running.
TEST(TileBoard, HandsOutEachTileOnceAfterTheTwoItWaitsOn) {
  for (std::uint64_t chunks : {1, 2, 3, 7, 20}) {
    for (unsigned threads : {1u, 2u, 5u, 16u}) {
      TileBoard board(chunks);
      std::vector<std::vector<int>> done(chunks, std::vector<int>(chunks, 0));
      std::vector<std::pair<std::uint64_t, std::uint64_t>> running;
      std::vector<std::uint64_t> last(threads, chunks);  // none yet
      std::vector<unsigned> idle;
      for (unsigned w = 0; w < threads; ++w) idle.push_back(w);
      std::vector<unsigned> owner;  // the thread running running[r]
      std::mt19937 gen(static_cast<std::uint32_t>(chunks * 31 + threads));
      std::uint64_t handed = 0;
      for (;;) {
        // Every idle thread asks once.
        for (std::size_t q = 0; q < idle.size();) {
          const unsigned w = idle[q];
          std::uint64_t i = last[w], j = 0;
          const TileBoard::Take got = board.take(i, j);
          if (got != TileBoard::Take::tile) {
            ASSERT_TRUE(got == TileBoard::Take::none || !running.empty())
                << "the board waits with nothing running";
            ++q;
            continue;
          }
          ASSERT_LE(i, j);
          ASSERT_LT(j, chunks);
          ASSERT_EQ(done[i][j], 0) << i << ", " << j << " handed out twice";
          if (i > 0) {
            ASSERT_EQ(done[i - 1][j], 2) << i << ", " << j;
          }
          if (j > i) {
            ASSERT_EQ(done[i][j - 1], 2) << i << ", " << j;
          }
          // The ready tile with the smallest i + j goes out, unless the
          // thread's own chunk has one ready at most the slack behind it.
          // (Tile (c, j) is ready when it has not gone out and (c-1, j)
          // and (c, j-1) are done.)
          std::uint64_t best = 2 * chunks, own = 0;
          bool own_ready = false;
          for (std::uint64_t c = 0; c < chunks; ++c) {
            std::uint64_t next = c;
            while (next < chunks && done[c][next] == 2) ++next;
            if (next == chunks || done[c][next] != 0) continue;
            if (c > 0 && done[c - 1][next] != 2) continue;
            if (c + next < best) best = c + next;
            if (c == last[w]) {
              own_ready = true;
              own = c + next;
            }
          }
          if (own_ready && own <= best + perturbix::tiles::kOwnChunkSlack) {
            EXPECT_EQ(i, last[w]) << "thread " << w << " left its chunk";
          } else {
            EXPECT_EQ(i + j, best) << "thread " << w << " took " << i << ", "
                                   << j;
          }
          done[i][j] = 1;
          ++handed;
          last[w] = i;
          running.push_back({i, j});
          owner.push_back(w);
          idle.erase(idle.begin() + static_cast<std::ptrdiff_t>(q));
        }
        if (running.empty()) break;
        const std::size_t r = gen() % running.size();
        const auto [i, j] = running[r];
        done[i][j] = 2;
        EXPECT_EQ(board.finish(i), j == chunks - 1) << i << ", " << j;
        idle.push_back(owner[r]);
        running.erase(running.begin() + static_cast<std::ptrdiff_t>(r));
        owner.erase(owner.begin() + static_cast<std::ptrdiff_t>(r));
      }
      EXPECT_EQ(handed, chunks * (chunks + 1) / 2)
          << chunks << " chunks, " << threads << " threads";
      std::uint64_t i = 0, j = 0;
      EXPECT_EQ(board.take(i, j), TileBoard::Take::none);
    }
  }
}

// The chunks cover 0..n in order, every bound but n a multiple of eight;
// on several threads, where there are points enough, the first and the
// last chunks are half as long as the others (and at most a quarter of
// the points at each end), so that the wavefront fills and drains sooner.
TEST(ChunkBounds, CoverThePointsWithShortChunksAtBothEnds) {
  using perturbix::tiles::chunk_bounds;
  using perturbix::tiles::chunk_points;
  const std::uint64_t sizes[] = {1, 8, 9, 255, 257, 1000, 3075, 14200, 20003};
  for (std::uint64_t n : sizes) {
    for (unsigned t : {1u, 2u, 3u, 8u, 14u}) {
      const std::vector<std::uint64_t> b = chunk_bounds(n, t);
      const std::string where =
          "n " + std::to_string(n) + ", threads " + std::to_string(t);
      ASSERT_GE(b.size(), 2u) << where;
      EXPECT_EQ(b.front(), 0u) << where;
      EXPECT_EQ(b.back(), n) << where;
      for (std::size_t c = 1; c < b.size(); ++c) {
        EXPECT_LT(b[c - 1], b[c]) << where << ", chunk " << c - 1;
        if (c + 1 < b.size()) {
          EXPECT_EQ(b[c] % 8, 0u) << where;
        }
      }
      const std::uint64_t chunk = chunk_points(n, t);
      if (t == 1) {
        EXPECT_EQ(b.size(), 2u) << where;
        continue;
      }
      std::uint64_t longest = 0;
      for (std::size_t c = 1; c < b.size(); ++c)
        longest = std::max(longest, b[c] - b[c - 1]);
      EXPECT_LE(longest, chunk) << where;
      const std::uint64_t edge = chunk / 2 / 8 * 8;
      const std::uint64_t edges = std::min<std::uint64_t>(3 * t / 2, n / 4 / edge);
      if (edges == 0) continue;
      for (std::uint64_t c = 0; c < edges; ++c)
        EXPECT_EQ(b[c + 1] - b[c], edge) << where << ", chunk " << c;
      // The last chunks: `edges` of them (or one more, of fewer than
      // eight points) of at most `edge` points, together at least as many
      // points as the first.
      std::uint64_t last = 0;
      std::size_t c = b.size() - 1;
      for (; c > 0 && b[c] - b[c - 1] <= edge && last < edges * edge; --c)
        last += b[c] - b[c - 1];
      EXPECT_GE(last, edges * edge) << where;
      EXPECT_LT(last, edges * edge + 8) << where;
      EXPECT_LE(edges * edge, n / 4) << where;
    }
  }
}

// Both routines on the tiles against the plain routines, bit for bit: n
// one past a chunk (a last chunk of one point), neither a multiple of the
// chunk nor of eight, a multiple of eight but not of the chunk; K = 1, 2
// and 9; with and without a NaN (and infinities); by rows and by columns;
// on thread counts from two to fourteen, so from two to dozens of chunks.
TEST(DistanceTiles, GiveThePlainBitsHoweverThePointsFallIntoChunks) {
  const std::uint64_t chunk = perturbix::tiles::kLeastChunk;
  const std::uint64_t sizes[] = {chunk + 1, 12 * chunk + 3, 9 * chunk + 8};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (std::uint64_t n : sizes) {
    const std::uint64_t pairs = n * (n - 1) / 2;
    const std::vector<double> clean = random_values(pairs, 21);
    for (std::uint64_t k : {1, 2, 9}) {
      const std::vector<std::int32_t> labels =
          random_labels(n, k, static_cast<std::uint32_t>(n + k));
      for (bool with_nan : {false, true}) {
        std::vector<double> packed = clean;
        if (with_nan) {
          packed[pairs / 3] = nan;
          packed[pairs - 2] = inf;
          packed[7] = -inf;
        }
        std::vector<double> average(n * k), medoid(n * k);
        perturbix::calculateAverageLinkageDistances(
            average.data(), labels.data(), n, k, packed.data());
        perturbix::calculateRepresentativeDistances(
            medoid.data(), labels.data(), n, k, packed.data());
        for (unsigned t : {2u, 3u, 5u, 8u, 14u}) {
          const Layout layout = t % 2 == 0 ? Layout::rows : Layout::columns;
          std::vector<double> a(n * k, -1.0), m(n * k, -1.0);
          bool seen = !with_nan;
          ASSERT_EQ(perturbix::run::calculateAverageLinkageDistances(
                        a.data(), layout, labels.data(), n, k, packed.data(),
                        on(t)),
                    RunStatus::completed);
          ASSERT_EQ(perturbix::run::calculateRepresentativeDistances(
                        m.data(), layout, labels.data(), n, k, packed.data(),
                        on(t), &seen),
                    RunStatus::completed);
          if (layout == Layout::columns) {
            std::vector<double> ra(n * k), rm(n * k);
            for (std::uint64_t p = 0; p < n; ++p)
              for (std::uint64_t c = 0; c < k; ++c) {
                ra[p * k + c] = a[c * n + p];
                rm[p * k + c] = m[c * n + p];
              }
            a.swap(ra);
            m.swap(rm);
          }
          const auto where = [&] {
            return "n " + std::to_string(n) + ", K " + std::to_string(k) +
                   ", threads " + std::to_string(t) +
                   (with_nan ? ", NaN" : "");
          };
          EXPECT_TRUE(same_bits(a, average)) << where();
          EXPECT_TRUE(same_bits(m, medoid)) << where();
          EXPECT_EQ(seen, with_nan) << where();
        }
      }
    }
  }
}

// A hook that lets the first polls pass and then asks to stop, while the
// tiles are under way on many threads: the call ends interrupted, every
// thread joined, and the next call gives the plain bits.
struct StopAfter {
  int polls = 0, after;
  static bool poll(void* self) {
    StopAfter* h = static_cast<StopAfter*>(self);
    return ++h->polls >= h->after;
  }
};

TEST(DistanceTiles, AnInterruptOnTheTilesLeavesTheNextCallWhole) {
  const std::uint64_t n = 12 * perturbix::tiles::kLeastChunk + 3, k = 4;
  const std::vector<double> packed = random_values(n * (n - 1) / 2, 22);
  const std::vector<std::int32_t> labels = random_labels(n, k, 23);
  std::vector<double> average(n * k), medoid(n * k);
  perturbix::calculateAverageLinkageDistances(average.data(), labels.data(),
                                              n, k, packed.data());
  perturbix::calculateRepresentativeDistances(medoid.data(), labels.data(), n,
                                              k, packed.data());
  for (unsigned t : {4u, 14u}) {
    for (int after : {1, 2}) {
      StopAfter h1{0, after}, h2{0, after};
      RunOptions o1 = on(t), o2 = on(t);
      o1.interrupted = o2.interrupted = &StopAfter::poll;
      o1.context = &h1;
      o2.context = &h2;
      std::vector<double> out(n * k);
      const RunStatus a = perturbix::run::calculateAverageLinkageDistances(
          out.data(), labels.data(), n, k, packed.data(), o1);
      const RunStatus m = perturbix::run::calculateRepresentativeDistances(
          out.data(), labels.data(), n, k, packed.data(), o2);
      // The first poll stops the call; a later one may come after the
      // last tile, and the call ends either way.
      if (after == 1) {
        EXPECT_EQ(a, RunStatus::interrupted) << t;
        EXPECT_EQ(m, RunStatus::interrupted) << t;
      }
      std::vector<double> a2(n * k), m2(n * k);
      ASSERT_EQ(perturbix::run::calculateAverageLinkageDistances(
                    a2.data(), labels.data(), n, k, packed.data(), on(t)),
                RunStatus::completed);
      ASSERT_EQ(perturbix::run::calculateRepresentativeDistances(
                    m2.data(), labels.data(), n, k, packed.data(), on(t)),
                RunStatus::completed);
      EXPECT_TRUE(same_bits(a2, average)) << t;
      EXPECT_TRUE(same_bits(m2, medoid)) << t;
    }
  }
}

}  // namespace
