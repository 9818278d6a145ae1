#include "stack/stack_output.h"

#include <cmath>

#include "platform/atomic_files.h"
#include "platform/text.h"

namespace proxsim::stack {
namespace {

void put_number(std::string& out, double value) {
  if (!std::isnan(value)) out += shortest(value);  // no value: an empty cell
}

}  // namespace

std::string swing_csv_text(const SwingResult& swing) {
  std::string out = "thickness,mean_intensity,absorbed,reflected\r\n";
  for (std::size_t k = 0; k < swing.thickness.size(); ++k) {
    const double values[] = {swing.thickness[k], swing.mean_intensity[k], swing.absorbed[k], swing.reflected[k]};
    for (std::size_t v = 0; v < 4; ++v) {
      if (v) out += ',';
      put_number(out, values[v]);
    }
    out += "\r\n";
  }
  return out;
}

void write_file_atomically(const std::string& path, const std::string& text) {
  const atomic_file file{path.c_str(), text.data(), text.size(), nullptr, nullptr};
  atomic_write_status status;
  if (!write_files_atomically(&file, 1, &status))
    throw StudyError(StudyError::Kind::file, path + ": " + status.reason, status.error);
}

}  // namespace proxsim::stack
