#include "input/input_sheet.h"

#include <cstdint>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "input/number_text.h"
#include "platform/files.h"
#include "state/sim_state.h"

char FIN[sheet_columns][sheet_lines][sheet_cell_chars];

namespace {
int sheet_open_error = 0;
}  // namespace

namespace {

// Every byte but the separators, the dropped CR and the end-of-text Ctrl-Z is stored.
inline bool is_field_text(unsigned char byte) {
  return byte != '\t' && byte != '\n' && byte != '\r' && byte != 0x1A;
}

// Whether any of the 8 bytes of w is TAB, LF, CR or Ctrl-Z. (x - 0x01..) & ~x & 0x80..
// is nonzero exactly when some byte of x is zero, and x = w ^ (c * 0x01..) has a zero
// byte exactly where w holds c.
inline bool word_has_non_text(std::uint64_t w) {
  const std::uint64_t ones = 0x0101010101010101u;
  const std::uint64_t highs = 0x8080808080808080u;
  const auto has_zero_byte = [&](std::uint64_t x) { return (x - ones) & ~x & highs; };
  return (has_zero_byte(w ^ (ones * '\t')) | has_zero_byte(w ^ (ones * '\n')) |
          has_zero_byte(w ^ (ones * '\r')) | has_zero_byte(w ^ (ones * 0x1A))) != 0;
}

// The end of the run of field text that begins at `from`.
long long field_text_end(const unsigned char* bytes, long long from, long long size) {
  long long end = from;
  for (std::uint64_t w; end + 8 <= size; end += 8) {
    std::memcpy(&w, bytes + end, sizeof w);
    if (word_has_non_text(w)) break;
  }
  while (end < size && is_field_text(bytes[end])) ++end;
  return end;
}

}  // namespace

void begin_sheet_split(sheet_splitter* splitter) {
  std::memset(FIN, 0, sizeof FIN);
  splitter->column = 0;
  splitter->line = 0;
  splitter->position = 0;
  splitter->ended = false;
}

bool feed_sheet_split(sheet_splitter* splitter, const unsigned char* bytes, long long size) {
  if (splitter->ended) return false;
  int column = splitter->column;
  int line = splitter->line;
  int position = splitter->position;
  for (long long n = 0; n < size; ++n) {
    const unsigned char byte = bytes[n];
    // A text stream ends at the first Ctrl-Z, as at the end of the file.
    if (byte == 0x1A) {
      splitter->ended = true;
      break;
    }
    // Clamping before every character keeps the counters inside the cell grid, so a
    // file of any length is read to its end: extra fields fold into column 7, extra
    // lines into line 699, and long fields keep their first 99 characters.
    if (column > sheet_columns - 1) column = sheet_columns - 1;
    if (line > sheet_lines - 1) line = sheet_lines - 1;
    if (position > sheet_cell_chars - 1) position = sheet_cell_chars - 1;
    if (is_field_text(byte)) {
      // A run of field text at once, as the character loop would store it: the
      // characters up to position 98 in place, and every later one over position 99,
      // so that the last of the run stays there. This keeps a sheet of gigabytes (one
      // endless field, say) a matter of seconds.
      const long long end = field_text_end(bytes, n + 1, size);
      const long long run = end - n;
      const int room = sheet_cell_chars - 1 - position;
      char* cell = FIN[column][line];
      if (run <= room) {
        std::memcpy(cell + position, bytes + n, static_cast<std::size_t>(run));
        position += static_cast<int>(run);
      } else {
        std::memcpy(cell + position, bytes + n, static_cast<std::size_t>(room));
        cell[sheet_cell_chars - 1] = static_cast<char>(bytes[end - 1]);
        position = sheet_cell_chars;
      }
      n = end - 1;
    } else if (byte == '\n') {
      FIN[column][line][position] = 0;
      column = 0;
      ++line;
      position = 0;
    } else if (byte == '\t') {
      FIN[column][line][position] = 0;
      ++column;
      position = 0;
    }
    // Every CR is dropped, so CR LF and LF read alike.
  }
  splitter->column = column;
  splitter->line = line;
  splitter->position = position;
  return !splitter->ended;
}

void end_sheet_split(sheet_splitter* splitter) {
  // A last line without a line end ends as if it had one. Column and line are in range
  // here, since a character was stored (after clamping) since the last TAB or LF.
  if (splitter->position > 0) {
    const int position =
        splitter->position < sheet_cell_chars - 1 ? splitter->position : sheet_cell_chars - 1;
    FIN[splitter->column][splitter->line][position] = 0;
  }
}

namespace {

double cell_double(int column, int line) { return parse_double_text(FIN[column][line]); }
std::int32_t cell_int(int column, int line) { return parse_int_text(FIN[column][line]); }

}  // namespace

void convert_sheet_cells() {
  // Parameters stand in sheet column 3, rows 3 to 12.
  sim_state.wavelength = cell_double(2, 2);
  sim_state.gap = cell_double(2, 3);
  sim_state.half_angle = cell_double(2, 4);
  sim_state.x_min = cell_double(2, 5);
  sim_state.x_max = cell_double(2, 6);
  sim_state.x_steps = cell_int(2, 7);
  sim_state.y_min = cell_double(2, 8);
  sim_state.y_max = cell_double(2, 9);
  sim_state.y_steps = cell_int(2, 10);
  sim_state.aperture_count = cell_int(2, 11);

  // Aperture p is sheet row 15 + p, columns 2 to 7. A count above the 686 rows that
  // the sheet can hold is refused by the run; no row beyond the cell grid is read.
  aperture_columns& table = sim_state.aperture_table;
  for (std::int32_t p = 0; p < sim_state.aperture_count && p < max_sheet_apertures; ++p) {
    const int line = first_aperture_line + p;
    table.amp_re[p] = cell_double(1, line);
    table.amp_im[p] = cell_double(2, line);
    table.x1[p] = cell_double(3, line);
    table.x2[p] = cell_double(4, line);
    table.y1[p] = cell_double(5, line);
    table.y2[p] = cell_double(6, line);
  }
}

bool read_input_sheet_file(const char* path) {
  const int file = open_read_descriptor(path);
  sheet_open_error = file < 0 ? (errno != 0 ? errno : EIO) : 0;
  if (file < 0) return false;
  // A file over the limit is refused before it is read; a pipe, once it passes it.
  if (regular_file_size(file) > max_sheet_bytes) {
    close_descriptor(file);
    sheet_open_error = EFBIG;
    return false;
  }
  sheet_splitter splitter;
  begin_sheet_split(&splitter);
  static unsigned char chunk[1 << 16];
  long long total = 0;
  for (;;) {
    const long long got = read_descriptor(file, chunk, sizeof chunk);
    // A read error ends the sheet as the end of the file does.
    if (got <= 0) break;
    total += got;
    if (total > max_sheet_bytes) {
      close_descriptor(file);
      sheet_open_error = EFBIG;
      return false;
    }
    if (!feed_sheet_split(&splitter, chunk, got)) break;
  }
  close_descriptor(file);
  end_sheet_split(&splitter);
  convert_sheet_cells();
  return true;
}

int last_sheet_open_error() { return sheet_open_error; }

bool read_input_sheet() { return read_input_sheet_file("IN_FM.txt"); }
