#include "tasks/run_tasks.h"

#include <condition_variable>
#include <thread>
#include <vector>

namespace perturbix {
namespace tasks {

unsigned worker_count(const RunOptions& options, std::uint64_t n_tasks) {
  std::uint64_t w = options.threads == 0 ? 1 : options.threads;
  if (w > n_tasks) w = n_tasks;
  return w == 0 ? 1 : static_cast<unsigned>(w);
}

RunOptions paid_threads(const RunOptions& options, double work) {
  RunOptions o = options;
  if (o.threads <= 1 || !(o.work_per_thread > 0.0)) return o;
  const double most = work / o.work_per_thread;
  if (!(most >= o.threads))
    o.threads = most < 1.0 ? 1u : static_cast<unsigned>(most);
  return o;
}

namespace {

// The tasks handed out in order, one at a time, to whichever worker asks.
struct Queue {
  std::atomic<std::uint64_t> next{0};
  std::uint64_t count;

  bool take(std::uint64_t* task) {
    const std::uint64_t t = next.fetch_add(1, std::memory_order_relaxed);
    if (t >= count) return false;
    *task = t;
    return true;
  }
};

void work(Queue& queue, unsigned worker, Stop& stop, TaskBody& body) {
  std::uint64_t task = 0;
  while (!stop.requested(worker) && queue.take(&task))
    body(task, worker, stop);
}

}  // namespace

RunStatus run_tasks(Stop& stop, unsigned workers, std::uint64_t n_tasks,
                    TaskBody& body) {
  Queue queue;
  queue.count = n_tasks;

  std::mutex mutex;
  std::condition_variable done;
  unsigned running = 0;
  std::vector<std::thread> threads;
  // A thread that cannot start (the system out of threads or of memory for
  // their stacks: EAGAIN, or a failed allocation) leaves the call on the
  // threads started so far: tasks go to whichever worker asks, so the
  // results are the same, and the calling thread alone finishes the work.
  try {
    threads.reserve(workers - 1);
  } catch (...) {
    workers = 1;
  }
  for (unsigned w = 1; w < workers; ++w) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      ++running;
    }
    try {
      threads.emplace_back([&, w] {
        try {
          work(queue, w, stop, body);
        } catch (...) {
          stop.fail(std::current_exception());
        }
        std::lock_guard<std::mutex> lock(mutex);
        --running;
        done.notify_one();
      });
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex);
      --running;
      break;
    }
  }

  try {
    work(queue, 0, stop, body);
  } catch (...) {
    stop.fail(std::current_exception());
  }

  // The other workers finish their last task; the hook is still polled, so
  // an interrupt stops them at their next check.
  {
    std::unique_lock<std::mutex> lock(mutex);
    while (running > 0) {
      if (done.wait_for(lock, kPollInterval, [&] { return running == 0; }))
        break;
      lock.unlock();
      stop.poll_now();
      lock.lock();
    }
  }
  for (std::thread& t : threads) t.join();

  if (stop.error()) std::rethrow_exception(stop.error());
  if (stop.interrupted()) return RunStatus::interrupted;
  // Every task ran unless the hook asked to stop.
  return RunStatus::completed;
}

}  // namespace tasks
}  // namespace perturbix
