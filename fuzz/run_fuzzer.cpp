// Fuzzes whole runs: any bytes become the sheet of one run on a small grid. A run must
// end with a known status, and its map must be either absent or empty (refused or
// failed) or complete: every line, every field, each number as the writer formats the
// intensity grid, nothing left of an earlier map and no temporary file beside it. A
// second run after the state has been scribbled over must give the same bytes, since a
// run's result depends on its sheet alone.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "input/input_sheet.h"
#include "input/number_text.h"
#include "output/number_format.h"
#include "run/run.h"
#include "state/sim_state.h"

namespace {

// Grids and aperture tables are kept small so that one run takes milliseconds; the
// bounds of the run itself are exercised by values outside 1..140 and above 686, which
// are left as they are.
enum : int { fuzz_max_steps = 6, fuzz_max_apertures = 12 };

void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "run fuzzer: %s\n", what);
    std::abort();
  }
}

std::string folder;
std::string sheet_path;
std::string map_path;

void remove_folder() {
  std::remove(sheet_path.c_str());
  std::remove(map_path.c_str());
  rmdir(folder.c_str());
}

void make_folder() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/proxsim-run-fuzz-XXXXXX";
  require(mkdtemp(&pattern[0]) != nullptr, "cannot create a temporary folder");
  folder = pattern;
  sheet_path = folder + "/IN_FM.txt";
  map_path = folder + "/OUT_M.xls";
  std::atexit(remove_folder);
}

bool write_file(const std::string& path, const void* bytes, std::size_t size) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  const bool ok = std::fwrite(bytes, 1, size, file) == size;
  return std::fclose(file) == 0 && ok;
}

std::string read_file(const std::string& path, bool* exists) {
  std::string text;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  *exists = file != nullptr;
  if (!file) return text;
  char chunk[1 << 14];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, got);
  std::fclose(file);
  return text;
}

// Writes the cell grid back as a sheet, with the step and aperture counts brought
// down to the fuzzing bounds. Cell texts hold no TAB, LF, CR, 0x1A or NUL, so the
// rewritten sheet splits into the same cells.
void rewrite_sheet_small() {
  auto shrink = [](int column, int line, std::int32_t value, std::int32_t limit, std::int32_t bound) {
    if (value > bound && value <= limit) {
      std::snprintf(FIN[column][line], sheet_cell_chars, "%d", 1 + value % bound);
    }
  };
  shrink(2, 7, sim_state.x_steps, max_grid_steps, fuzz_max_steps);
  shrink(2, 10, sim_state.y_steps, max_grid_steps, fuzz_max_steps);
  shrink(2, 11, sim_state.aperture_count, max_sheet_apertures, fuzz_max_apertures);
  std::string text;
  for (int line = 0; line < sheet_lines; ++line) {
    for (int column = 0; column < sheet_columns; ++column) {
      if (column > 0) text += '\t';
      text += FIN[column][line];
    }
    text += '\n';
  }
  require(write_file(sheet_path, text.data(), text.size()), "cannot write the sheet");
}

bool is_fixed6_text(const std::string& field) {
  if (field == "nan" || field == "-nan" || field == "inf" || field == "-inf") return true;
  std::size_t at = field[0] == '-' ? 1 : 0;
  const std::size_t point = field.find('.');
  if (point == std::string::npos || point == at || field.size() != point + 7) return false;
  for (std::size_t n = at; n < field.size(); ++n) {
    if (n != point && (field[n] < '0' || field[n] > '9')) return false;
  }
  return true;
}

std::string fixed6(double value) {
  char text[fixed_text_capacity];
  return std::string(text, static_cast<std::size_t>(format_fixed6(value, text)));
}

// The map of a successful run, line by line and field by field.
void check_complete_map(const std::string& map) {
  const int x_steps = sim_state.x_steps;
  const int y_steps = sim_state.y_steps;
  std::size_t at = 0;
  for (int line = 0; line < y_steps + 2; ++line) {
    const std::size_t end = map.find("\r\n", at);
    require(end != std::string::npos, "map line without CR LF");
    const std::string text = map.substr(at, end - at);
    require(text.find_first_of("\r\n") == std::string::npos, "stray CR or LF in a map line");
    int field = 0;
    std::size_t from = 0;
    for (std::size_t tab; (tab = text.find('\t', from)) != std::string::npos; from = tab + 1, ++field) {
      const std::string value = text.substr(from, tab - from);
      if (line == 0 && field == 0) {
        require(value.empty(), "corner field not empty");
        continue;
      }
      require(is_fixed6_text(value), "map field is not a fixed-point number");
      if (line > 0 && field > 0) {
        const double intensity = sim_state.intensity[field - 1][line - 1];
        require(value == fixed6(intensity), "map field differs from the intensity grid");
        require(!(intensity < 0), "negative intensity");
      }
    }
    require(from == text.size(), "map line does not end with a TAB");
    require(field == x_steps + 2, "map line with a wrong number of fields");
    at = end + 2;
  }
  require(at == map.size(), "bytes after the last map line");
}

void check_only_sheet_and_map_left() {
  DIR* listing = opendir(folder.c_str());
  require(listing != nullptr, "cannot list the run folder");
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    require(name == "." || name == ".." || name == "IN_FM.txt" || name == "OUT_M.xls",
            "a temporary file was left beside the map");
  }
  closedir(listing);
}

run_status run_once() {
  run_options options = {};
  options.sheet_path = sheet_path.c_str();
  options.map_path = map_path.c_str();
  options.threads = 1;
  options.fresnel_mode = fresnel_mode_tables;
  return run_exposure(&options);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (folder.empty()) make_folder();
  require(write_file(sheet_path, data, size), "cannot write the sheet");
  require(read_input_sheet_file(sheet_path.c_str()), "cannot read the sheet back");
  if ((sim_state.x_steps > fuzz_max_steps && sim_state.x_steps <= max_grid_steps) ||
      (sim_state.y_steps > fuzz_max_steps && sim_state.y_steps <= max_grid_steps) ||
      (sim_state.aperture_count > fuzz_max_apertures &&
       sim_state.aperture_count <= max_sheet_apertures)) {
    rewrite_sheet_small();
  }

  // An earlier map that this run must replace or remove.
  static const char earlier[] = "\t0.000000\t\r\n";
  require(write_file(map_path, earlier, sizeof earlier - 1), "cannot write an earlier map");
  const run_status status = run_once();
  bool exists = false;
  const std::string map = read_file(map_path, &exists);
  check_only_sheet_and_map_left();
  if (status != run_ok) {
    require(status == run_sheet_unreadable || status == run_x_steps_out_of_range ||
                status == run_y_steps_out_of_range || status == run_too_many_apertures ||
                status == run_bad_wavelength_gap,
            "unexpected run status");
    require(map.empty(), "a refused run left a map");
    require(check_run_limits() == status, "status differs from the limits check");
    return 0;
  }
  require(exists, "a successful run left no map");
  require(sim_state.x_steps >= 1 && sim_state.x_steps <= fuzz_max_steps, "x_steps escaped");
  require(sim_state.y_steps >= 1 && sim_state.y_steps <= fuzz_max_steps, "y_steps escaped");
  check_complete_map(map);

  // Scribble over the whole state; the next run must not depend on any of it.
  std::memset(&sim_state, 0xA5, sizeof sim_state);
  require(run_once() == run_ok, "the same sheet was refused the second time");
  const std::string again = read_file(map_path, &exists);
  require(again == map, "a second run of the same sheet wrote another map");
  return 0;
}
