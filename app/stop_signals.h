// The signals that ask a run to stop: Ctrl-C (SIGINT), and SIGTERM and SIGHUP, which
// `timeout`, batch schedulers and a closed terminal send. While a scope is in place each of
// them only raises a flag that the run polls (through its progress callback, and once more
// after its files are written), so that a stopped run removes every file it wrote, as a
// refused one does, instead of dying with half of them in place.
#pragma once

#include <csignal>

// Set by the handler; cleared when a scope begins.
bool stop_requested();

class stop_signal_scope {
 public:
  stop_signal_scope();
  ~stop_signal_scope();
  stop_signal_scope(const stop_signal_scope&) = delete;
  stop_signal_scope& operator=(const stop_signal_scope&) = delete;

 private:
  using handler = void (*)(int);
  handler previous_[3];
};
