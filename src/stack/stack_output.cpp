#include "stack/stack_output.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/files.h"

namespace proxsim::stack {
namespace {

void put_number(std::string& out, double value) {
  if (std::isnan(value)) return;  // no value: an empty cell
  char text[64];
  const std::to_chars_result result = std::to_chars(text, text + sizeof text, value);
  out.append(text, result.ptr);
}

[[noreturn]] void file_error(const std::string& path, const char* what, int cause) {
  if (cause == 0) cause = EIO;
  throw StudyError(StudyError::Kind::file, path + ": " + what + ": " + std::strerror(cause), cause);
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
  char temp[4096] = {};
  errno = 0;
  std::FILE* file = create_temporary_beside(path.c_str(), temp, sizeof temp);
  if (file == nullptr) file_error(path, "cannot create the file", errno);
  errno = 0;
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  int cause = errno;
  const bool closed = flush_and_close(file);
  if (cause == 0) cause = errno;
  if (!written || !closed) {
    remove_file(temp);
    file_error(path, "cannot write the file", cause);
  }
  errno = 0;
  if (!replace_file(temp, path.c_str())) {
    cause = errno;
    remove_file(temp);
    file_error(path, "cannot replace the file", cause);
  }
}

}  // namespace proxsim::stack
