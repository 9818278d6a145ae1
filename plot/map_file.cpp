#include "map_file.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "input/number_text.h"
#include "platform/files.h"
#include "plot_numbers.h"

namespace proxsim_plot {
namespace {

// Splits a line at its TABs; the empty field after a closing TAB is dropped, since
// the writer ends every number with a TAB.
std::vector<std::string_view> split_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', start);
    if (tab == std::string_view::npos) {
      if (start < line.size() || fields.empty()) fields.push_back(line.substr(start));
      return fields;
    }
    fields.push_back(line.substr(start, tab - start));
    start = tab + 1;
  }
}

bool is_blank(std::string_view text) {
  return text.find_first_not_of(" \t\r") == std::string_view::npos;
}

std::string quoted(std::string_view field) {
  constexpr std::size_t shown = 24;
  std::string text(field.substr(0, shown));
  if (field.size() > shown) text += "...";
  return "\"" + text + "\"";
}

// The number in a field, which must be all of the field but for surrounding blanks.
bool parse_number(std::string_view field, double& value) {
  const std::size_t first = field.find_first_not_of(' ');
  if (first == std::string_view::npos) return false;
  const std::size_t last = field.find_last_not_of(' ');
  const std::string text(field.substr(first, last - first + 1));
  int consumed = 0;
  value = parse_double_text(text.c_str(), &consumed);
  return consumed == static_cast<int>(text.size());
}

bool fail(map_error& error, int line, std::string reason) {
  error.line = line;
  error.reason = std::move(reason);
  return false;
}

std::string field_place(std::size_t field) {
  return "field " + std::to_string(field + 1);
}

// Reads the numbers of fields [first, end) of a line into out.
bool read_numbers(const std::vector<std::string_view>& fields, std::size_t first,
                  const char* what, int line, std::vector<double>& out, map_error& error) {
  for (std::size_t f = first; f < fields.size(); ++f) {
    double value = 0.0;
    if (!parse_number(fields[f], value)) {
      return fail(error, line, field_place(f) + ": " + quoted(fields[f]) + " is not a number");
    }
    if (!std::isfinite(value)) {
      return fail(error, line, field_place(f) + ": the " + what + " " + quoted(fields[f]) +
                                   " is not a finite number");
    }
    out.push_back(value);
  }
  return true;
}

// The first index at which values stop running the way their first two go (0 when
// those are equal), or values.size() when they are strictly monotonic.
std::size_t monotonic_break(const std::vector<double>& values) {
  if (values.size() < 2) return values.size();
  const bool rising = values[1] > values[0];
  for (std::size_t k = 1; k < values.size(); ++k) {
    if (rising ? !(values[k] > values[k - 1]) : !(values[k] < values[k - 1])) {
      return values[1] == values[0] ? 0 : k;
    }
  }
  return values.size();
}



}  // namespace

bool parse_intensity_map(std::string_view text, intensity_map& map, map_error& error) {
  map = intensity_map{};
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = next;
  }
  // Blank lines at the very end (an editor's extra line end) carry nothing.
  while (!lines.empty() && is_blank(lines.back())) lines.pop_back();
  if (lines.empty()) {
    return fail(error, 1, "the file is empty; a map starts with a line of x coordinates");
  }
  for (std::size_t k = 0; k < lines.size(); ++k) {
    if (lines[k].find('\r') != std::string_view::npos) {
      return fail(error, static_cast<int>(k + 1),
                  "a CR that does not end the line; lines must end with CR LF or LF");
    }
  }

  const std::vector<std::string_view> header = split_fields(lines[0]);
  if (!is_blank(header[0])) {
    return fail(error, 1, "the first field should be empty (the corner of the table), not " +
                              quoted(header[0]) + "; is this an intensity map?");
  }
  if (!read_numbers(header, 1, "x coordinate", 1, map.x, error)) return false;
  if (map.x.size() < 2) {
    return fail(error, 1, "the header holds " + std::to_string(map.x.size()) +
                              " x coordinates; a map needs at least 2");
  }
  if (const std::size_t k = monotonic_break(map.x); k < map.x.size()) {
    return fail(error, 1, field_place(k + 1) + ": the x coordinate " + shortest(map.x[k]) +
                              " breaks the order of the others; x must rise or fall steadily");
  }

  std::vector<double> row;
  for (std::size_t k = 1; k < lines.size(); ++k) {
    const int line = static_cast<int>(k + 1);
    if (is_blank(lines[k])) return fail(error, line, "the line is empty");
    const std::vector<std::string_view> fields = split_fields(lines[k]);
    row.clear();
    if (!read_numbers(fields, 0, "value", line, row, error)) return false;
    const std::size_t count = row.size() - 1;
    if (count != map.x.size()) {
      return fail(error, line, "the line holds " + std::to_string(count) +
                                   " intensities after its y coordinate, but the header has " +
                                   std::to_string(map.x.size()) + " x coordinates");
    }
    map.y.push_back(row[0]);
    map.values.insert(map.values.end(), row.begin() + 1, row.end());
  }
  if (map.y.size() < 2) {
    return fail(error, static_cast<int>(lines.size()),
                "the map has " + std::to_string(map.y.size()) +
                    " lines of intensities; at least 2 are needed");
  }
  if (const std::size_t k = monotonic_break(map.y); k < map.y.size()) {
    return fail(error, static_cast<int>(k + 2),
                "the y coordinate " + shortest(map.y[k]) +
                    " breaks the order of the lines above; y must rise or fall steadily");
  }
  return true;
}

bool read_intensity_map(const std::string& path, intensity_map& map, map_error& error) {
  std::FILE* file = open_for_reading(path.c_str());
  if (file == nullptr) {
    const int cause = errno;
    return fail(error, 0, std::string("cannot open the map: ") +
                              (cause == ENODEV ? "it is a device, not a file or a pipe"
                               : cause != 0    ? std::strerror(cause)
                                               : "not a readable file"));
  }
  const std::string too_long = std::string("the map holds more than ") + max_map_file_words +
                               ", the most a map file may; draw a study's map from its .npz";
  if (regular_file_size(fileno(file)) > static_cast<long long>(max_map_file_bytes)) {
    std::fclose(file);
    return fail(error, 0, too_long);
  }
  std::string text;
  char buffer[65536];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    if (text.size() + got > max_map_file_bytes) {
      std::fclose(file);
      return fail(error, 0, too_long);
    }
    text.append(buffer, got);
  }
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return fail(error, 0, "cannot read the map");
  return parse_intensity_map(text, map, error);
}

}  // namespace proxsim_plot
