// An input sheet as a study: the sheet's mask, wavelength, gap, half-angle and grid, with
// the sheet's own source ("sheet", the 81-point disc) and its stacking ("add").
//
// The sheet path reads into its one static record (FIN and sim_state), which only one run
// at a time may use. A study must not touch it: studies are made from any thread, while a
// sheet run may be going on in another. So the sheet is split here into cells of the
// study's own, by the straightforward twin of the sheet reader's splitter (the same rules,
// a character at a time), and converted and judged by the same rules as a run, with the
// same messages. The tests hold both to the sheet path's reader and messages.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "api/run_messages.h"
#include "input/input_sheet.h"
#include "input/number_text.h"
#include "platform/files.h"
#include "platform/text.h"
#include "proxsim/study.hpp"
#include "run/run.h"
#include "state/sim_state.h"

namespace proxsim {
namespace {

// The cell grid of one sheet, laid out as FIN: [column][line][position].
class SheetCells {
 public:
  SheetCells() : bytes_(static_cast<std::size_t>(sheet_columns) * sheet_lines * sheet_cell_chars, 0) {}
  char* cell(int column, int line) {
    return &bytes_[(static_cast<std::size_t>(column) * sheet_lines + line) * sheet_cell_chars];
  }
  const char* cell(int column, int line) const {
    return &bytes_[(static_cast<std::size_t>(column) * sheet_lines + line) * sheet_cell_chars];
  }

 private:
  std::vector<char> bytes_;
};

// The sheet reader's splitting, a byte at a time: fields end at TAB, lines at LF, CR is
// dropped and Ctrl-Z ends the text. The counters are clamped before every byte, so extra
// fields fold into column 7, extra lines into line 699, and a long field keeps its first
// 98 characters and its last one at position 99, then the end marker there.
class SheetSplitter {
 public:
  explicit SheetSplitter(SheetCells& cells) : cells_(cells) {}

  // false once the sheet has ended at a Ctrl-Z.
  bool feed(const unsigned char* bytes, long long size) {
    for (long long n = 0; n < size; ++n) {
      const unsigned char byte = bytes[n];
      if (byte == 0x1A) return false;
      if (column_ > sheet_columns - 1) column_ = sheet_columns - 1;
      if (line_ > sheet_lines - 1) line_ = sheet_lines - 1;
      if (position_ > sheet_cell_chars - 1) position_ = sheet_cell_chars - 1;
      if (byte == '\n') {
        cells_.cell(column_, line_)[position_] = 0;
        column_ = 0;
        ++line_;
        position_ = 0;
      } else if (byte == '\t') {
        cells_.cell(column_, line_)[position_] = 0;
        ++column_;
        position_ = 0;
      } else if (byte != '\r') {
        cells_.cell(column_, line_)[position_++] = static_cast<char>(byte);
      }
    }
    return true;
  }

  // A last line without a line end ends as if it had one.
  void end() {
    if (position_ > 0) {
      const int position = position_ < sheet_cell_chars - 1 ? position_ : sheet_cell_chars - 1;
      cells_.cell(column_, line_)[position] = 0;
    }
  }

