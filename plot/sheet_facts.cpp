#include "sheet_facts.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "input/input_sheet.h"
#include "state/sim_state.h"

namespace proxsim_plot {
namespace {

bool valid_utf8(const std::string& text) {
  std::size_t k = 0;
  while (k < text.size()) {
    const unsigned char lead = static_cast<unsigned char>(text[k]);
    std::size_t extra = 0;
    if (lead < 0x80) {
      extra = 0;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      extra = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3;
    } else {
      return false;
    }
    for (std::size_t c = 1; c <= extra; ++c) {
      if (k + c >= text.size() || (static_cast<unsigned char>(text[k + c]) & 0xC0) != 0x80) {
        return false;
      }
    }
    k += extra + 1;
  }
  return true;
}

std::string trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string cell_text(int column, int line) {
  const char* cell = FIN[column][line];
  return std::string(cell, strnlen(cell, sheet_cell_chars));
}

}  // namespace

std::string text_as_utf8(const std::string& text) {
  std::string out;
  if (valid_utf8(text)) {
    out = text;
  } else {
    for (const char c : text) {
      const unsigned char byte = static_cast<unsigned char>(c);
      if (byte < 0x80) {
        out += c;
      } else {
        out += static_cast<char>(0xC0 | (byte >> 6));
        out += static_cast<char>(0x80 | (byte & 0x3F));
      }
    }
  }
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  return trimmed(out);
}

std::string length_unit_from_cell(const std::string& cell) {
  std::string word = trimmed(text_as_utf8(cell));
  std::transform(word.begin(), word.end(), word.begin(),
                 [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
  static const char* const micrometre[] = {"um", "\xC2\xB5m", "\xCE\xBCm", "micron", "microns",
                                           "micrometre", "micrometres", "micrometer",
                                           "micrometers"};
  for (const char* name : micrometre) {
    if (word == name) return "\xC2\xB5m";
  }
  static const char* const plain[] = {"nm", "mm", "cm", "m"};
  for (const char* name : plain) {
    if (word == name) return name;
  }
  return {};
}

bool read_sheet_facts(const std::string& path, sheet_facts& facts, std::string& reason) {
  facts = sheet_facts{};
  errno = 0;
  if (!read_input_sheet_file(path.c_str())) {
    const int cause = errno;
    reason = std::string("cannot read the sheet: ") +
             (cause != 0 ? std::strerror(cause) : "not a readable file");
    return false;
  }
  facts.title = text_as_utf8(cell_text(0, 0));
  // Sheet column B beside the grid extents (rows 6, 7, 9 and 10) is where the sheets
  // say their unit; the reader never converts it, so it is only a label.
  for (const int line : {5, 6, 8, 9, 2, 3}) {
    facts.unit = length_unit_from_cell(cell_text(1, line));
    if (!facts.unit.empty()) break;
  }
  facts.wavelength = sim_state.wavelength;
  facts.gap = sim_state.gap;
  facts.half_angle = sim_state.half_angle;
  const int count = std::clamp<int>(sim_state.aperture_count, 0, max_sheet_apertures);
  const aperture_columns& table = sim_state.aperture_table;
  for (int p = 0; p < count; ++p) {
    facts.apertures.push_back({std::min(table.x1[p], table.x2[p]), std::max(table.x1[p], table.x2[p]),
                               std::min(table.y1[p], table.y2[p]), std::max(table.y1[p], table.y2[p]),
                               table.amp_re[p] < 0.0 || table.amp_im[p] != 0.0});
  }
  return true;
}

}  // namespace proxsim_plot
