#include "profile.h"

#include <algorithm>
#include <cmath>

#include "input/number_text.h"
#include "plot_numbers.h"

namespace proxsim_plot {

bool parse_profile_text(const std::string& text, char& axis, double& value) {
  if (text.size() < 3 || text[1] != '=') return false;
  const char name = static_cast<char>(text[0] | 0x20);  // either case
  if (name != 'x' && name != 'y') return false;
  const std::string number = text.substr(2);
  if (number.front() == ' ') return false;
  int consumed = 0;
  value = parse_double_text(number.c_str(), &consumed);
  if (consumed != static_cast<int>(number.size()) || !std::isfinite(value)) return false;
  axis = name;
  return true;
}

bool pick_profile(const intensity_map& map, char axis, double value, profile_line& line,
                  std::string& reason) {
  const std::vector<double>& across = axis == 'x' ? map.x : map.y;
  const double first = across.front();
  const double last = across.back();
  const double half_step_first = std::fabs(across[1] - across[0]) / 2.0;
  const double half_step_last = std::fabs(across[across.size() - 1] - across[across.size() - 2]) / 2.0;
  const double low = std::min(first, last) - (first < last ? half_step_first : half_step_last);
  const double high = std::max(first, last) + (first < last ? half_step_last : half_step_first);
  if (!(value >= low && value <= high)) {
    reason = std::string(1, axis) + "=" + shortest(value) + " lies outside the map, whose " +
             axis + " runs from " + shortest(std::min(first, last)) + " to " +
             shortest(std::max(first, last));
    return false;
  }
  std::size_t best = 0;
  for (std::size_t k = 1; k < across.size(); ++k) {
    if (std::fabs(across[k] - value) < std::fabs(across[best] - value)) best = k;
  }
  line = profile_line{};
  line.axis = axis;
  line.requested = value;
  line.index = best;
  line.at = across[best];
  if (axis == 'y') {
    line.along = map.x;
    for (std::size_t i = 0; i < map.x.size(); ++i) line.values.push_back(map.value(i, best));
  } else {
    line.along = map.y;
    for (std::size_t j = 0; j < map.y.size(); ++j) line.values.push_back(map.value(best, j));
  }
  return true;
}

std::string profile_csv_text(const profile_line& line) {
  const char along = line.axis == 'y' ? 'x' : 'y';
  std::string text = std::string(1, along) + ",intensity at " + line.axis + "=" +
                     shortest(line.at) + "\r\n";
  for (std::size_t k = 0; k < line.along.size(); ++k) {
    text += shortest(line.along[k]) + "," + shortest(line.values[k]) + "\r\n";
  }
  return text;
}

}  // namespace proxsim_plot
