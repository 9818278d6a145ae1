// Reading a layout file whole, for the reader that works on bytes in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace proxsim::layout {

// The longest layout read, whole, into memory: 2 GiB. A pipe that never ends is refused
// there instead of filling the memory.
constexpr std::size_t max_layout_file_bytes = std::size_t{1} << 31;
constexpr const char* max_layout_file_words = "2 GiB";

// The bytes of the file at path (a regular file or a pipe, at most max_layout_file_bytes);
// throws StudyError(file) naming the path and the reason.
std::vector<std::uint8_t> read_layout_file(const std::string& path);

}  // namespace proxsim::layout
