// What a layout file holds before it is read as a GDSII stream: the stream itself, the
// stream compressed with gzip (.gds.gz, as layout editors and foundries hand it out), or a
// format the reader does not take, named so that a user knows what to convert.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "layout/layout_file.h"

namespace proxsim::layout {

// The inflated stream of a gzip file may reach the size of the longest layout file read
// (layout_file.h), which also bounds what a compressed file of a few kilobytes can make the
// reader allocate.
inline constexpr std::size_t max_inflated_layout_bytes = max_layout_file_bytes;

// The GDSII stream in bytes: returned as it is, or inflated when the file is gzip
// compressed (up to max_inflated bytes). Throws LayoutError naming the format (OASIS,
// DXF, CIF, LEF/DEF, other compressions, text) and the conversion when the bytes are no
// stream file; `name` is the file's name, whose ending helps to tell the formats apart.
std::vector<std::uint8_t> layout_stream(std::vector<std::uint8_t> bytes, const std::string& name,
                                        std::size_t max_inflated = max_inflated_layout_bytes);

}  // namespace proxsim::layout
