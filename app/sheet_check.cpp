#include "sheet_check.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cerrno>
#include <sstream>

#include "api/run_messages.h"
#include "input/input_sheet.h"
#include "input/number_text.h"
#include "platform/files.h"
#include "platform/numbers.h"
#include "platform/text.h"
#include "run/run.h"
#include "state/sim_state.h"

#ifdef PROXSIM_HAVE_STUDY
#include <filesystem>

#include "proxsim/study.hpp"
#endif

namespace {

using proxsim::shortest;

// Four significant digits, or the whole number where it is larger, for derived figures
// such as distances in a message.
std::string rounded(double value) {
  char text[400];
  std::snprintf(text, sizeof text, std::fabs(value) >= 1e4 ? "%.0f" : "%.4g", value);
  return text;
}

std::string cell_name(int column, int line) {
  char name[cell_name_capacity];
  sheet_cell_name(column, line, name);
  return name;
}

std::string display_text(int column, int line) {
  char text[sheet_cell_chars * 4];
  cell_display_text(column, line, text, static_cast<int>(sizeof text));
  return text;
}

std::string column_letter(int column) { return std::string(1, static_cast<char>('A' + column)); }

// Sheet rows that share a trait: the first few of them and how many there are, so that a
// sheet of millions of lines costs no more than one of a few.
struct row_sample {
  std::vector<long long> first;
  std::size_t count = 0;
  void add(long long row) {
    if (first.size() < 3) first.push_back(row);
    ++count;
  }
};

// "rows 15, 16 and 3 more"
std::string row_list(const row_sample& rows) {
  std::string text = rows.count == 1 ? "row " : "rows ";
  const std::size_t shown = rows.first.size();
  for (std::size_t n = 0; n < shown; ++n) {
    if (n > 0) text += n + 1 == shown && rows.count == shown ? " and " : ", ";
    text += std::to_string(rows.first[n]);
  }
  if (rows.count > shown) text += " and " + std::to_string(rows.count - shown) + " more";
  return text;
}

std::string row_range(int first, int last) {
  return first == last ? "row " + std::to_string(first)
                       : "rows " + std::to_string(first) + " to " + std::to_string(last);
}

std::string rows_are(int first, int last) { return row_range(first, last) + (first == last ? " is" : " are"); }

// What the byte stream holds that the cell grid no longer shows: the end of the sheet,
// its encoding, and the fields and lines that the reader cuts or folds.
struct byte_scan {
  bool utf8_bom = false;
  bool utf16 = false;
  bool cr_only = false;
  long long ctrl_z_offset = -1;
  long long bytes_after_ctrl_z = 0;
  long long ctrl_z_row = 0;
  long long lines = 0;
  struct field_place {
    long long line;
    long long field;
    long long length;
  };
  // Fields that end up in the cells are at most 8 columns of 700 lines; beyond that many
  // places a list only repeats the clamped last cells, so it stops there.
  static constexpr std::size_t most_places = static_cast<std::size_t>(sheet_columns) * sheet_lines + 1;
  std::vector<field_place> long_fields;    // over 99 characters
  std::vector<field_place> zero_bytes;     // a zero byte inside the field
  row_sample rows_beyond_column_h;         // sheet rows with text in a ninth field or later
  row_sample rows_beyond_row_700;          // sheet rows 701 on that hold text
};

// The scan of the sheet's bytes, fed in the pieces they are read in.
class byte_scanner {
 public:
  void feed(const unsigned char* bytes, std::size_t size) {
    if (head_.size() < head_size)
      head_.append(reinterpret_cast<const char*>(bytes), std::min(size, head_size - head_.size()));
    for (std::size_t n = 0; n < size; ++n) {
      if (scan_.ctrl_z_offset >= 0) {
        scan_.bytes_after_ctrl_z += static_cast<long long>(size - n);
        break;
      }
      const unsigned char byte = bytes[n];
      if (byte == 0x1A) {
        scan_.ctrl_z_offset = offset_ + static_cast<long long>(n);
        scan_.ctrl_z_row = line_ + 1;
        continue;  // the rest of the piece counts as after it
      }
      if (byte == '\n') {
        has_lf_ = true;
        end_field();
        end_line();
        ++line_;
        field_ = 0;
      } else if (byte == '\t') {
        end_field();
        ++field_;
      } else if (byte == '\r') {
        ++crs_;
      } else {
        if (byte == 0) zero_in_field_ = true;
        ++length_;
      }
    }
    offset_ += static_cast<long long>(size);
  }

