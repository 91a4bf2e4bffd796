// Running the tasks of one call on several threads, and stopping them early.
//
// A call is split into tasks (blocks of rows, or whole baselines) that can
// run in any order and on any thread without changing a bit of the result:
// each task writes its own part of the outputs and reads nothing another
// task writes. The calling thread works too, as worker 0, and is the only
// thread that polls the caller's interrupt hook: hooks such as R's may only
// run there. The other workers watch a flag that worker 0 raises.
//
// Every thread is joined before run_tasks returns, normally, on an interrupt
// or when a task throws (the first exception is rethrown on the calling
// thread once all workers are gone).
#ifndef PERTURBIX_TASKS_RUN_TASKS_H
#define PERTURBIX_TASKS_RUN_TASKS_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <mutex>

#include "perturbix.h"

namespace perturbix {
namespace tasks {

// The hook is polled at most this often.
constexpr std::chrono::milliseconds kPollInterval{10};

// Whether the call is to stop. Shared by the workers of one call.
class Stop {
 public:
  explicit Stop(const RunOptions& options) : options_(options) {}

  // True once the call is to stop. Worker 0 polls the caller's hook (at most
  // every kPollInterval); the others read the flag it raises.
  bool requested(unsigned worker) {
    if (flag_.load(std::memory_order_relaxed)) return true;
    if (worker != 0 || options_.interrupted == nullptr) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now < next_poll_) return false;
    next_poll_ = now + kPollInterval;
    if (options_.interrupted(options_.context)) {
      interrupted_ = true;
      raise();
    }
    return flag_.load(std::memory_order_relaxed);
  }

  // Polls the hook now (worker 0 only), whatever the interval.
  bool poll_now() {
    next_poll_ = std::chrono::steady_clock::time_point{};
    return requested(0);
  }

  void raise() { flag_.store(true, std::memory_order_relaxed); }
  bool interrupted() const { return interrupted_; }

  // Keeps the first exception a worker throws and stops the others.
  void fail(std::exception_ptr error) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!error_) error_ = error;
    }
    raise();
  }
  std::exception_ptr error() const { return error_; }

 private:
  const RunOptions& options_;
  std::atomic<bool> flag_{false};
  bool interrupted_ = false;  // worker 0 only
  std::chrono::steady_clock::time_point next_poll_{};
  std::mutex mutex_;
  std::exception_ptr error_;
};

// One worker's view of its call's Stop, for routines that take a plain
// `bool (*)(void*)` hook with its context: requested(&view) asks the Stop
// on that worker's behalf.
struct WorkerStop {
  Stop* stop;
  unsigned worker;
  static bool requested(void* self) {
    const WorkerStop* w = static_cast<const WorkerStop*>(self);
    return w->stop->requested(w->worker);
  }
};

// The workers a call on `n_tasks` tasks uses: the requested count, at least
// one, at most one per task.
unsigned worker_count(const RunOptions& options, std::uint64_t n_tasks);

// `options` with no more threads than `work` (nanoseconds of one thread)
// pays for at options.work_per_thread each, since starting a thread costs
// more than a little work gains (bench_thread_sizes prints where): at
// least one, at most the requested count. The hook is the caller's.
RunOptions paid_threads(const RunOptions& options, double work);

// A task body: body(task, worker, stop). It may return early when
// stop.requested(worker) says so; it must not let the result depend on the
// worker or on the order of tasks.
class TaskBody {
 public:
  virtual void operator()(std::uint64_t task, unsigned worker,
                          Stop& stop) = 0;

 protected:
  ~TaskBody() = default;
};

// Runs tasks 0..n_tasks-1 on `workers` threads (worker_count), the calling
// thread included. Completed or interrupted; rethrows a task's exception.
RunStatus run_tasks(Stop& stop, unsigned workers, std::uint64_t n_tasks,
                    TaskBody& body);

template <typename F>
class LambdaBody final : public TaskBody {
 public:
  explicit LambdaBody(F& f) : f_(f) {}
  void operator()(std::uint64_t task, unsigned worker, Stop& stop) override {
    f_(task, worker, stop);
  }

 private:
  F& f_;
};

template <typename F>
RunStatus run_tasks(Stop& stop, unsigned workers, std::uint64_t n_tasks,
                    F&& f) {
  LambdaBody<std::remove_reference_t<F>> body(f);
  return run_tasks(stop, workers, n_tasks, static_cast<TaskBody&>(body));
}

// Blocks of `rows_per_block` rows covering n rows: the count, and block t's
// first row and row count.
inline std::uint64_t block_count(std::uint64_t n, std::uint64_t rows_per_block) {
  return (n + rows_per_block - 1) / rows_per_block;
}

}  // namespace tasks
}  // namespace perturbix

#endif  // PERTURBIX_TASKS_RUN_TASKS_H
