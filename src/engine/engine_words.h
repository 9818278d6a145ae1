// The words every engine and the plan use for what they refuse or report, so that the same
// limit reads the same whichever engine met it.
#pragma once

#include <cstddef>
#include <string>

#include "proxsim/study.hpp"

namespace proxsim::engine {

// The study's file, or "study" for one built in code: what every message starts with.
std::string origin_of(const StudyDefinition& definition);

// A byte count as people read it: "512 bytes", "3.4 MiB", "2.05 GiB".
std::string bytes_text(std::size_t bytes);

// StudyError(memory): the study needs `need` bytes (`what`: " of working memory", or
// " of working memory for its maps alone"), above its limit; `advice` says what would
// bring it down.
[[noreturn]] void refuse_memory(const StudyDefinition& definition, std::size_t need, std::size_t limit,
                                const char* what = " of working memory",
                                const char* advice = "use a smaller grid or fewer gaps");

// StudyError(stopped): the run was stopped by its caller.
[[noreturn]] void refuse_stopped(const StudyDefinition& definition);

}  // namespace proxsim::engine
