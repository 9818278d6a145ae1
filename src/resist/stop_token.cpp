#include "resist/stop_token.h"

#include <algorithm>
#include <utility>

namespace proxsim {
namespace {

// How often the callback is asked: often enough that a stop is honoured well within a
// second, seldom enough that a callback drawing a bar costs nothing beside the work.
constexpr std::chrono::milliseconds ask_every{50};

}  // namespace

StopToken::StopToken(Progress progress, std::string origin, std::size_t total)
    : progress_(std::move(progress)), origin_(std::move(origin)), total_(std::max<std::size_t>(total, 1)) {}

void StopToken::check() const {
  if (stopped_.load(std::memory_order_relaxed)) refuse();
  if (!progress_ || std::this_thread::get_id() != owner_) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - asked_ < ask_every) return;
  asked_ = now;
  // The count stays below the whole until finish(): what is left is never nothing.
  if (!progress_(std::min(done_.load(), total_ - 1), total_)) {
    stopped_.store(true);
    refuse();
  }
}

void StopToken::finish() const {
  check();
  if (progress_ && std::this_thread::get_id() == owner_ && !progress_(total_, total_)) {
    stopped_.store(true);
    refuse();
  }
}

const StopToken& StopToken::never() {
  static const StopToken token;
  return token;
}

void StopToken::refuse() const {
  throw StudyError(StudyError::Kind::stopped, (origin_.empty() ? std::string("study") : origin_) + ": stopped");
}

}  // namespace proxsim