  byte_scan finish() {
    // The last field and line end at the end of the sheet, or at its Ctrl-Z.
    end_field();
    end_line();
    scan_.lines = line_ + 1;
    scan_.cr_only = !has_lf_ && crs_ > 1;
    const std::size_t size = head_.size();
    auto byte_at = [&](std::size_t n) { return static_cast<unsigned char>(head_[n]); };
    scan_.utf8_bom = size >= 3 && byte_at(0) == 0xEF && byte_at(1) == 0xBB && byte_at(2) == 0xBF;
    const bool utf16_bom = size >= 2 && ((byte_at(0) == 0xFF && byte_at(1) == 0xFE) ||
                                         (byte_at(0) == 0xFE && byte_at(1) == 0xFF));
    // Without a mark, 16-bit text of a Latin-script sheet is about every other byte zero.
    const std::size_t zeros = static_cast<std::size_t>(std::count(head_.begin(), head_.end(), '\0'));
    scan_.utf16 = utf16_bom || (size >= 8 && zeros * 10 >= size * 3);
    return scan_;
  }

 private:
  static constexpr std::size_t head_size = 4096;
  void end_field() {
    if (length_ > sheet_cell_chars - 1 && scan_.long_fields.size() < byte_scan::most_places)
      scan_.long_fields.push_back({line_, field_, length_});
    if (zero_in_field_ && scan_.zero_bytes.size() < byte_scan::most_places)
      scan_.zero_bytes.push_back({line_, field_, length_});
    if (field_ >= sheet_columns && length_ > 0) line_beyond_h_ = true;
    if (length_ > 0) line_has_text_ = true;
    length_ = 0;
    zero_in_field_ = false;
  }
  void end_line() {
    if (line_beyond_h_) scan_.rows_beyond_column_h.add(line_ + 1);
    if (line_ >= sheet_lines && line_has_text_) scan_.rows_beyond_row_700.add(line_ + 1);
    line_beyond_h_ = false;
    line_has_text_ = false;
  }

  byte_scan scan_;
  std::string head_;  // the first bytes, for the encoding
  long long offset_ = 0;
  bool has_lf_ = false;
  long long crs_ = 0;
  long long line_ = 0;
  long long field_ = 0;
  long long length_ = 0;
  bool zero_in_field_ = false;
  bool line_beyond_h_ = false;
  bool line_has_text_ = false;
};

// Reads the sheet once, as the run's reader does (devices refused, a read error ending the
// sheet as its end does), into the cells and sim_state and through the byte scan. 0, or the
// errno why the sheet cannot be read: EFBIG for a sheet over max_sheet_bytes, which a pipe
// that never ends reaches.
int read_and_scan_sheet(const std::string& path, byte_scanner& scanner) {
  errno = 0;
  const int file = open_read_descriptor(path.c_str());
  if (file < 0) return errno != 0 ? errno : EIO;
  if (regular_file_size(file) > max_sheet_bytes) {
    close_descriptor(file);
    return EFBIG;
  }
  sheet_splitter splitter;
  begin_sheet_split(&splitter);
  static unsigned char chunk[1 << 16];
  long long total = 0;
  bool splitting = true;
  for (;;) {
    const long long got = read_descriptor(file, chunk, sizeof chunk);
    if (got <= 0) break;
    total += got;
    if (total > max_sheet_bytes) {
      close_descriptor(file);
      return EFBIG;
    }
    scanner.feed(chunk, static_cast<std::size_t>(got));
    if (splitting) splitting = feed_sheet_split(&splitter, chunk, got);
  }
  close_descriptor(file);
  end_sheet_split(&splitter);
  convert_sheet_cells();
  return 0;
}

bool cell_is_blank(int column, int line) {
  for (const char* c = FIN[column][line]; *c; ++c)
    if (*c != ' ' && (*c < '\t' || *c > '\r')) return false;
  return true;
}

bool is_converted(int column, int line, int rows_read) {
  if (column == 2 && line >= 2 && line <= 11) return true;
  return column >= 1 && column <= 6 && line >= first_aperture_line &&
         line < first_aperture_line + rows_read;
}

class sheet_checker {
 public:
  explicit sheet_checker(sheet_report* report) : report_(*report) {}

  void warn(std::string text) { report_.findings.push_back({finding_level::warning, std::move(text)}); }
  void note(std::string text) { report_.findings.push_back({finding_level::note, std::move(text)}); }
  void refuse(std::string text) { report_.findings.push_back({finding_level::refusal, std::move(text)}); }

