#include "api/run_messages.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "input/input_sheet.h"
#include "input/number_text.h"
#include "platform/files.h"
#include "platform/text.h"
#include "state/sim_state.h"

namespace {

// A bounded text under construction; appends past the capacity are dropped.
struct text_builder {
  char* text;
  int capacity;
  int length;
};

void put(text_builder* b, const char* piece) {
  for (; *piece && b->length < b->capacity - 1; ++piece) b->text[b->length++] = *piece;
  b->text[b->length] = 0;
}

void put_int(text_builder* b, long long value) {
  char digits[24];
  std::snprintf(digits, sizeof digits, "%lld", value);
  put(b, digits);
}

void put_double(text_builder* b, double value) {
  char digits[32];
  format_shortest(value, digits, static_cast<int>(sizeof digits));
  put(b, digits);
}

void put_cell(text_builder* b, int column, int line) {
  char name[cell_name_capacity];
  sheet_cell_name(column, line, name);
  put(b, name);
}

// Copies `size` bytes of a cell into the builder, non-printing bytes as \xNN.
void put_visible(text_builder* b, const char* bytes, int size) {
  char piece[8];
  for (int n = 0; n < size; ++n) {
    const unsigned char byte = static_cast<unsigned char>(bytes[n]);
    if (byte >= 0x20 && byte < 0x7F) {
      piece[0] = static_cast<char>(byte);
      piece[1] = 0;
    } else {
      std::snprintf(piece, sizeof piece, "\\x%02X", byte);
    }
    put(b, piece);
  }
}

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The parameter cells that a refusal can name.
struct parameter_cell {
  int column;
  int line;
  const char* name;
};
const parameter_cell wavelength_cell = {2, 2, "wavelength"};
const parameter_cell gap_cell = {2, 3, "gap"};
const parameter_cell x_steps_cell = {2, 7, "x_steps"};
const parameter_cell y_steps_cell = {2, 10, "y_steps"};
const parameter_cell aperture_count_cell = {2, 11, "aperture_count"};

// "cell C8 (x_steps)"
void put_cell_label(text_builder* b, const parameter_cell& cell) {
  put(b, "cell ");
  put_cell(b, cell.column, cell.line);
  put(b, " (");
  put(b, cell.name);
  put(b, ")");
}

// The value of a count cell as the sheet wrote it, or why it reads as 0.
void put_count_refusal(text_builder* b, const parameter_cell& cell, std::int32_t value,
                       std::int32_t minimum, std::int32_t maximum, const char* meaning) {
  put_cell_label(b, cell);
  char number[sheet_cell_chars * 4];
  if (cell_number_text(cell.column, cell.line, true, number, static_cast<int>(sizeof number)) == 0) {
    char shown[64];
    if (cell_display_text(cell.column, cell.line, shown, static_cast<int>(sizeof shown)) == 0) {
      put(b, " is empty and reads as 0");
    } else {
      put(b, " holds no number (\"");
      put(b, shown);
      put(b, "\") and reads as 0");
    }
    put(b, "; it must be ");
    put_int(b, minimum);
    put(b, " to ");
    put_int(b, maximum);
    put(b, meaning);
    return;
  }
  put(b, ": ");
  put(b, number);
  if (value > maximum) {
    put(b, " is above the limit of ");
    put_int(b, maximum);
  } else {
    put(b, " is below the minimum of ");
    put_int(b, minimum);
  }
  put(b, " (");
  put_int(b, minimum);
  put(b, " to ");
  put_int(b, maximum);
  put(b, meaning);
  put(b, ")");
}

void put_wavelength_gap_refusal(text_builder* b) {
  const double wavelength = sim_state.wavelength;
  const double gap = sim_state.gap;
  const double product = wavelength * gap;
  const bool wavelength_bad = std::isnan(wavelength) || wavelength < 0;
  const bool gap_bad = std::isnan(gap) || gap < 0;
  if (wavelength_bad != gap_bad) {
    put_cell_label(b, wavelength_bad ? wavelength_cell : gap_cell);
    put(b, ": ");
    put_double(b, wavelength_bad ? wavelength : gap);
    put(b, std::isnan(wavelength_bad ? wavelength : gap) ? " is not a number" : " is negative");
  } else {
    put(b, "cells ");
    put_cell(b, wavelength_cell.column, wavelength_cell.line);
    put(b, " (wavelength) and ");
    put_cell(b, gap_cell.column, gap_cell.line);
    put(b, " (gap): wavelength x gap = ");
    put_double(b, wavelength);
    put(b, " x ");
    put_double(b, gap);
    put(b, std::isnan(product) ? " is not a number" : product == 0 ? " is -0" : " is negative");
  }
  put(b, ", which would make every value of the map NaN; wavelength and gap must be 0 or more");
}

const char* map_error_reason(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
      return "permission denied (the folder is read-only, or the file is protected or held "
             "open by another program)";
    case ENOSPC:
      return "the disk is full";
#ifdef EDQUOT
    case EDQUOT:
      return "the disk quota is used up";
#endif
    case EFBIG:
      return "the file is larger than the system allows";
    case EROFS:
      return "the file system is read-only";
    case EISDIR:
      return "a folder of that name is in the way";
    case ENOENT:
    case ENOTDIR:
      return "the folder does not exist";
    case EBUSY:
#ifdef ETXTBSY
    case ETXTBSY:
#endif
      return "the file is held open by another program";
    default:
      return nullptr;
  }
}

