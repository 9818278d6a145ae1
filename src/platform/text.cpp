#include "platform/text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

int format_shortest(double value, char* text, int capacity) {
  // printf, and so to_chars, may spell a NaN "nan(...)"; messages always say "nan" or
  // "-nan".
  if (std::isnan(value)) {
    std::snprintf(text, static_cast<std::size_t>(capacity), "%s", std::signbit(value) ? "-nan" : "nan");
    return static_cast<int>(std::strlen(text));
  }
  // to_chars never consults the locale, unlike printf, which a host may have switched to
  // a decimal comma.
  const std::to_chars_result done = std::to_chars(text, text + capacity - 1, value);
  const int length = done.ec == std::errc() ? static_cast<int>(done.ptr - text) : 0;
  text[length] = 0;
  return length;
}

namespace proxsim {

std::string shortest(double value) {
  char text[32];
  const int length = format_shortest(value, text, static_cast<int>(sizeof text));
  return std::string(text, static_cast<std::size_t>(length));
}

std::size_t edit_distance(std::string_view a, std::string_view b) {
  // One row of the Levenshtein table at a time: row[j] is the distance between a's first
  // i letters and b's first j.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
      diagonal = above;
    }
  }
  return row[b.size()];
}

NearestWord nearest_word(std::string_view word, const std::vector<std::string>& candidates) {
  NearestWord nearest{candidates.size(), std::string::npos};
  for (std::size_t k = 0; k < candidates.size(); ++k) {
    const std::size_t distance = edit_distance(word, candidates[k]);
    if (distance < nearest.distance) nearest = {k, distance};
  }
  return nearest;
}

}  // namespace proxsim