  // The traps of one cell that the run converts; `label` names it in the user's terms.
  void inspect_cell(int column, int line, const std::string& label, bool count, bool empty_is_normal) {
    const char* text = FIN[column][line];
    const std::string shown = display_text(column, line);
    if (cell_is_blank(column, line)) {
      if (!empty_is_normal) warn(label + " is empty and reads as 0");
      return;
    }
    int double_length = 0;
    int int_length = 0;
    const double real = parse_double_text(text, &double_length);
    const std::int32_t whole = parse_int_text(text, &int_length);
    const int used = count ? int_length : double_length;
    if (used == 0) {
      warn(label + " holds no number (\"" + shown + "\") and reads as 0");
      return;
    }
    const char* rest = text + used;
    const std::string value = count ? std::to_string(whole) : shortest(real);
    if (rest[0] == ',' && rest[1] >= '0' && rest[1] <= '9') {
      std::string with_point = shown;
      const std::size_t comma = with_point.find(',');
      if (comma != std::string::npos) with_point[comma] = '.';
      warn(label + ": \"" + shown + "\" has a decimal comma and reads as " + value + "; write " + with_point);
    } else if (count && double_length > int_length && real != static_cast<double>(whole)) {
      warn(label + ": the count \"" + shown + "\" is cut at its first non-digit and reads as " + value +
           "; counts are whole numbers without a fraction or exponent");
    } else if (!cell_is_blank_from(rest)) {
      warn(label + ": the text after the number is ignored: \"" + shown + "\" reads as " + value);
    }
    if (!count && !std::isfinite(real) && flag_non_finite_) {
      warn(label + ": " + value + " is not a finite number; every map value it reaches is " +
           (std::isnan(real) ? "nan" : "not finite"));
    }
  }

  void set_flag_non_finite(bool flag) { flag_non_finite_ = flag; }

 private:
  static bool cell_is_blank_from(const char* text) {
    for (; *text; ++text)
      if (*text != ' ' && (*text < '\t' || *text > '\r')) return false;
    return true;
  }

