// Text that the library's messages and tables share: a number as the shortest text that
// reads back as it, and how near one word is to another, for "did you mean".
#ifndef PROXSIM_PLATFORM_TEXT_H
#define PROXSIM_PLATFORM_TEXT_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The shortest text that reads back as `value` ("0.365", "-30", "1e-07", "nan", "-inf"),
// whatever the process locale; returns its length. `capacity` of 32 is always enough.
// It allocates nothing, so that the sheet's run can use it.
int format_shortest(double value, char* text, int capacity);

namespace proxsim {

// format_shortest's text as a string, for the study's messages and tables.
std::string shortest(double value);

// Edits (insertions, deletions, substitutions) between two words.
std::size_t edit_distance(std::string_view a, std::string_view b);

// The first of `candidates` fewest edits from `word`, and those edits; nothing to suggest
// (candidates.size(), and npos) when there are no candidates.
struct NearestWord {
  std::size_t index;
  std::size_t distance;
};
NearestWord nearest_word(std::string_view word, const std::vector<std::string>& candidates);

}  // namespace proxsim

#endif
