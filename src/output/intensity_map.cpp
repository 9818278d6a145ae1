#include "output/intensity_map.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "output/number_format.h"
#include "platform/files.h"
#include "state/sim_state.h"

namespace {

int map_write_error = 0;

int clamp_steps(int steps) { return steps > max_grid_steps ? max_grid_steps : steps; }

// The map's text goes through a buffer of our own to the descriptor; a full map is
// about 2.5 MB, and the buffer is written out whenever the next number might not fit.
struct map_output {
  int descriptor;
  bool failed;
  std::size_t used;
  char bytes[1 << 16];
};
map_output output;

bool drain(map_output* out) {
  if (!out->failed && out->used > 0 && !write_descriptor(out->descriptor, out->bytes, out->used))
    out->failed = true;
  out->used = 0;
  return !out->failed;
}

// Formats one number and its TAB.
bool put_number(map_output* out, double value) {
  if (sizeof out->bytes - out->used < fixed_text_capacity + 1 && !drain(out)) return false;
  char* text = out->bytes + out->used;
  int length = format_fixed6(value, text);
  text[length++] = '\t';
  out->used += static_cast<std::size_t>(length);
  return true;
}

bool put_text(map_output* out, const char* text) {
  const std::size_t length = std::strlen(text);
  if (sizeof out->bytes - out->used < length && !drain(out)) return false;
  std::memcpy(out->bytes + out->used, text, length);
  out->used += length;
  return true;
}

// Every line ends in CR LF on every platform: the file is written in binary mode.
bool write_map_text(map_output* file) {
  const int x_steps = clamp_steps(sim_state.x_steps);
  const int y_steps = clamp_steps(sim_state.y_steps);
  bool ok = put_text(file, "\t");
  // The writer's coordinates: ((i (max - min)) / steps) + min, which may differ in the
  // last bit from the field computation's i ((max - min) / steps) + min.
  for (int i = 0; i <= x_steps && ok; ++i) {
    const double x = ((static_cast<double>(i) * (sim_state.x_max - sim_state.x_min)) /
                      static_cast<double>(sim_state.x_steps)) +
                     sim_state.x_min;
    ok = put_number(file, x);
  }
  ok = ok && put_text(file, "\r\n");
  for (int j = 0; j <= y_steps && ok; ++j) {
    const double y = ((static_cast<double>(j) * (sim_state.y_max - sim_state.y_min)) /
                      static_cast<double>(sim_state.y_steps)) +
                     sim_state.y_min;
    ok = put_number(file, y);
    for (int i = 0; i <= x_steps && ok; ++i) ok = put_number(file, sim_state.intensity[i][j]);
    ok = ok && put_text(file, "\r\n");
  }
  return ok && drain(file);
}

}  // namespace

bool discard_intensity_map(const char* path) {
  if (remove_file(path)) return true;
  // Not removable (a read-only folder, say): an empty file cannot pass for a result.
  return truncate_regular_file(path);
}

bool write_intensity_map_file(const char* path) {
  char temp_path[4096];
  const int file =
      create_temporary_descriptor_beside(path, temp_path, static_cast<int>(sizeof temp_path));
  if (file < 0) {
    map_write_error = errno;
    discard_intensity_map(path);
    return false;
  }
  output.descriptor = file;
  output.failed = false;
  output.used = 0;
  errno = 0;
  bool ok = write_map_text(&output);
  ok = sync_and_close_descriptor(file) && ok;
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
