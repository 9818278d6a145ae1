// Fuzzes the sheet reader: any bytes are split into the cell grid and converted into
// sim_state. Checks that the counters stay inside the grid, that every cell ends within
// its 100 characters, that the split equals the plain character-by-character splitting
// however the bytes arrive, and that the locale-free conversions agree with the C
// library's strtod and strtol.
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "input/input_sheet.h"
#include "input/number_text.h"
#include "state/sim_state.h"

namespace {

void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "sheet reader fuzzer: %s\n", what);
    std::abort();
  }
}

// A copy of the cell grid of one split, to compare two ways of feeding the same bytes.
char first_split[sheet_columns][sheet_lines][sheet_cell_chars];

// The splitting one character at a time, exactly as a text stream read delivers them:
// clamp the counters, then store, end a field or end a line.
char plain_split[sheet_columns][sheet_lines][sheet_cell_chars];

void split_plainly(const unsigned char* data, std::size_t size) {
  std::memset(plain_split, 0, sizeof plain_split);
  int column = 0;
  int line = 0;
  int position = 0;
  for (std::size_t n = 0; n < size && data[n] != 0x1A; ++n) {
    if (column > 7) column = 7;
    if (line > 699) line = 699;
    if (position > 99) position = 99;
    if (data[n] == '\n') {
      plain_split[column][line][position] = 0;
      column = 0;
      ++line;
      position = 0;
    } else if (data[n] == '\t') {
      plain_split[column][line][position] = 0;
      ++column;
      position = 0;
    } else if (data[n] != '\r') {
      plain_split[column][line][position] = static_cast<char>(data[n]);
      ++position;
    }
  }
  if (position > 0) plain_split[column][line][position < 99 ? position : 99] = 0;
}

void split(const unsigned char* data, std::size_t size, std::size_t piece) {
  sheet_splitter splitter;
  begin_sheet_split(&splitter);
  for (std::size_t at = 0; at < size; at += piece) {
    const std::size_t length = size - at < piece ? size - at : piece;
    const bool more = feed_sheet_split(&splitter, data + at, static_cast<long long>(length));
    // The counters are clamped before each character is stored, so after the increment
    // that follows a character they reach at most one past the last index.
    require(splitter.column >= 0 && splitter.column <= sheet_columns, "column out of range");
    require(splitter.line >= 0 && splitter.line <= sheet_lines, "line out of range");
    require(splitter.position >= 0 && splitter.position <= sheet_cell_chars,
            "position out of range");
    if (!more) {
      require(std::memchr(data, 0x1A, at + length) != nullptr, "ended without a 0x1A byte");
      break;
    }
  }
  end_sheet_split(&splitter);
}

// The text of a number cell must convert exactly as atof / atoi would in the C locale.
void check_double_cell(int column, int line, double converted) {
  const char* text = FIN[column][line];
  char* end = nullptr;
  const double expected = std::strtod(text, &end);
  int consumed = -1;
  const double again = parse_double_text(text, &consumed);
  require(consumed == static_cast<int>(end - text), "parse_double_text length differs from strtod");
  if (std::isnan(expected)) {
    // The payload of a NaN is not carried into the map, which writes nan or -nan.
    require(std::isnan(converted) && std::signbit(converted) == std::signbit(expected),
            "NaN cell converted differently from strtod");
  } else {
    require(std::memcmp(&converted, &expected, sizeof expected) == 0,
            "number cell converted differently from strtod");
  }
  require(std::memcmp(&converted, &again, sizeof again) == 0, "conversion is not repeatable");
}

void check_int_cell(int column, int line, std::int32_t converted) {
  const char* text = FIN[column][line];
  char* end = nullptr;
  errno = 0;
  long long expected = std::strtoll(text, &end, 10);
  if (expected > INT32_MAX) expected = INT32_MAX;
  if (expected < INT32_MIN) expected = INT32_MIN;
  int consumed = -1;
  parse_int_text(text, &consumed);
  require(consumed == static_cast<int>(end - text), "parse_int_text length differs from strtol");
  require(converted == expected, "count cell converted differently from strtol");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Once in one piece, once in pieces of a size taken from the input itself.
  split(data, size, size > 0 ? size : 1);
  std::memcpy(first_split, FIN, sizeof FIN);
  const std::size_t piece = size > 0 ? 1 + data[0] % 97 : 1;
  split(data, size, piece);
  require(std::memcmp(first_split, FIN, sizeof FIN) == 0, "split depends on how bytes arrive");
  split_plainly(data, size);
  require(std::memcmp(plain_split, FIN, sizeof FIN) == 0, "split differs from the plain splitting");

  for (int column = 0; column < sheet_columns; ++column) {
    for (int line = 0; line < sheet_lines; ++line) {
      require(std::memchr(FIN[column][line], 0, sheet_cell_chars) != nullptr,
              "cell without an end marker");
    }
  }

  // Rows beyond the count must keep their earlier values: mark them first.
  for (int p = 0; p < aperture_capacity; ++p) sim_state.aperture_table.x1[p] = -1.5;
  convert_sheet_cells();
  check_double_cell(2, 2, sim_state.wavelength);
  check_double_cell(2, 3, sim_state.gap);
  check_double_cell(2, 4, sim_state.half_angle);
  check_double_cell(2, 5, sim_state.x_min);
  check_double_cell(2, 6, sim_state.x_max);
  check_int_cell(2, 7, sim_state.x_steps);
  check_double_cell(2, 8, sim_state.y_min);
  check_double_cell(2, 9, sim_state.y_max);
  check_int_cell(2, 10, sim_state.y_steps);
  check_int_cell(2, 11, sim_state.aperture_count);
  const int rows = sim_state.aperture_count < 0 ? 0
                   : sim_state.aperture_count > max_sheet_apertures ? max_sheet_apertures
                                                                    : sim_state.aperture_count;
  const aperture_columns& table = sim_state.aperture_table;
  for (int p = 0; p < rows; ++p) {
    const int line = first_aperture_line + p;
    check_double_cell(1, line, table.amp_re[p]);
    check_double_cell(2, line, table.amp_im[p]);
    check_double_cell(3, line, table.x1[p]);
    check_double_cell(4, line, table.x2[p]);
    check_double_cell(5, line, table.y1[p]);
    check_double_cell(6, line, table.y2[p]);
  }
  for (int p = rows; p < aperture_capacity; ++p) {
    require(table.x1[p] == -1.5, "a row beyond the aperture count was written");
  }
  return 0;
}