 private:
  SheetCells& cells_;
  int column_ = 0, line_ = 0, position_ = 0;
};

// The values a run takes from the cells, as the sheet reader converts them.
struct SheetValues {
  double wavelength = 0, gap = 0, half_angle = 0;
  double x_min = 0, x_max = 0, y_min = 0, y_max = 0;
  std::int32_t x_steps = 0, y_steps = 0, aperture_count = 0;
};

// The parameter cells a refusal names, as the run's messages name them.
struct ParameterCell {
  int column, line;
  const char* name;
};
constexpr ParameterCell wavelength_cell{2, 2, "wavelength"};
constexpr ParameterCell gap_cell{2, 3, "gap"};
constexpr ParameterCell x_steps_cell{2, 7, "x_steps"};
constexpr ParameterCell y_steps_cell{2, 10, "y_steps"};
constexpr ParameterCell aperture_count_cell{2, 11, "aperture_count"};

std::string cell_label(const ParameterCell& cell) {
  char name[cell_name_capacity];
  sheet_cell_name(cell.column, cell.line, name);
  return std::string("cell ") + name + " (" + cell.name + ")";
}

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Bytes of a cell for a message, non-printing ones as \xNN.
std::string visible(const char* bytes, int size) {
  std::string text;
  for (int n = 0; n < size; ++n) {
    const unsigned char byte = static_cast<unsigned char>(bytes[n]);
    if (byte >= 0x20 && byte < 0x7F) {
      text += static_cast<char>(byte);
    } else {
      char piece[8];
      std::snprintf(piece, sizeof piece, "\\x%02X", byte);
      text += piece;
    }
  }
  return text;
}

// The integer text at the start of a cell as the run reads it, white space skipped.
std::string count_text(const char* cell) {
  int consumed = 0;
  parse_int_text(cell, &consumed);
  int start = 0;
  while (start < consumed && is_space(cell[start])) ++start;
  return visible(cell + start, consumed - start);
}

// The cell's whole text, trimmed, cut to 40 characters with "...".
std::string display_text(const char* cell) {
  int start = 0;
  int end = static_cast<int>(std::char_traits<char>::length(cell));
  while (start < end && is_space(cell[start])) ++start;
  while (end > start && is_space(cell[end - 1])) --end;
  constexpr int shown_chars = 40;
  const bool cut = end - start > shown_chars;
  return visible(cell + start, cut ? shown_chars : end - start) + (cut ? "..." : "");
}

std::string count_refusal(const SheetCells& cells, const ParameterCell& cell, std::int32_t value,
                          std::int32_t minimum, std::int32_t maximum, const char* meaning) {
  std::string text = cell_label(cell);
  const char* content = cells.cell(cell.column, cell.line);
  const std::string number = count_text(content);
  const std::string range = std::to_string(minimum) + " to " + std::to_string(maximum) + meaning;
  if (number.empty()) {
    const std::string shown = display_text(content);
    text += shown.empty() ? " is empty and reads as 0" : " holds no number (\"" + shown + "\") and reads as 0";
    return text + "; it must be " + range;
  }
  text += ": " + number;
  text += value > maximum ? " is above the limit of " + std::to_string(maximum)
                          : " is below the minimum of " + std::to_string(minimum);
  return text + " (" + range + ")";
}

std::string wavelength_gap_refusal(const SheetValues& values) {
  const double wavelength = values.wavelength, gap = values.gap;
  const double product = wavelength * gap;
  const bool wavelength_bad = std::isnan(wavelength) || wavelength < 0;
  const bool gap_bad = std::isnan(gap) || gap < 0;
  std::string text;
  if (wavelength_bad != gap_bad) {
    const double bad = wavelength_bad ? wavelength : gap;
    text = cell_label(wavelength_bad ? wavelength_cell : gap_cell) + ": " + shortest(bad) +
           (std::isnan(bad) ? " is not a number" : " is negative");
  } else {
    char wavelength_name[cell_name_capacity], gap_name[cell_name_capacity];
    sheet_cell_name(wavelength_cell.column, wavelength_cell.line, wavelength_name);
    sheet_cell_name(gap_cell.column, gap_cell.line, gap_name);
    text = std::string("cells ") + wavelength_name + " (wavelength) and " + gap_name +
           " (gap): wavelength x gap = " + shortest(wavelength) + " x " + shortest(gap) +
           (std::isnan(product) ? " is not a number" : product == 0 ? " is -0" : " is negative");
  }
  return text + ", which would make every value of the map NaN; wavelength and gap must be 0 or more";
}

// The first refusal a run would give, in the run's order (check_run_limits), or empty.
std::string first_refusal(const SheetCells& cells, const SheetValues& values) {
  if (values.x_steps < 1 || values.x_steps > max_grid_steps)
    return count_refusal(cells, x_steps_cell, values.x_steps, 1, max_grid_steps, " intervals along x");
  if (values.y_steps < 1 || values.y_steps > max_grid_steps)
    return count_refusal(cells, y_steps_cell, values.y_steps, 1, max_grid_steps, " intervals along y");
  if (values.aperture_count > max_sheet_apertures)
    return count_refusal(cells, aperture_count_cell, values.aperture_count, 0, max_sheet_apertures,
                         " aperture rows, sheet rows 15 to 700");
  const double product = values.wavelength * values.gap;
  if (std::isnan(product) || product < 0 || (product == 0 && std::signbit(product)))
    return wavelength_gap_refusal(values);
  return {};
}

// Splits the sheet at path into cells; throws StudyError(file) as a run says it cannot.
void split_sheet_file(const std::string& path, SheetCells& cells) {
  errno = 0;
  const int file = open_read_descriptor(path.c_str());
  if (file < 0) {
    const int error = errno != 0 ? errno : EIO;
    char message[PROXSIM_MESSAGE_CAPACITY];
    describe_run_status(run_sheet_unreadable, path.c_str(), "", error, 0, message,
                        static_cast<int>(sizeof message));
    throw StudyError(StudyError::Kind::file, message, error);
  }
  SheetSplitter splitter(cells);
  std::vector<unsigned char> chunk(1 << 16);
  for (;;) {
    const long long got = read_descriptor(file, chunk.data(), static_cast<long long>(chunk.size()));
    // A read error ends the sheet as the end of the file does, as on the sheet path.
    if (got <= 0 || !splitter.feed(chunk.data(), got)) break;
  }
  close_descriptor(file);
  splitter.end();
}

}  // namespace

StudyDefinition study_from_sheet(const std::string& sheet_path) {
  SheetCells cells;
  split_sheet_file(sheet_path, cells);
  const auto number = [&](int column, int line) { return parse_double_text(cells.cell(column, line)); };
  SheetValues values;
  values.wavelength = number(2, 2);
  values.gap = number(2, 3);
  values.half_angle = number(2, 4);
  values.x_min = number(2, 5);
  values.x_max = number(2, 6);
  values.x_steps = parse_int_text(cells.cell(2, 7));
  values.y_min = number(2, 8);
  values.y_max = number(2, 9);
  values.y_steps = parse_int_text(cells.cell(2, 10));
  values.aperture_count = parse_int_text(cells.cell(2, 11));
  const std::string refusal = first_refusal(cells, values);
  if (!refusal.empty()) throw StudyError(StudyError::Kind::input, sheet_path + ": " + refusal);

  StudyDefinition definition;
  definition.origin = sheet_path;
  definition.unit = "um";  // the sheet has no unit: its lengths are taken as they stand
  definition.mask.background = 0;
  definition.mask.stacking = Stacking::add;
  // Aperture p is sheet row 15 + p, columns B to G: Re(t), Im(t), x1, x2, y1, y2, edges in
  // the order given (the field is integrated from x1 to x2, from y1 to y2).
  for (std::int32_t p = 0; p < values.aperture_count; ++p) {
    const int line = first_aperture_line + p;
    Rectangle rectangle;
    rectangle.transmission = complex(number(1, line), number(2, line));
    rectangle.x1 = number(3, line);
    rectangle.x2 = number(4, line);
    rectangle.y1 = number(5, line);
    rectangle.y2 = number(6, line);
    definition.mask.shapes.emplace_back(rectangle);
  }
  definition.spectrum.lines = {SpectralLine{values.wavelength, 1.0}};
  definition.source.shape = SourceShape::sheet;
  definition.source.half_angle = values.half_angle;
  definition.gaps = {values.gap};
  definition.grid.x = Axis{values.x_min, values.x_max, values.x_steps + 1};
  definition.grid.y = Axis{values.y_min, values.y_max, values.y_steps + 1};
  return definition;
}

}  // namespace proxsim