const char* sheet_error_reason(int error) {
  switch (error) {
    case ENOENT:
      return "no such file";
    case ENOTDIR:
      return "a part of the path is not a folder";
    case EACCES:
    case EPERM:
      return "permission denied";
    case EISDIR:
      return "it is a folder, not a sheet";
    case ENODEV:
      return "it is a device, not a file or a pipe; a device such as /dev/zero never ends";
    case EFBIG:
      return "it holds more than 2 GiB (2147483648 bytes), the most a sheet may; its cells need 550 kB at most";
    default:
      return nullptr;
  }
}

// Our own words for the errors a user can act on, the system's for the rest.
void put_reason(text_builder* b, const char* reason, int error) {
  if (reason) {
    put(b, reason);
  } else if (error != 0) {
    put(b, std::strerror(error));
  } else {
    put(b, "the system gave no reason");
  }
}

// After a failed run: whether a file with content still stands at the map path, an
// earlier map that neither removal nor truncation could take away (a read-only folder
// and file).
bool earlier_map_remains(const char* map_path) {
  std::FILE* file = open_for_reading(map_path);
  if (!file) return false;
  const bool has_content = std::fgetc(file) != EOF;
  std::fclose(file);
  return has_content;
}

void put_what_is_left(text_builder* b, const char* map_path) {
  put(b, earlier_map_remains(map_path)
             ? "; an earlier map there could not be removed, and is not this run's"
             : "; no map is left there");
}

}  // namespace

void sheet_cell_name(int column, int line, char* name) {
  std::snprintf(name, cell_name_capacity, "%c%d", static_cast<char>('A' + column), line + 1);
}

int cell_number_text(int column, int line, bool as_count, char* text, int capacity) {
  const char* cell = FIN[column][line];
  int consumed = 0;
  if (as_count) {
    parse_int_text(cell, &consumed);
  } else {
    parse_double_text(cell, &consumed);
  }
  int start = 0;
  while (start < consumed && is_space(cell[start])) ++start;
  text_builder b = {text, capacity, 0};
  text[0] = 0;
  put_visible(&b, cell + start, consumed - start);
  return b.length;
}

int cell_display_text(int column, int line, char* text, int capacity) {
  const char* cell = FIN[column][line];
  int start = 0;
  int end = static_cast<int>(std::strlen(cell));
  while (start < end && is_space(cell[start])) ++start;
  while (end > start && is_space(cell[end - 1])) --end;
  enum { shown_chars = 40 };
  const bool cut = end - start > shown_chars;
  text_builder b = {text, capacity, 0};
  text[0] = 0;
  put_visible(&b, cell + start, cut ? shown_chars : end - start);
  if (cut) put(&b, "...");
  return b.length;
}

int collect_run_refusals(run_status* refusals, int capacity) {
  const std::int32_t x_steps = sim_state.x_steps;
  const std::int32_t y_steps = sim_state.y_steps;
  const std::int32_t aperture_count = sim_state.aperture_count;
  const double wavelength = sim_state.wavelength;
  const double gap = sim_state.gap;
  // The run names only the first refusal; mending each value in turn with one the run
  // accepts lets check_run_limits find the next, so the rules stay in one place.
  int count = 0;
  for (;;) {
    const run_status refusal = check_run_limits();
    if (refusal == run_ok) break;
    if (count < capacity) refusals[count] = refusal;
    ++count;
    bool mended = true;
    switch (refusal) {
      case run_x_steps_out_of_range: sim_state.x_steps = 1; break;
      case run_y_steps_out_of_range: sim_state.y_steps = 1; break;
      case run_too_many_apertures: sim_state.aperture_count = 0; break;
      case run_bad_wavelength_gap: sim_state.wavelength = 1.0; sim_state.gap = 1.0; break;
      default: mended = false; break;
    }
    if (!mended) break;
  }
  sim_state.x_steps = x_steps;
  sim_state.y_steps = y_steps;
  sim_state.aperture_count = aperture_count;
  sim_state.wavelength = wavelength;
  sim_state.gap = gap;
  return count;
}

int describe_run_status(run_status status, const char* sheet_path, const char* map_path,
                        int system_error, int sources_done, char* text, int capacity) {
  text_builder b = {text, capacity, 0};
  text[0] = 0;
  if (status == run_ok) return 0;
  put(&b, status == run_map_not_written || status == run_stopped ? map_path : sheet_path);
  put(&b, ": ");
  switch (status) {
    case run_ok:
      break;
    case run_sheet_unreadable:
      put(&b, "cannot read the sheet: ");
      put_reason(&b, sheet_error_reason(system_error), system_error);
      break;
    case run_x_steps_out_of_range:
      put_count_refusal(&b, x_steps_cell, sim_state.x_steps, 1, max_grid_steps, " intervals along x");
      break;
    case run_y_steps_out_of_range:
      put_count_refusal(&b, y_steps_cell, sim_state.y_steps, 1, max_grid_steps, " intervals along y");
      break;
    case run_too_many_apertures:
      put_count_refusal(&b, aperture_count_cell, sim_state.aperture_count, 0, max_sheet_apertures,
                        " aperture rows, sheet rows 15 to 700");
      break;
    case run_bad_wavelength_gap:
      put_wavelength_gap_refusal(&b);
      break;
    case run_map_not_written:
      put(&b, "the map could not be written: ");
      put_reason(&b, map_error_reason(system_error), system_error);
      put_what_is_left(&b, map_path);
      break;
    case run_stopped:
      put(&b, "the run was stopped after ");
      put_int(&b, sources_done);
      put(&b, " of ");
      put_int(&b, disc_source_points);
      put(&b, " source points");
      put_what_is_left(&b, map_path);
      break;
  }
  return b.length;
}

int sheet_open_error(const char* path) {
  errno = 0;
  std::FILE* file = open_for_reading(path);
  if (file) {
    std::fclose(file);
    return 0;
  }
  return errno != 0 ? errno : EISDIR;
}
