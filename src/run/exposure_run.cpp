#include <cmath>
#include <cstring>

#include "field/field.h"
#include "fresnel/fresnel_tables.h"
#include "input/input_sheet.h"
#include "output/intensity_map.h"
#include "proxsim.h"
#include "run/run.h"
#include "run/sim_state.h"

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

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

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
  begin_field_run(options->fresnel_mode, options->threads);

  // The illumination disc: 81 mutually incoherent plane waves whose directions fill a
  // cone of half-angle half_angle. A tilt of (i, j) / R x half_angle moves the pattern
  // across the gap by gap times the tilt; the intensities of the directions add.
  void (*field)(const double*, const double*) =
      options->field_function ? options->field_function : compute_field;
  // A field function passed in (the reference, in tests) is called for every point.
  const bool reuse_fields = options->field_function == nullptr;
  const int R = disc_radius;
  sim_state.source_count = 0;
  double field_Ox = 0.0;
  double field_Oy = 0.0;
  bool have_field = false;
  for (int i = -R; i <= R; ++i) {
    for (int j = -R; j <= R; ++j) {
      if (i * i + j * j > R * R) continue;
      ++sim_state.source_count;
      const double Ox = ((static_cast<double>(i) * sim_state.gap) * sim_state.half_angle) /
                        static_cast<double>(R);
      const double Oy = ((static_cast<double>(j) * sim_state.gap) * sim_state.half_angle) /
                        static_cast<double>(R);
      // The field depends on nothing but the shift within a run: with half_angle or
      // gap 0 every shift is the same, and the field of the last one is reused.
      if (!reuse_fields || !have_field || !same_bits(Ox, field_Ox) || !same_bits(Oy, field_Oy)) {
        field(&Ox, &Oy);
        field_Ox = Ox;
        field_Oy = Oy;
        have_field = true;
      }
      accumulate_intensity();
      if (options->progress && !options->progress(sim_state.source_count, disc_source_points,
                                                  options->progress_context)) {
        end_field_run();
        discard_intensity_map(map_path);
        return run_stopped;
      }
    }
  }
  end_field_run();
  normalise_intensity();
  if (!write_intensity_map_file(map_path)) return run_map_not_written;
  return run_ok;
}

extern "C" PROXSIM_API void main3(void) {
  run_options options = {};
  run_exposure(&options);
}
