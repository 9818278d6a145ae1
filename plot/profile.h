// A profile: the intensity along one grid row or column of a map.
#pragma once

#include <string>
#include <vector>

#include "map_file.h"

namespace proxsim_plot {

struct profile_line {
  char axis = 'y';           // 'y': along the row at y = at (over x); 'x': along the column at x = at
  double requested = 0.0;    // the value asked for
  std::size_t index = 0;     // the grid row (axis 'y') or column (axis 'x')
  double at = 0.0;           // that line's coordinate
  std::vector<double> along;   // coordinates along the line: x for a row, y for a column
  std::vector<double> values;  // intensities at them
};

// Parses "x=VALUE" or "y=VALUE" (no other text); false when it is neither.
bool parse_profile_text(const std::string& text, char& axis, double& value);

// Picks the grid line nearest to the requested value (the lower one on a tie). False,
// with reason filled in, when the value lies more than half a grid step outside the map.
bool pick_profile(const intensity_map& map, char axis, double value, profile_line& line,
                  std::string& reason);

// The profile as CSV text: a header line, then one "coordinate,intensity" line per
// point, CR LF line ends, numbers in the shortest form that reads back exactly.
std::string profile_csv_text(const profile_line& line);

}  // namespace proxsim_plot
