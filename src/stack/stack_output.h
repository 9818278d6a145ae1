// What a study with a film stack writes beside its maps: the swing curve as CSV.
#pragma once

#include <string>

#include "proxsim/study.hpp"

namespace proxsim::stack {

// The swing curve as CSV: a header line
//   thickness,mean_intensity,absorbed,reflected
// then one line per resist thickness; numbers in the shortest text that reads back as the
// same double; CR LF line ends, as the CD tables.
std::string swing_csv_text(const SwingResult& swing);

// Writes text at path through a temporary file beside it, replacing an earlier file only
// once the new one is complete. Throws StudyError(file) naming the path and the reason.
void write_file_atomically(const std::string& path, const std::string& text);

}  // namespace proxsim::stack
