#include "output/intensity_map.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "output/number_format.h"
#include "platform/files.h"
#include "run/sim_state.h"

namespace {

int map_write_error = 0;

int clamp_steps(int steps) { return steps > max_grid_steps ? max_grid_steps : steps; }

// Formats one number and its TAB and writes it at once.
bool put_number(std::FILE* file, double value) {
  char text[fixed_text_capacity + 1];
  int length = format_fixed6(value, text);
  text[length++] = '\t';
  return std::fwrite(text, 1, static_cast<std::size_t>(length), file) ==
         static_cast<std::size_t>(length);
}

bool put_text(std::FILE* file, const char* text) {
  const std::size_t length = std::strlen(text);
  return std::fwrite(text, 1, length, file) == length;
}

// Every line ends in CR LF on every platform: the file is written in binary mode.
bool write_map_text(std::FILE* file) {
  const int x_steps = clamp_steps(sim_state.x_steps);
  const int y_steps = clamp_steps(sim_state.y_steps);
  bool ok = put_text(file, "\t");
  // The writer's coordinates: ((i (max - min)) / steps) + min, which may differ in the
  // last bit from the field computation's i ((max - min) / steps) + min.
  for (int i = 0; i <= x_steps && ok; ++i) {
    const double x = ((static_cast<double>(i) * (sim_state.x_max - sim_state.x_min)) /
                      static_cast<double>(sim_state.x_steps)) + sim_state.x_min;
    ok = put_number(file, x);
  }
  ok = ok && put_text(file, "\r\n");
  for (int j = 0; j <= y_steps && ok; ++j) {
    const double y = ((static_cast<double>(j) * (sim_state.y_max - sim_state.y_min)) /
                      static_cast<double>(sim_state.y_steps)) + sim_state.y_min;
    ok = put_number(file, y);
    for (int i = 0; i <= x_steps && ok; ++i) ok = put_number(file, sim_state.intensity[i][j]);
    ok = ok && put_text(file, "\r\n");
  }
  return ok;
}

}  // namespace

bool discard_intensity_map(const char* path) {
  if (remove_file(path)) return true;
  // Not removable (a read-only folder, say): an empty file cannot pass for a result.
  std::FILE* file = std::fopen(path, "wb");
  if (!file) return false;
  return std::fclose(file) == 0;
}

bool write_intensity_map_file(const char* path) {
  char temp_path[4096];
  std::FILE* file = create_temporary_beside(path, temp_path, static_cast<int>(sizeof temp_path));
  if (!file) {
    map_write_error = errno;
    discard_intensity_map(path);
    return false;
  }
  static char buffer[1 << 16];
  std::setvbuf(file, buffer, _IOFBF, sizeof buffer);
  errno = 0;
  bool ok = write_map_text(file);
  ok = flush_and_close(file) && ok;
  ok = ok && replace_file(temp_path, path);
  if (ok) {
    map_write_error = 0;
    return true;
  }
  map_write_error = errno != 0 ? errno : EIO;
  remove_file(temp_path);
  discard_intensity_map(path);
  return false;
}

int last_map_write_error() { return map_write_error; }

bool write_intensity_map() { return write_intensity_map_file("OUT_M.xls"); }
