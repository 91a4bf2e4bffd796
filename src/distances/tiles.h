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
// own columns. So tile (i, j) runs after tile (i-1, j) (band j's sums) and
// after tile (i, j-1) (chunk i's own sums); nothing else orders them, and
// those two orders already keep any two tiles that write the same sums
// apart. The tiles form a wavefront over the triangle: any tile whose two
// predecessors are done may run on any thread (TileBoard). Every sum gets
// the additions of the plain routine in the same order, so the bits are the
// same on any number of threads, and one thread reads the packed vector
// once, as they do.
#ifndef PERTURBIX_DISTANCES_TILES_H
#define PERTURBIX_DISTANCES_TILES_H

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>  // lock_guard
#include <thread>
#include <vector>

#include "distances/eight_columns.h"
#include "distances/packed.h"
#include "perturbix.h"
#include "tasks/run_tasks.h"

namespace perturbix {
namespace tiles {

using eight_columns::kLanes;

// Points per chunk: a multiple of kLanes, at least kLeastChunk, about
// kChunksPerThread chunks per thread (one chunk on one thread: the plain
// routines' order, every column read whole). Longer chunks read longer
// runs of each column; more chunks shorten the wavefront's start and end,
// where fewer tiles are ready than there are threads. Eight chunks a
// thread with at least 256 points each walked fastest at n = 14,200 on
// eight and fourteen threads (of 4, 8, 12 and 16 a thread, at least 128
// or 256 points): smaller tiles leave a thread fewer turns in its own
// chunk, and each move to another chunk starts its columns cold.
constexpr std::uint64_t kChunksPerThread = 8;
constexpr std::uint64_t kLeastChunk = 256;
inline std::uint64_t chunk_points(std::uint64_t n, unsigned threads) {
  const std::uint64_t t = threads == 0 ? 1 : threads;
  if (t == 1) return std::max<std::uint64_t>(n, 1);
  const std::uint64_t parts = kChunksPerThread * t;
  const std::uint64_t per = (n + parts - 1) / parts;
  return std::max<std::uint64_t>(kLeastChunk,
                                 (per + kLanes - 1) / kLanes * kLanes);
}

// The chunks' bounds: chunk c is [bound[c], bound[c + 1]). The wavefront
// starts with one ready tile, (0, 0), and ends with one, (last, last);
// near both ends fewer tiles are ready than there are threads, for about
// two antidiagonals per thread. So the first and the last edge chunks (3
// for every two threads) are half as long as the others: the corner
// tiles take a quarter of the time, and the wavefront fills and drains
// sooner. At n = 14,200 on eight threads (twelve chunks of 128 points at
// each end, the rest of 256) a thread waited 0.3 ms for a ready tile
// instead of 0.9 ms, its walk otherwise as fast. The edge chunks take at
// most a quarter of the points at each end. Every bound but n is a
// multiple of kLanes.
constexpr std::uint64_t kEdgeChunksPerThreadPair = 3;
inline std::vector<std::uint64_t> chunk_bounds(std::uint64_t n,
                                               unsigned threads) {
  const std::uint64_t chunk = chunk_points(n, threads);
  const std::uint64_t edge = std::max(kLanes, chunk / 2 / kLanes * kLanes);
  const std::uint64_t t = threads == 0 ? 1 : threads;
  const std::uint64_t edges =
      t == 1 ? 0 : std::min(kEdgeChunksPerThreadPair * t / 2, n / 4 / edge);
  std::vector<std::uint64_t> bound{0};
  std::uint64_t x = 0;
  for (std::uint64_t c = 0; c < edges; ++c) bound.push_back(x += edge);
  // The last edge chunks start at `tail`, the last of them shorter when n
  // is not a multiple of kLanes.
  const std::uint64_t tail = (n - edges * edge) / kLanes * kLanes;
  if (edges == 0) {
    while (x < n) bound.push_back(x = std::min(n, x + chunk));
    return bound;
  }
  while (x < tail) bound.push_back(x = std::min(tail, x + chunk));
  while (x < n) bound.push_back(x = std::min(n, x + edge));
  return bound;
}

// On few threads the plain routines run, asking the hook between blocks of
// columns: they pair two partners per step and are faster alone than the
// tiles' walk, which is bound by memory bandwidth and makes up for that
// only from four threads. Fewer threads than that run plain (the medoids,
// whose tiles walk as the plain walk does, set their own count).
constexpr unsigned kTileThreads = 4;

// The threads a call on n points pays for: one per kPairsPerThread pairs.
// A tile waits on two others, so on a loaded machine a thread that is not
// running holds up the tiles after its own; a thread has to bring tens of
// milliseconds of one thread's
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

// Which tiles have run, as each chunk's next band: chunk i has run its
// tiles (i, i) .. (i, next[i] - 1). Tile (i, next[i]) is ready when chunk
// i is not running a tile and chunk i-1 is past band next[i]. take()
// hands out the ready tile nearest the start of the wavefront (the
// smallest i + j; of those, the lowest i): the tiles that the most others
// wait on, and new chunks as soon as they can start, which adds to the
// tiles ready later. But a thread gets the next tile of the chunk it ran
// last when that one is ready and at most kOwnChunkSlack antidiagonals
// behind that tile: the columns go on from where its last tile left them, the start of
// their next stretch already on its way into this core's caches (the walk
// prefetches ahead). Without that rule the medoids at n = 14,200 on eight
// threads took about a quarter longer. With the own chunk always first
// the wavefront lags: in a simulation of the schedule (tiles timed by
// their pairs, 56 chunks, eight threads) the last tile ends at 1.16 times
// the work per thread against 1.07 with a slack of 8, which also moves
// threads between chunks less often (306 moves against 532; 1003 without
// the rule). One lock guards the board; a tile is thousands of times
// longer than a turn at it.
constexpr std::uint64_t kOwnChunkSlack = 8;

// The board's lock: a turn at the board is a short scan, and the threads
// that wait for a tile all come at once when one finishes. A mutex then
// puts most of them to sleep in the kernel and wakes them one by one (at
// n = 14,200 on eight threads a thread spent 0.7 ms of its 12 in take());
// spinning on the lock's line, with a pause between looks and the
// processor handed on after a while (a thread holding it may have been
// preempted), takes a quarter of that.
// One wait between two looks of a spin: a pause for the first `patience`
// looks, then the processor handed to other threads.
inline void wait_a_little(unsigned spins, unsigned patience) {
  if (spins >= patience) {
    std::this_thread::yield();
    return;
  }
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

class BoardLock {
 public:
  void lock() {
    for (unsigned spins = 0;; ++spins) {
      if (!held_.load(std::memory_order_relaxed) &&
          !held_.exchange(true, std::memory_order_acquire))
        return;
      wait_a_little(spins, 256);
    }
  }
  void unlock() { held_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> held_{false};
};

class TileBoard {
 public:
  explicit TileBoard(std::uint64_t chunks)
      : chunks_(chunks), left_(chunks * (chunks + 1) / 2), next_(chunks),
        busy_(chunks, 0) {
    for (std::uint64_t i = 0; i < chunks; ++i) next_[i] = i;
  }

  enum class Take { tile, wait, none };

  // A ready tile in (i, j), or wait (none is ready yet), or none (every
  // tile is handed out). On the way in, i is the chunk the thread ran
  // last (or any number past the last chunk).
  Take take(std::uint64_t& i, std::uint64_t& j) {
    std::lock_guard<BoardLock> lock(lock_);
    if (left_ == 0) return Take::none;
    std::uint64_t best = chunks_;
    // Only chunks up to the first that has not started can be ready: a
    // chunk starts once the one before it is past its band.
    for (std::uint64_t c = first_; c < chunks_; ++c) {
      const std::uint64_t b = next_[c];
      if (b == chunks_) continue;  // done
      const bool ready =
          busy_[c] == 0 && (c == 0 || next_[c - 1] > b);
      if (ready && (best == chunks_ || c + b < best + next_[best])) best = c;
      if (b == c) break;  // not started: the chunks after it wait on it
    }
    if (best == chunks_) return Take::wait;
    // The chunk this thread ran last, when its next tile is ready and not
    // far behind the best: its columns go on where the last tile left
    // them, in this core's caches. (A chunk that is ready has started, so
    // the loop above has looked at it.)
    if (i < chunks_ && next_[i] < chunks_ && busy_[i] == 0 &&
        (i == 0 || next_[i - 1] > next_[i]) &&
        i + next_[i] <= best + next_[best] + kOwnChunkSlack)
      return hand_out(i, i, j);
    return hand_out(best, i, j);
  }

  // Tile (i, j) is done; true when it was chunk i's last.
  bool finish(std::uint64_t i) {
    bool last;
    {
      std::lock_guard<BoardLock> lock(lock_);
      busy_[i] = 0;
      last = ++next_[i] == chunks_;
      while (first_ < chunks_ && next_[first_] == chunks_) ++first_;
    }
    turns_.fetch_add(1, std::memory_order_release);
    return last;
  }

  // Finished tiles so far: a waiting thread looks again when it changes.
  std::uint64_t turns() const {
    return turns_.load(std::memory_order_acquire);
  }

 private:
  Take hand_out(std::uint64_t c, std::uint64_t& i, std::uint64_t& j) {
    busy_[c] = 1;
    --left_;
    i = c;
    j = next_[c];
    return Take::tile;
  }

  BoardLock lock_;
  const std::uint64_t chunks_;
  std::uint64_t left_;   // tiles not yet handed out
  std::uint64_t first_ = 0;  // chunks before it are done
  std::vector<std::uint64_t> next_;
  std::vector<unsigned char> busy_;
  std::atomic<std::uint64_t> turns_{0};
};

// Until `done()` holds or the call is to stop (false then): a short spin,
// then the processor handed to other threads between looks.
template <typename Done>
bool wait_until(Done&& done, unsigned worker, tasks::Stop& stop) {
  for (unsigned spins = 0; !done(); ++spins) {
    if (stop.requested(worker)) return false;
    wait_a_little(spins, 64);
  }
  return true;
}

// Until another tile finishes or the call is to stop.
inline bool wait_for_turn(const TileBoard& board, std::uint64_t seen,
                          unsigned worker, tasks::Stop& stop) {
  return wait_until([&] { return board.turns() != seen; }, worker, stop);
}

// Runs tile(i, j, worker) for every chunk i and band j >= i in an order
// that keeps the two above, then done(i, worker) once chunk i's rows are
// complete. Once every tile has run: between() once, on the worker that
// ran the last tile, then after(t, worker) for t = 0 .. after_tasks - 1,
// each once, on the same workers. Tile (last, last) waits on every other
// tile, so its end is the end of them all. The threads are started once
// for both stages: starting and joining eight threads cost about half a
// millisecond here, a twentieth of the medoids' walk over 10^8 pairs on
// eight threads.
template <typename Tile, typename Done, typename Between, typename After>
RunStatus over_tiles_then(std::uint64_t n, const RunOptions& options,
                          Tile&& tile, Done&& done, Between&& between,
                          std::uint64_t after_tasks, After&& after) {
  const std::vector<std::uint64_t> bound = chunk_bounds(n, options.threads);
  const std::uint64_t chunks = bound.size() - 1;
  TileBoard board(chunks);
  tasks::Stop stop(options);
  const unsigned workers = tasks::worker_count(options, chunks);
  std::atomic<bool> ready{false};          // between() has run
  std::atomic<std::uint64_t> next_after{0};  // the next of after's tasks
  // One task per worker, each taking tiles until none is left, then
  // after's tasks until none is left (a worker that finds none left ends
  // its task at once).
  return tasks::run_tasks(
      stop, workers, workers,
      [&](std::uint64_t, unsigned worker, tasks::Stop& s) {
        std::uint64_t i = chunks, j = 0;
        for (;;) {
          if (s.requested(worker)) return;
          const std::uint64_t seen = board.turns();
          const TileBoard::Take got = board.take(i, j);
          if (got == TileBoard::Take::none) break;
          if (got == TileBoard::Take::wait) {
            if (!wait_for_turn(board, seen, worker, s)) return;
            continue;
          }
          const Span columns{bound[i], bound[i + 1]};
          const Span band{bound[j], bound[j + 1]};
          tile(columns, band, j == i, worker);
          if (board.finish(i)) {
            done(columns, worker);
            if (i == chunks - 1) {
              between();
              ready.store(true, std::memory_order_release);
            }
          }
        }
        const auto stood = [&] {
          return ready.load(std::memory_order_acquire);
        };
        if (after_tasks == 0 || !wait_until(stood, worker, s)) return;
        for (;;) {
          if (s.requested(worker)) return;
          const std::uint64_t t =
              next_after.fetch_add(1, std::memory_order_relaxed);
          if (t >= after_tasks) return;
          after(t, worker);
        }
      });
}

template <typename Tile, typename Done>
RunStatus over_tiles(std::uint64_t n, const RunOptions& options, Tile&& tile,
                     Done&& done) {
  return over_tiles_then(
      n, options, tile, done, [] {}, 0, [](std::uint64_t, unsigned) {});
}

}  // namespace tiles
}  // namespace perturbix

#endif  // PERTURBIX_DISTANCES_TILES_H
