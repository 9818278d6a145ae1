// Reading a layout file whole, for the reader that works on bytes in memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace proxsim::layout {

// The bytes of the file at path; throws StudyError(file) naming the path and the reason.
std::vector<std::uint8_t> read_layout_file(const std::string& path);

}  // namespace proxsim::layout
