// Reading an intensity map ("OUT_M.xls") back: x coordinates across, y down.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace proxsim_plot {

// A map as a table: value(i, j) is the intensity at (x[i], y[j]).
struct intensity_map {
  std::vector<double> x;
  std::vector<double> y;
  std::vector<double> values;  // row by row: j * x.size() + i
  double value(std::size_t i, std::size_t j) const { return values[j * x.size() + i]; }
};

// Why a map could not be read: the line of the file (from 1; 0 for the file as a
// whole) and the reason in words.
struct map_error {
  int line = 0;
  std::string reason;
};

// Parses the text of a map: a header line of an empty corner field and the x
// coordinates, then one line per y with the coordinate and the intensities of its row;
// fields separated by TABs, lines ended by CR LF or LF, an empty field after the last
// TAB of a line as the writer leaves it. Coordinates must be finite and strictly
// increasing or strictly decreasing, intensities finite. False, with error filled in,
// for anything else.
bool parse_intensity_map(std::string_view text, intensity_map& map, map_error& error);

// The longest map file read: 8 GiB, beyond the 4 GB of text of a 20001 x 20001 map, so
// that a pipe that never ends is refused instead of filling the memory.
constexpr std::size_t max_map_file_bytes = std::size_t{8} << 30;
constexpr const char* max_map_file_words = "8 GiB";

// The same for the file at path (line 0 when the file cannot be read; a device, which
// never ends, cannot be).
bool read_intensity_map(const std::string& path, intensity_map& map, map_error& error);

}  // namespace proxsim_plot