  sheet_report& report_;
  bool flag_non_finite_ = true;
};

struct parameter_place {
  int line;
  const char* name;
  bool count;
};

const parameter_place parameter_places[] = {
    {2, "wavelength", false}, {3, "gap", false},     {4, "half_angle", false},
    {5, "x_min", false},      {6, "x_max", false},   {7, "x_steps", true},
    {8, "y_min", false},      {9, "y_max", false},   {10, "y_steps", true},
    {11, "aperture_count", true},
};

const char* const aperture_column_names[6] = {"Re(t)", "Im(t)", "x1", "x2", "y1", "y2"};

std::string parameter_label(int line, const char* name) {
  return "cell " + cell_name(2, line) + " (" + name + ")";
}

std::string aperture_label(int line, int column) {
  return "sheet row " + std::to_string(line + 1) + ", column " + column_letter(column) + " (" +
         aperture_column_names[column - 1] + ")";
}

void check_bytes(sheet_checker& checker, const byte_scan& scan, int rows_read) {
  if (scan.utf16) {
    checker.warn("the sheet is saved as UTF-16 (16-bit Unicode) text: every cell after a TAB or a "
                 "line end begins with a zero byte, so every value reads as 0; save it as tab-"
                 "separated text in an 8-bit encoding");
  } else if (scan.utf8_bom) {
    checker.note("the sheet begins with a UTF-8 byte-order mark; it lands in cell A1, which the run "
                 "does not read");
  }
  if (scan.cr_only) {
    checker.warn("the lines end in CR alone: the run splits lines at LF only, so the whole sheet is "
                 "one line and every value reads as 0; save it with CR LF or LF line ends");
  }
  if (scan.ctrl_z_offset >= 0 && scan.bytes_after_ctrl_z > 0) {
    checker.warn("a 0x1A (Ctrl-Z) byte in sheet row " + std::to_string(scan.ctrl_z_row) +
                 " ends the sheet: the " + std::to_string(scan.bytes_after_ctrl_z) +
                 " bytes after it are not read");
  }
  if (!scan.utf16) {
    for (const byte_scan::field_place& place : scan.zero_bytes) {
      const int line = static_cast<int>(std::min<long long>(place.line, sheet_lines - 1));
      const int column = static_cast<int>(std::min<long long>(place.field, sheet_columns - 1));
      if (!is_converted(column, line, rows_read)) continue;
      checker.warn("sheet row " + std::to_string(place.line + 1) + ", column " + column_letter(column) +
                   ": a zero byte ends the cell's text; what follows it is not read");
    }
  }
  for (const byte_scan::field_place& place : scan.long_fields) {
    const int line = static_cast<int>(std::min<long long>(place.line, sheet_lines - 1));
    const int column = static_cast<int>(std::min<long long>(place.field, sheet_columns - 1));
    if (!is_converted(column, line, rows_read)) continue;
    checker.warn("sheet row " + std::to_string(place.line + 1) + ", column " + column_letter(column) +
                 ": the field has " + std::to_string(place.length) +
                 " characters; only the first 99 are read");
  }
  if (scan.rows_beyond_column_h.count > 0) {
    checker.note("sheet " + row_list(scan.rows_beyond_column_h) +
                 (scan.rows_beyond_column_h.count == 1 ? " holds" : " hold") + " text beyond column H: a line's fields from column H on all land in column H, "
                 "which the run does not read");
  }
  if (scan.rows_beyond_row_700.count > 0) {
    const std::string text = "the sheet has " + std::to_string(scan.lines) +
                             " lines: the reader keeps 700, and sheet " +
                             row_list(scan.rows_beyond_row_700) + " land on row 700";
    if (rows_read >= max_sheet_apertures) {
      checker.warn(text + ", whose cells aperture 686 then reads");
    } else {
      checker.note(text + ", which the run does not read");
    }
  }
}

// The last sheet row of the aperture table: the last row from 15 on with text in columns B to G.
int last_aperture_line() {
  for (int line = sheet_lines - 1; line >= first_aperture_line; --line) {
    for (int column = 1; column <= 6; ++column)
      if (!cell_is_blank(column, line)) return line;
  }
  return first_aperture_line - 1;
}

void check_aperture_count(sheet_checker& checker, int last_line) {
  const std::int32_t count = sim_state.aperture_count;
  if (count > max_sheet_apertures) return;  // a refusal
  const int present = last_line - first_aperture_line + 1;
  const std::string label = parameter_label(11, "aperture_count");
  const std::string rows_there = present > 0 ? "the aperture table runs to sheet row " + std::to_string(last_line + 1)
                                             : "the sheet has no aperture rows";
  if (count <= 0 && present > 0) {
    checker.warn(label + " is " + std::to_string(count) + ": no aperture row is read and every intensity is 0, but " +
                 rows_there);
  } else if (count < present) {
    checker.warn(label + " is " + std::to_string(count) + ", but " + rows_there + ": " +
                 rows_are(first_aperture_line + count + 1, last_line + 1) + " not read");
  } else if (count > present) {
    checker.warn(label + " is " + std::to_string(count) + ", but " + rows_there + ": " +
                 rows_are(first_aperture_line + present + 1, first_aperture_line + count) +
                 " read as zeros (no opening)");
  }
}

bool row_is_blank(int line) {
  for (int column = 1; column <= 6; ++column)
    if (!cell_is_blank(column, line)) return false;
  return true;
}

void check_apertures(sheet_checker& checker, int rows_read, bool limits_ok) {
  const aperture_columns& table = sim_state.aperture_table;
  const double product = sim_state.wavelength * sim_state.gap;
  // Offsets of 20 scaled units or more lie where the tabulated integrals saturate at +-1/2:
  // an aperture beyond that from every grid point, under every tilt of the disc, adds
  // exactly nothing. 20 units are 20 sqrt(wavelength gap / 2) in the sheet's length unit.
  const bool scaled = limits_ok && product > 0 && std::isfinite(product);
  const double reach = 20.0 * std::sqrt(product / 2.0);
  const double shift = std::fabs(sim_state.gap * sim_state.half_angle);
  const double grid_x_low = std::min(sim_state.x_min, sim_state.x_max);
  const double grid_x_high = std::max(sim_state.x_min, sim_state.x_max);
  const double grid_y_low = std::min(sim_state.y_min, sim_state.y_max);
  const double grid_y_high = std::max(sim_state.y_min, sim_state.y_max);
  for (int p = 0; p < rows_read; ++p) {
    const int line = first_aperture_line + p;
    if (row_is_blank(line)) continue;  // told with aperture_count
    const std::string row = "sheet row " + std::to_string(line + 1);
    const double x1 = table.x1[p], x2 = table.x2[p], y1 = table.y1[p], y2 = table.y2[p];
    if (x1 == x2 || y1 == y2) {
      checker.warn(row + ": the aperture has zero width (" +
                   (x1 == x2 ? "x1 = x2 = " + shortest(x1) : "y1 = y2 = " + shortest(y1)) +
                   "): it adds nothing");
      continue;
    }
    const bool x_reversed = x1 > x2;
    const bool y_reversed = y1 > y2;
    if (x_reversed != y_reversed) {
      const std::string pair = x_reversed ? "x1 " + shortest(x1) + " is above x2 " + shortest(x2)
                                          : "y1 " + shortest(y1) + " is above y2 " + shortest(y2);
      checker.warn(row + ": " + pair +
                   ": edges are used in the order given, so this aperture's field changes sign (a "
                   "phase of 180 degrees); swap them unless that is meant");
    } else if (x_reversed) {
      checker.note(row + ": both edge pairs are in decreasing order; the two sign changes cancel");
    }
    if (!scaled) continue;
    const double x_gap = std::max(std::min(x1, x2) - grid_x_high, grid_x_low - std::max(x1, x2)) - shift;
    const double y_gap = std::max(std::min(y1, y2) - grid_y_high, grid_y_low - std::max(y1, y2)) - shift;
    const double distance = std::max(x_gap, y_gap);
    if (distance > reach) {
      checker.warn(row + ": the aperture lies " + rounded(distance) + " outside the grid (" +
                   rounded(distance / reach * 20.0) + " Fresnel units; past 20, that is " + rounded(reach) +
                   ", it adds nothing): are its edges in the grid's length unit?");
    }
  }
}

void check_units(sheet_checker& checker, int rows_read) {
  const double wavelength = sim_state.wavelength;
  const double gap = sim_state.gap;
  const bool lengths = wavelength > 0 && gap > 0 && std::isfinite(wavelength) && std::isfinite(gap);
  if (lengths && wavelength > gap / 10) {
    checker.warn("the wavelength " + shortest(wavelength) + " is more than a tenth of the gap " + shortest(gap) +
                 ": that is outside the paraxial regime the Fresnel field holds in, or the two are in "
                 "different units (nm and um?)");
  }
  if (lengths && gap > 1e4 * wavelength) {
    checker.warn("the gap " + shortest(gap) + " is " + rounded(gap / wavelength) +
                 " wavelengths: are the gap and the wavelength in the same unit (nm and um?)");
  }
  const double half_angle = sim_state.half_angle;
  if (std::fabs(half_angle) > 0.2) {
    checker.warn(parameter_label(4, "half_angle") + ": " + shortest(half_angle) +
                 " rad is " + rounded(half_angle * 180.0 / proxsim::pi) +
                 " degrees: it looks like degrees typed into a radian cell (" + shortest(half_angle) +
                 " degrees is " + rounded(half_angle * proxsim::pi / 180.0) + " rad)");
  }
  if (!(wavelength > 0 && std::isfinite(wavelength))) return;
  const double span = std::max(std::fabs(sim_state.x_max - sim_state.x_min), std::fabs(sim_state.y_max - sim_state.y_min));
  if (span > 0 && span < wavelength) {
    checker.warn("the grid spans " + shortest(span) + ", less than one wavelength (" + shortest(wavelength) +
                 "): are the grid and the wavelength in the same unit (nm and um?)");
  }
  const double grid_size = std::max({std::fabs(sim_state.x_min), std::fabs(sim_state.x_max),
                                     std::fabs(sim_state.y_min), std::fabs(sim_state.y_max)});
  double edge_size = 0;
  const aperture_columns& table = sim_state.aperture_table;
  for (int p = 0; p < rows_read; ++p) {
    if (row_is_blank(first_aperture_line + p)) continue;
    for (double edge : {table.x1[p], table.x2[p], table.y1[p], table.y2[p]})
      if (std::isfinite(edge)) edge_size = std::max(edge_size, std::fabs(edge));
  }
  if (grid_size > 0 && edge_size > 0) {
    const double factor = std::max(edge_size / grid_size, grid_size / edge_size);
    if (factor >= 100 && std::fabs(edge_size - grid_size) >= 1000 * wavelength) {
      checker.warn("the aperture edges (up to " + shortest(edge_size) + ") and the grid (up to " +
                   shortest(grid_size) + ") are " + rounded(std::fabs(edge_size - grid_size) / wavelength) +
                   " wavelengths and a factor of " + rounded(factor) + " apart: nm mixed with um?");
    }
  }
}

// An aperture as the field sees it: the rectangle between its edges, and the
// transmission it adds there (negated when exactly one pair of edges is decreasing).
struct opening {
  int line;
  double x_low, x_high, y_low, y_high;
  double t_re, t_im;
};

std::vector<opening> openings_of(int rows_read) {
  const aperture_columns& table = sim_state.aperture_table;
  std::vector<opening> openings;
  for (int p = 0; p < rows_read; ++p) {
    const int line = first_aperture_line + p;
    const double x1 = table.x1[p], x2 = table.x2[p], y1 = table.y1[p], y2 = table.y2[p];
    if (row_is_blank(line) || x1 == x2 || y1 == y2) continue;
    if (!std::isfinite(x1) || !std::isfinite(x2) || !std::isfinite(y1) || !std::isfinite(y2)) continue;
    const double sign = (x1 > x2) != (y1 > y2) ? -1.0 : 1.0;
    openings.push_back({line, std::min(x1, x2), std::max(x1, x2), std::min(y1, y2), std::max(y1, y2),
                        sign * table.amp_re[p], sign * table.amp_im[p]});
  }
  return openings;
}

// A transmission as the sheet gives it, or (`sum`) to six digits, as a sum need not be
// a number of the sheet.
std::string complex_text(double re, double im, bool sum = false) {
  auto text = [sum](double value) {
    if (!sum) return shortest(value);
    char digits[64];
    std::snprintf(digits, sizeof digits, "%.6g", value);
    return std::string(digits);
  };
  return text(re) + (std::signbit(im) ? " - " : " + ") + text(std::fabs(im)) + "i";
}

// The sheet superposes: where two rectangles overlap their fields add, so the mask there
// has the sum of the two transmissions, which is rarely what a drawing of the mask meant.
void check_overlaps(sheet_checker& checker, const std::vector<opening>& openings) {
  enum { pairs_told = 3 };
  int pairs = 0;
  for (std::size_t a = 0; a < openings.size(); ++a) {
    for (std::size_t b = a + 1; b < openings.size(); ++b) {
      const opening& u = openings[a];
      const opening& v = openings[b];
      const double x_low = std::max(u.x_low, v.x_low), x_high = std::min(u.x_high, v.x_high);
      const double y_low = std::max(u.y_low, v.y_low), y_high = std::min(u.y_high, v.y_high);
      if (!(x_low < x_high && y_low < y_high)) continue;
      if (++pairs > pairs_told) continue;
      checker.warn("sheet rows " + std::to_string(u.line + 1) + " and " + std::to_string(v.line + 1) +
                   ": the apertures overlap (x " + shortest(x_low) + " to " + shortest(x_high) + ", y " +
                   shortest(y_low) + " to " + shortest(y_high) +
                   "): the sheet adds their fields, so the overlap has the sum of their transmissions, (" +
                   complex_text(u.t_re, u.t_im) + ") + (" + complex_text(v.t_re, v.t_im) + ") = " +
                   complex_text(u.t_re + v.t_re, u.t_im + v.t_im, true) +
                   "; a study's painting rule gives each place of the mask one transmission");
    }
  }
  if (pairs > pairs_told)
    checker.warn("and " + std::to_string(pairs - pairs_told) + " more pairs of aperture rows overlap");
}

// Behind an edge the Fresnel fringes narrow with distance: bright to dark takes
// 0.46 sqrt(wavelength x gap) for the first, 0.28 for the second and under a quarter from
// the third on. A grid step above a quarter misses them; and images of neighbouring
// source points (gap x half_angle / 5 apart) farther apart than that do not blur into
// one another but stand apart, a ripple of the 81 images along every edge.
void check_sampling(sheet_checker& checker, bool limits_ok, bool has_openings) {
  const double product = sim_state.wavelength * sim_state.gap;
  if (!limits_ok || !has_openings || !(product > 0 && std::isfinite(product))) return;
  const double fringe = std::sqrt(product) / 4;
  const std::string fringe_text = "the finest fringes near an aperture edge, about " + rounded(fringe) +
                                  " (a quarter of sqrt(wavelength x gap) = sqrt(" +
                                  shortest(sim_state.wavelength) + " x " + shortest(sim_state.gap) + "))";
  struct axis {
    const char* name;
    const char* cells;
    double low, high;
    int steps;
  } axes[] = {{"x", "cells C6, C7, C8", sim_state.x_min, sim_state.x_max, sim_state.x_steps},
              {"y", "cells C9, C10, C11", sim_state.y_min, sim_state.y_max, sim_state.y_steps}};
  for (const axis& a : axes) {
    const double span = std::fabs(a.high - a.low);
    const double step = span / a.steps;
    if (!(step > fringe) || !std::isfinite(step)) continue;
    const double needed = std::ceil(span / fringe);
    const std::string advice =
        needed <= max_grid_steps
            ? std::string(a.name) + " steps of " + rounded(needed) + " or more resolve them"
            : "at 140 steps a grid resolves them over a span of " + rounded(max_grid_steps * fringe) +
                  " at most";
    checker.warn("the grid step along " + std::string(a.name) + " (" + a.cells + "), " + rounded(step) +
                 ", is coarser than " + fringe_text + ": the map undersamples them; " + advice);
  }
  const double spacing = std::fabs(sim_state.gap * sim_state.half_angle) / disc_radius;
  if (spacing > fringe && std::isfinite(spacing)) {
    checker.warn("the images of neighbouring source points lie " + rounded(spacing) +
                 " apart (gap x half_angle / 5), more than " + fringe_text +
                 ": the map shows the 81 source points as separate images, a ripple along every edge, "
                 "instead of a smooth blur; a study's disc source samples the cone finely enough");
  }
}

#ifdef PROXSIM_HAVE_STUDY
// The Fresnel model's estimate of its own paraxial error for the sheet's problem, as a study
// of it (docs/models.md): the sheet path stays the Fresnel model, and a study file that
// names the sheet takes the exact one.
// threads: what the estimate may use (0 for the machine's; 1 beside a run's map).
void check_paraxial(sheet_checker& checker, const std::string& sheet_path, int threads) {
  proxsim::StudyDefinition study;
  try {
    study = proxsim::study_from_sheet(sheet_path);
  } catch (const std::exception&) {
    return;  // the refusals say why
  }
  const proxsim::ParaxialEstimate estimate = proxsim::estimate_paraxial_error(study, threads);
  if (!(estimate.error > study.paraxial_warning)) return;
  char figures[96];
  std::snprintf(figures, sizeof figures, "about %.2g of the incident intensity, above %.2g", estimate.error,
                study.paraxial_warning);
  checker.warn("the Fresnel model is paraxial, and the waves of these apertures cross the gap (cell " + cell_name(2, 3) + ") steeply "
               "enough that the map may differ from the exact scalar solution by " + std::string(figures) +
               ": a study file with sheet = \"" + std::filesystem::path(sheet_path).filename().string() +
               "\" and [exposure] model = \"exact\" computes the exact map");
}
#endif

}  // namespace

