// The walk of the distance routines on several threads, reading each pair
// once; average_linkage.cpp and representative.cpp give it their tiles.
//
// Every entry is a sum over partners in increasing index order from 0.0
// (average linkage: one per cluster, divided once at the end; medoids: each
// point's sum over its own cluster). The points are cut into chunks (see
// chunk_points), which serve both as chunks of columns of the packed
// vector and as bands of rows of the sums. Tile (i, j), j >= i, holds the pairs between
// the columns of chunk i and the partners of band j; it adds each pair to
// both of its points' sums, as the plain routines do.
//
// A band's rows must meet their partners in index order: first from the
// columns of chunks 0, 1, ... (tiles (0, j), (1, j), ...), then from their
// own columns. So tile (i, j) waits until tiles (0..i-1, j) are done, and a
// chunk's own tiles run in order j = i, i+1, ... on one thread. Chunks are
// handed out in order; chunk i runs one tile behind chunk i-1, and the
// threads move down the bands together. Every sum gets the additions of the
// plain routine in the same order, so the bits are the same on any number
// of threads, and one thread reads the packed vector once, as they do.
#ifndef PERTURBIX_DISTANCES_TILES_H
#define PERTURBIX_DISTANCES_TILES_H

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "distances/eight_columns.h"
#include "distances/packed.h"
#include "perturbix.h"
#include "tasks/run_tasks.h"

namespace perturbix {
namespace tiles {

using eight_columns::kLanes;

// Points per chunk: a multiple of kLanes, at least 256, about four chunks
// per thread (one chunk on one thread: the plain routines' order, every
// column read whole). Longer chunks read longer runs of each column;
// shorter ones keep more threads busy on the way down the bands.
inline std::uint64_t chunk_points(std::uint64_t n, unsigned threads) {
  const std::uint64_t t = threads == 0 ? 1 : threads;
  if (t == 1) return std::max<std::uint64_t>(n, 1);
  const std::uint64_t per = (n + 4 * t - 1) / (4 * t);
  return std::max<std::uint64_t>(256, (per + kLanes - 1) / kLanes * kLanes);
}

// On few threads the plain routines run, asking the hook between blocks of
// columns: they pair two partners per step and are faster alone than the
// tiles' walk, which is bound by memory bandwidth and makes up for that
// only from four threads. Fewer threads than that run plain (the medoids,
// whose tiles walk as the plain walk does, set their own count).
constexpr unsigned kTileThreads = 4;

// The threads a call on n points pays for: one per kPairsPerThread pairs.
// The tiles' threads move down the bands together, each waiting on the one
// before, so on a loaded machine a thread that is not running holds the
// others up; a thread has to bring tens of milliseconds of one thread's
// walk to pay (bench_thread_sizes prints where it does). The work is
// counted so that the default 2 ms per thread buys a thread per
// kPairsPerThread pairs.
// The medoids' tiles walk their columns two lanes at a time, as their
// one-thread walk does, and pay from half as many pairs a thread.
constexpr double kPairsPerThread = 2.5e7;
constexpr double kMedoidPairsPerThread = 1.25e7;
inline RunOptions distance_threads(const RunOptions& requested, std::uint64_t n,
                                   double pairs_per_thread = kPairsPerThread) {
  const double pairs = static_cast<double>(packed::pair_count(n));
  return tasks::paid_threads(requested, pairs / pairs_per_thread * 2e6);
}
struct PlainStop {
  tasks::Stop stop;
  static bool requested(void* self) {
    return static_cast<PlainStop*>(self)->stop.requested(0);
  }
};

// Runs `plain(stop, context)` on the calling thread when the call has
// fewer threads than the tiles need (or no points) and says how it ended;
// otherwise runs nothing and returns false.
template <typename Plain>
bool ran_plain(std::uint64_t n, const RunOptions& options, RunStatus& status,
               Plain plain, unsigned tile_threads = kTileThreads) {
  if (n == 0) {
    status = RunStatus::completed;
    return true;
  }
  if (options.threads >= tile_threads) return false;
  // Without a hook nothing can stop the walk: it runs as the plain
  // routine, asking nothing.
  PlainStop hook{tasks::Stop(options)};
  const bool hooked = options.interrupted != nullptr;
  status = plain(hooked ? &PlainStop::requested : nullptr,
                 hooked ? &hook : nullptr)
               ? RunStatus::completed
               : RunStatus::interrupted;
  return true;
}

struct Span {
  std::uint64_t begin, end;
};

// For each band, how many chunks have added their tile to it.
class TileOrder {
 public:
  explicit TileOrder(std::uint64_t bands)
      : done_(new std::atomic<std::uint64_t>[bands]) {
    for (std::uint64_t j = 0; j < bands; ++j) done_[j].store(0);
  }

  // Waits until chunks 0..i-1 are done with band j; false when the call
  // is to stop.
  bool wait(std::uint64_t i, std::uint64_t j, unsigned worker,
            tasks::Stop& stop) {
    while (done_[j].load(std::memory_order_acquire) != i) {
      if (stop.requested(worker)) return false;
      std::this_thread::yield();
    }
    return true;
  }
  void finish(std::uint64_t i, std::uint64_t j) {
    done_[j].store(i + 1, std::memory_order_release);
  }

 private:
  std::unique_ptr<std::atomic<std::uint64_t>[]> done_;
};

// Runs tile(i, j, worker) for every chunk i and band j >= i in the order
// above, then done(i, worker) once chunk i's rows are complete.
template <typename Tile, typename Done>
RunStatus over_tiles(std::uint64_t n, const RunOptions& options, Tile&& tile,
                     Done&& done) {
  const std::uint64_t kChunk = chunk_points(n, options.threads);
  const std::uint64_t chunks = tasks::block_count(n, kChunk);
  TileOrder order(chunks);
  tasks::Stop stop(options);
  return tasks::run_tasks(
      stop, tasks::worker_count(options, chunks), chunks,
      [&](std::uint64_t i, unsigned worker, tasks::Stop& s) {
        const Span columns{i * kChunk, std::min(n, (i + 1) * kChunk)};
        for (std::uint64_t j = i; j < chunks; ++j) {
          if (!order.wait(i, j, worker, s)) return;
          const Span band{j * kChunk, std::min(n, (j + 1) * kChunk)};
          tile(columns, band, j == i, worker);
          order.finish(i, j);
          if (s.requested(worker)) return;
        }
        done(columns, worker);
      });
}

}  // namespace tiles
}  // namespace perturbix

#endif  // PERTURBIX_DISTANCES_TILES_H
