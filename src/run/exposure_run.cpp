#include <cmath>

#include "field/field.h"
#include "fresnel/fresnel_tables.h"
#include "input/input_sheet.h"
#include "output/intensity_map.h"
#include "proxsim.h"
#include "run/run.h"
#include "state/sim_state.h"

void clear_intensity() {
  for (int i = 0; i <= sim_state.x_steps; ++i) {
    for (int j = 0; j <= sim_state.y_steps; ++j) sim_state.intensity[i][j] = 0.0;
  }
}

void accumulate_intensity() {
  for (int i = 0; i <= sim_state.x_steps; ++i) {
    for (int j = 0; j <= sim_state.y_steps; ++j) {
      sim_state.intensity[i][j] =
          (sim_state.field_re[i][j] * sim_state.field_re[i][j] + sim_state.intensity[i][j]) +
          sim_state.field_im[i][j] * sim_state.field_im[i][j];
    }
  }
}

void normalise_intensity() {
  const double count = static_cast<double>(sim_state.source_count);
  for (int i = 0; i <= sim_state.x_steps; ++i) {
    for (int j = 0; j <= sim_state.y_steps; ++j)
      sim_state.intensity[i][j] = sim_state.intensity[i][j] / count;
  }
}

run_status check_run_limits() {
  // The grids hold 141 points per side, and a single point would make the spacing a
  // division by zero.
  if (sim_state.x_steps < 1 || sim_state.x_steps > max_grid_steps) return run_x_steps_out_of_range;
  if (sim_state.y_steps < 1 || sim_state.y_steps > max_grid_steps) return run_y_steps_out_of_range;
  if (sim_state.aperture_count > max_sheet_apertures) return run_too_many_apertures;
  // sqrt(2 / (lambda z)) is NaN for a negative product, for -0 (2 / -0 = -inf) and for
  // NaN, which would make every value of the map NaN. +0 is the geometric shadow.
  const double product = sim_state.wavelength * sim_state.gap;
  if (std::isnan(product) || product < 0 || (product == 0 && std::signbit(product)))
    return run_bad_wavelength_gap;
  return run_ok;
}

namespace {

int threads_of_last_run = 1;

// The shift of the image across the gap for disc point (i, j): a tilt of (i, j) / R x
// half_angle moves the pattern by gap times the tilt.
double disc_shift(int k) {
  return ((static_cast<double>(k) * sim_state.gap) * sim_state.half_angle) /
         static_cast<double>(disc_radius);
}

// The illumination disc: 81 mutually incoherent plane waves whose directions fill a
// cone of half-angle half_angle, points (i, j) with i^2 + j^2 <= R^2 in order of i, then
// j; the intensities of the directions add. Returns the number of points, 81.
int disc_points(double* Ox, double* Oy) {
  const int R = disc_radius;
  int count = 0;
  for (int i = -R; i <= R; ++i) {
    for (int j = -R; j <= R; ++j) {
      if (i * i + j * j > R * R) continue;
      Ox[count] = disc_shift(i);
      Oy[count] = disc_shift(j);
      ++count;
    }
  }
  return count;
}

// All 81 fields go to the field computation at once, which adds them point by point in
// the order of the disc.
bool run_disc(const run_options* options) {
  double Ox[disc_source_points], Oy[disc_source_points];
  const int count = disc_points(Ox, Oy);
  // More threads than pieces of the grid would have nothing to do.
  const int pieces = field_pieces(sim_state.x_steps, sim_state.y_steps);
  threads_of_last_run = options->threads < pieces ? options->threads : pieces;
  if (threads_of_last_run < 1) threads_of_last_run = 1;
  begin_field_run(options->fresnel_mode, threads_of_last_run);
  sim_state.source_count = count;
  return accumulate_field_intensity(Ox, Oy, count, options->progress, options->progress_context);
}

// The same disc one source point after another with the field function passed in (the
// reference, in tests and benchmarks), called for every point and followed by
// accumulate_intensity.
bool run_disc_one_by_one(const run_options* options) {
  double Ox[disc_source_points], Oy[disc_source_points];
  const int count = disc_points(Ox, Oy);
  threads_of_last_run = options->threads > 1 ? options->threads : 1;
  begin_field_run(options->fresnel_mode, options->threads);
  sim_state.source_count = 0;
  for (int s = 0; s < count; ++s) {
    ++sim_state.source_count;
    options->field_function(&Ox[s], &Oy[s]);
    accumulate_intensity();
    if (options->progress &&
        !options->progress(sim_state.source_count, disc_source_points, options->progress_context))
      return false;
  }
  return true;
}

}  // namespace

run_status run_exposure(const run_options* options) {
  const char* sheet_path = options->sheet_path ? options->sheet_path : "IN_FM.txt";
  const char* map_path = options->map_path ? options->map_path : "OUT_M.xls";

  if (!read_input_sheet_file(sheet_path)) {
    discard_intensity_map(map_path);
    return run_sheet_unreadable;
  }
  const run_status limits = check_run_limits();
  if (limits != run_ok) {
    discard_intensity_map(map_path);
    return limits;
  }
  clear_intensity();
  build_fresnel_tables();
  const bool stopped = options->field_function ? !run_disc_one_by_one(options) : !run_disc(options);
  end_field_run();
  if (stopped) {
    discard_intensity_map(map_path);
    return run_stopped;
  }
  normalise_intensity();
  if (!write_intensity_map_file(map_path)) return run_map_not_written;
  return run_ok;
}

int last_run_threads() { return threads_of_last_run; }

extern "C" PROXSIM_API void main3(void) {
  run_options options = {};
  run_exposure(&options);
}
