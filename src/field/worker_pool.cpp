#include "field/worker_pool.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

struct worker_pool {
  std::mutex lock;
  std::condition_variable work_posted;
  std::condition_variable work_done;
  std::thread workers[max_field_threads];
  int worker_count = 0;
  unsigned generation = 0;  // bumped for every job
  bool quitting = false;
  int busy = 0;  // workers still on the current job
  pool_task_fn task = nullptr;
  void* context = nullptr;
  int task_count = 0;
  std::atomic<int> next_task{0};
};

worker_pool pool;

void drain_tasks() {
  for (;;) {
    const int n = pool.next_task.fetch_add(1, std::memory_order_relaxed);
    if (n >= pool.task_count) return;
    pool.task(n, pool.context);
  }
}

void worker_main() {
  unsigned seen = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> guard(pool.lock);
      pool.work_posted.wait(guard, [&] { return pool.quitting || pool.generation != seen; });
      if (pool.quitting) return;
      seen = pool.generation;
    }
    drain_tasks();
    std::lock_guard<std::mutex> guard(pool.lock);
    if (--pool.busy == 0) pool.work_done.notify_one();
  }
}

}  // namespace

void start_worker_pool(int threads) {
  stop_worker_pool();
  if (threads > max_field_threads) threads = max_field_threads;
  pool.quitting = false;
  for (int n = 0; n < threads - 1; ++n) pool.workers[n] = std::thread(worker_main);
  pool.worker_count = threads > 1 ? threads - 1 : 0;
}

void stop_worker_pool() {
  {
    std::lock_guard<std::mutex> guard(pool.lock);
    pool.quitting = true;
  }
  pool.work_posted.notify_all();
  for (int n = 0; n < pool.worker_count; ++n) pool.workers[n].join();
  pool.worker_count = 0;
}

void run_on_pool(int task_count, pool_task_fn task, void* context) {
  if (pool.worker_count == 0 || task_count <= 1) {
    for (int n = 0; n < task_count; ++n) task(n, context);
    return;
  }
  {
    std::lock_guard<std::mutex> guard(pool.lock);
    pool.task = task;
    pool.context = context;
    pool.task_count = task_count;
    pool.next_task.store(0, std::memory_order_relaxed);
    pool.busy = pool.worker_count;
    ++pool.generation;
  }
  pool.work_posted.notify_all();
  drain_tasks();
  std::unique_lock<std::mutex> guard(pool.lock);
  pool.work_done.wait(guard, [] { return pool.busy == 0; });
}