bool sheet_report::refused() const {
  return std::any_of(findings.begin(), findings.end(),
                     [](const finding& f) { return f.level == finding_level::refusal; });
}

int sheet_report::warning_count() const {
  return static_cast<int>(std::count_if(findings.begin(), findings.end(),
                                        [](const finding& f) { return f.level == finding_level::warning; }));
}

int sheet_report::exit_code() const {
  if (refused()) return 1;
  return warning_count() > 0 ? 3 : 0;
}

sheet_report check_sheet(const std::string& sheet_path, bool later_paraxial) {
  sheet_report report;
  report.sheet_path = sheet_path;
  sheet_checker checker(&report);
  byte_scanner scanner;
  if (const int error = read_and_scan_sheet(sheet_path, scanner)) {
    char message[1024];
    describe_run_status(run_sheet_unreadable, "", "", error, 0, message, static_cast<int>(sizeof message));
    checker.refuse(message + 2);  // without the empty path and its ": "
    return report;
  }
  report.readable = true;

  run_status refusals[8];
  const int refusal_count = collect_run_refusals(refusals, 8);
  const bool limits_ok = refusal_count == 0;
  const std::int32_t count = sim_state.aperture_count;
  const int rows_read = count < 0 ? 0 : std::min<std::int32_t>(count, max_sheet_apertures);

  // The values, as the run reads them.
  const double* const reals[] = {&sim_state.wavelength, &sim_state.gap, &sim_state.half_angle,
                                 &sim_state.x_min,      &sim_state.x_max, nullptr,
                                 &sim_state.y_min,      &sim_state.y_max, nullptr, nullptr};
  const std::int32_t counts[] = {0, 0, 0, 0, 0, sim_state.x_steps, 0, 0, sim_state.y_steps, sim_state.aperture_count};
  for (int n = 0; n < 10; ++n) {
    const parameter_place& place = parameter_places[n];
    checked_value value;
    value.cell = cell_name(2, place.line);
    value.name = place.name;
    value.value = reals[n] ? shortest(*reals[n]) : std::to_string(counts[n]);
    const std::string shown = display_text(2, place.line);
    char number[sheet_cell_chars * 4];
    cell_number_text(2, place.line, place.count, number, static_cast<int>(sizeof number));
    if (shown.empty()) {
      value.remark = "empty cell";
    } else if (shown != number) {
      value.remark = "cell text \"" + shown + "\"";
    }
    report.parameters.push_back(value);
  }
  for (int p = 0; p < rows_read; ++p) {
    const aperture_columns& table = sim_state.aperture_table;
    checked_aperture row;
    row.sheet_row = first_aperture_line + p + 1;
    const double values[6] = {table.amp_re[p], table.amp_im[p], table.x1[p], table.x2[p], table.y1[p], table.y2[p]};
    for (int c = 0; c < 6; ++c) row.values[c] = shortest(values[c]);
    report.apertures.push_back(row);
  }

  const byte_scan scan = scanner.finish();
  check_bytes(checker, scan, rows_read);
  // A sheet in the wrong encoding or with the wrong line ends reads as all zeros; that
  // one warning says it all, and the refusals below say what the zeros do.
  const bool cells_meaningful = !scan.utf16 && !scan.cr_only;
  for (const parameter_place& place : parameter_places) {
    if (!cells_meaningful) break;
    // A NaN wavelength or gap is a refusal, told below.
    checker.set_flag_non_finite(place.line != 2 && place.line != 3);
    checker.inspect_cell(2, place.line, parameter_label(place.line, place.name), place.count, false);
  }
  checker.set_flag_non_finite(true);
  const int last_line = last_aperture_line();
  check_aperture_count(checker, last_line);
  for (int p = 0; p < rows_read; ++p) {
    const int line = first_aperture_line + p;
    if (row_is_blank(line)) continue;
    // An empty imaginary part is the ordinary way to write a real transmission.
    for (int column = 1; column <= 6; ++column)
      checker.inspect_cell(column, line, aperture_label(line, column), false, column == 2);
  }
  check_apertures(checker, rows_read, limits_ok);
  check_units(checker, rows_read);
  const std::vector<opening> openings = openings_of(rows_read);
  check_overlaps(checker, openings);
  check_sampling(checker, limits_ok, !openings.empty());

  for (int n = 0; n < refusal_count && n < 8; ++n) {
    char message[1024];
    describe_run_status(refusals[n], "", "", 0, 0, message, static_cast<int>(sizeof message));
    checker.refuse(message + 2);
  }
#ifdef PROXSIM_HAVE_STUDY
  const bool paraxial_due = !report.refused() && cells_meaningful;
  if (paraxial_due && !later_paraxial) check_paraxial(checker, sheet_path, 0);
  report.paraxial_due = paraxial_due && later_paraxial;
#endif
  return report;
}

