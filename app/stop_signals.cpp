#include "stop_signals.h"

namespace {

volatile std::sig_atomic_t stop_flag = 0;

extern "C" void note_stop_signal(int) { stop_flag = 1; }

// SIGHUP does not exist on Windows; 0 stands for it there and is skipped.
#ifdef SIGHUP
constexpr int hang_up = SIGHUP;
#else
constexpr int hang_up = 0;
#endif
constexpr int stop_signals[3] = {SIGINT, SIGTERM, hang_up};

}  // namespace

bool stop_requested() { return stop_flag != 0; }

stop_signal_scope::stop_signal_scope() {
  stop_flag = 0;
  for (int k = 0; k < 3; ++k) {
    previous_[k] = stop_signals[k] != 0 ? std::signal(stop_signals[k], note_stop_signal) : SIG_DFL;
    // A signal ignored by whoever started us (nohup ignores SIGHUP) stays ignored.
    if (previous_[k] == SIG_IGN) std::signal(stop_signals[k], SIG_IGN);
  }
}

stop_signal_scope::~stop_signal_scope() {
  for (int k = 0; k < 3; ++k)
    if (stop_signals[k] != 0) std::signal(stop_signals[k], previous_[k] == SIG_ERR ? SIG_DFL : previous_[k]);
}
