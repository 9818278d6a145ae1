#include "field/worker_pool.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define PROXSIM_SPIN_PAUSE() _mm_pause()
#else
#define PROXSIM_SPIN_PAUSE() std::this_thread::yield()
#endif

namespace {

// The jobs of a run follow each other within microseconds (its tables, then the pieces
// of the grid), quicker than a sleeping thread wakes, so workers and the caller spin a
// little before they block; only a little, since a run has few jobs and a spinning
// thread takes a core from the threads still at work on a shared machine.
constexpr int spin_rounds = 2000;

struct worker_pool {
  std::mutex lock;
  std::condition_variable work_posted;
  std::condition_variable work_done;
  // Plain POSIX threads (winpthreads on Windows): std::thread would allocate its state
  // on the heap, and a run allocates nothing.
  pthread_t workers[max_field_threads];
  int worker_count = 0;
  std::atomic<unsigned> generation{0};  // bumped for every job
  std::atomic<bool> quitting{false};
  std::atomic<int> busy{0};  // workers still on the current job
  pool_task_fn task = nullptr;
  void* context = nullptr;
  int task_count = 0;
  std::atomic<int> next_task{0};
  pthread_t caller;  // the thread inside run_on_pool
};

worker_pool pool;

void drain_tasks() {
  for (;;) {
    const int n = pool.next_task.fetch_add(1, std::memory_order_relaxed);
    if (n >= pool.task_count) return;
    pool.task(n, pool.context);
  }
}

bool job_posted(unsigned seen) {
  return pool.quitting.load(std::memory_order_acquire) ||
         pool.generation.load(std::memory_order_acquire) != seen;
}

// The worker starts from the generation current when it was started (passed through
// its argument): a job posted before the thread first runs must still be taken.
void* worker_main(void* start_generation) {
  unsigned seen = static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(start_generation));
  for (;;) {
    for (int round = 0; round < spin_rounds && !job_posted(seen); ++round) PROXSIM_SPIN_PAUSE();
    if (!job_posted(seen)) {
      std::unique_lock<std::mutex> guard(pool.lock);
      pool.work_posted.wait(guard, [&] { return job_posted(seen); });
    }
    if (pool.quitting.load(std::memory_order_acquire)) return nullptr;
    seen = pool.generation.load(std::memory_order_acquire);
    drain_tasks();
    if (pool.busy.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      std::lock_guard<std::mutex> guard(pool.lock);
      pool.work_done.notify_one();
    }
  }
}

}  // namespace

void start_worker_pool(int threads) {
  stop_worker_pool();
  if (threads > max_field_threads) threads = max_field_threads;
  pool.quitting.store(false, std::memory_order_release);
  void* current = reinterpret_cast<void*>(
      static_cast<std::uintptr_t>(pool.generation.load(std::memory_order_acquire)));
  int started = 0;
  // A thread that cannot be started leaves the run with fewer; the map is the same.
  for (int n = 0; n < threads - 1; ++n) {
    if (pthread_create(&pool.workers[started], nullptr, worker_main, current) == 0) ++started;
  }
  pool.worker_count = started;
}

void stop_worker_pool() {
  {
    std::lock_guard<std::mutex> guard(pool.lock);
    pool.quitting.store(true, std::memory_order_release);
  }
  pool.work_posted.notify_all();
  for (int n = 0; n < pool.worker_count; ++n) pthread_join(pool.workers[n], nullptr);
  pool.worker_count = 0;
}

bool on_calling_thread() { return pthread_equal(pthread_self(), pool.caller) != 0; }

void run_on_pool(int task_count, pool_task_fn task, void* context) {
  pool.caller = pthread_self();
  if (pool.worker_count == 0 || task_count <= 1) {
    for (int n = 0; n < task_count; ++n) task(n, context);
    return;
  }
  pool.task = task;
  pool.context = context;
  pool.task_count = task_count;
  pool.next_task.store(0, std::memory_order_relaxed);
  pool.busy.store(pool.worker_count, std::memory_order_relaxed);
  {
    // Publishing under the lock: a worker about to block either sees the new generation
    // or is already waiting when the notification comes.
    std::lock_guard<std::mutex> guard(pool.lock);
    pool.generation.fetch_add(1, std::memory_order_acq_rel);
  }
  pool.work_posted.notify_all();
  drain_tasks();
  for (int round = 0; round < spin_rounds && pool.busy.load(std::memory_order_acquire) != 0;
       ++round)
    PROXSIM_SPIN_PAUSE();
  if (pool.busy.load(std::memory_order_acquire) != 0) {
    std::unique_lock<std::mutex> guard(pool.lock);
    pool.work_done.wait(guard, [] { return pool.busy.load(std::memory_order_acquire) == 0; });
  }
}
