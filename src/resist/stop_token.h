// How the phases after the maps (contours, CDs, process windows, CDs through the depth) are
// asked to stop, and how they tell how far they are: through the caller's progress callback
// (RunOptions::progress, whose false stops), the one way a study is stopped.
//
// A long loop calls check() at every step, on any thread. On the thread that made the token
// it calls the callback at most every 50 ms, with the work advance() counted, so that a step
// may be small; on other threads it only reads the flag the callback's false raised. Once
// the callback has said false, check() throws StudyError(stopped) on every thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>

#include "proxsim/study.hpp"

namespace proxsim {

class StopToken {
 public:
  using Progress = std::function<bool(std::size_t done, std::size_t total)>;

  // A token that never stops and tells no one.
  StopToken() = default;
  // `origin` starts the stop's message (the study file); `total` is the work advance() counts to.
  StopToken(Progress progress, std::string origin, std::size_t total);
  StopToken(const StopToken&) = delete;
  StopToken& operator=(const StopToken&) = delete;

  // Throws StudyError(stopped) once a stop was asked; on the token's thread asks first, when
  // 50 ms have passed since it last did.
  void check() const;
  // Counts `work` more of the total done (any thread).
  void advance(std::size_t work = 1) const { done_.fetch_add(work); }
  // Tells the callback the whole is done (the token's thread), and stops if it says so.
  void finish() const;

  // The token no phase is asked to stop through.
  static const StopToken& never();

 private:
  [[noreturn]] void refuse() const;

  Progress progress_;
  std::string origin_;
  std::size_t total_ = 0;
  std::thread::id owner_ = std::this_thread::get_id();
  mutable std::atomic<std::size_t> done_{0};
  mutable std::atomic<bool> stopped_{false};
  mutable std::chrono::steady_clock::time_point asked_ = std::chrono::steady_clock::now();
};

}  // namespace proxsim
