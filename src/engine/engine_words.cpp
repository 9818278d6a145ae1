/*
 * Builds the texts that refusals share and throws them as StudyError. Both refusals open with
 * origin_of, and the memory one prints need and limit through bytes_text.
 */
#include "engine/engine_words.h"

#include <cstdio>

namespace proxsim::engine {

std::string origin_of(const StudyDefinition& definition) {
  return definition.origin.empty() ? std::string("study") : definition.origin;
}

std::string bytes_text(std::size_t bytes) {
  char text[64];
  // Below 1 MiB the exact count is printed; above it, 1572864 gives "1.5 MiB".
  if (bytes < (std::size_t(1) << 20)) return std::to_string(bytes) + " bytes";
  if (bytes >= (std::size_t(1) << 30))
    std::snprintf(text, sizeof text, "%.2f GiB", static_cast<double>(bytes) / 1073741824.0);
  else
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / 1048576.0);
  return text;
}

void refuse_memory(const StudyDefinition& definition, std::size_t need, std::size_t limit, const char* what,
                   const char* advice) {
  // `what` directly follows the figure, so it must bring its own leading space; `advice` sits
  // mid-sentence, so it takes no closing punctuation.
  throw StudyError(StudyError::Kind::memory, origin_of(definition) + ": the study needs " + bytes_text(need) + what +
                                                 ", above its limit of " + bytes_text(limit) + "; " + advice +
                                                 ", or raise the limit (--memory-limit)");
}

void refuse_stopped(const StudyDefinition& definition) {
  throw StudyError(StudyError::Kind::stopped, origin_of(definition) + ": the run was stopped");
}

}  // namespace proxsim::engine
