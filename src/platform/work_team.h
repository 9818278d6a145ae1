// A team of worker threads for one run: phases of independent items handed out by an
// atomic counter, the calling thread watching (for progress) until a phase is done. A run
// makes two hand-offs per pass of lines and blocks, not per source direction.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace proxsim::study {

class WorkTeam {
 public:
  explicit WorkTeam(int workers) {
    for (int w = 0; w < workers; ++w) threads_.emplace_back([this] { serve(); });
  }
  WorkTeam(const WorkTeam&) = delete;
  WorkTeam& operator=(const WorkTeam&) = delete;
  ~WorkTeam() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closing_ = true;
      ++generation_;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  // Runs item(0 … count − 1) on the workers; while they work, calls watch() on this thread
  // about every 50 ms. Items already taken finish when stop() is set; no new ones start.
  // Rethrows the first exception an item threw.
  void run_phase(std::size_t count, const std::function<void(std::size_t)>& item,
                 const std::function<void()>& watch) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      item_ = &item;
      count_ = count;
      next_.store(0);
      busy_ = threads_.size();
      ++generation_;
    }
    wake_.notify_all();
    std::unique_lock<std::mutex> lock(mutex_);
    while (busy_ > 0) {
      done_.wait_for(lock, std::chrono::milliseconds(50));
      lock.unlock();
      if (watch) watch();
      lock.lock();
    }
    item_ = nullptr;
    if (failure_) {
      std::exception_ptr failure = failure_;
      failure_ = nullptr;
      std::rethrow_exception(failure);
    }
  }

  void stop() { stopped_.store(true); }
  bool stopped() const { return stopped_.load(); }

 private:
  void serve() {
    std::size_t seen = 0;
    for (;;) {
      const std::function<void(std::size_t)>* item;
      std::size_t count;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [&] { return generation_ != seen; });
        seen = generation_;
        if (closing_) return;
        item = item_;
        count = count_;
      }
      for (;;) {
        const std::size_t k = next_.fetch_add(1);
        if (k >= count || stopped_.load()) break;
        try {
          (*item)(k);
        } catch (...) {
          std::lock_guard<std::mutex> lock(mutex_);
          if (!failure_) failure_ = std::current_exception();
          stopped_.store(true);
        }
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        --busy_;
      }
      done_.notify_all();
    }
  }

  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::size_t generation_ = 0;
  bool closing_ = false;
  const std::function<void(std::size_t)>* item_ = nullptr;
  std::size_t count_ = 0;
  std::size_t busy_ = 0;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> stopped_{false};
  std::exception_ptr failure_;
};

}  // namespace proxsim::study