std::vector<std::string> sheet_paraxial_warnings(const std::string& sheet_path) {
  std::vector<std::string> out;
#ifdef PROXSIM_HAVE_STUDY
  sheet_report report;
  sheet_checker checker(&report);
  check_paraxial(checker, sheet_path, 1);  // beside the run's map, which holds the other threads
  for (const finding& f : report.findings) out.push_back(f.text);
#else
  (void)sheet_path;
#endif
  return out;
}

std::string format_sheet_report(const sheet_report& report, bool findings_only) {
  std::ostringstream out;
  auto trimmed = [](std::string text) { return text.erase(text.find_last_not_of(' ') + 1); };
  auto pad = [](std::string text, std::size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
  };
  if (report.readable && !findings_only) {
    out << report.sheet_path << ": the run reads\n";
    for (const checked_value& value : report.parameters) {
      out << "  " << pad(value.cell, 5) << pad(value.name, 16) << value.value;
      if (!value.remark.empty()) out << "   (" << value.remark << ")";
      out << '\n';
    }
    if (!report.apertures.empty()) {
      std::string line = "  " + pad("row", 6);
      for (const char* name : aperture_column_names) line += pad(name, 10);
      out << "  apertures, sheet columns B to G:\n" << trimmed(line) << '\n';
      for (const checked_aperture& row : report.apertures) {
        line = "  " + pad(std::to_string(row.sheet_row), 6);
        for (const std::string& value : row.values) line += pad(value, 10);
        out << trimmed(line) << '\n';
      }
    }
  }
  for (const finding& f : report.findings) {
    const char* level = f.level == finding_level::refusal ? "refused"
                        : f.level == finding_level::warning ? "warning"
                                                            : "note";
    out << report.sheet_path << ": " << level << ": " << f.text << '\n';
  }
  const int warnings = report.warning_count();
  out << report.sheet_path << ": ";
  if (report.refused()) {
    out << "the run would refuse this sheet and leave no map";
  } else if (warnings > 0) {
    out << "runs, with " << warnings << (warnings == 1 ? " warning" : " warnings");
  } else {
    out << "runs cleanly";
  }
  out << '\n';
  return out.str();
}
