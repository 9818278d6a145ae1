// The exposure run: sheet -> state -> tables -> field for each of the 81 source
// directions -> averaged intensity -> map.
#ifndef PROXSIM_RUN_RUN_H
#define PROXSIM_RUN_RUN_H

#include <cstdint>

#include "fresnel/fresnel_mode.h"
#include "state/sim_state.h"

enum run_status : int {
  run_ok = 0,
  run_sheet_unreadable,      // the sheet could not be opened
  run_x_steps_out_of_range,  // x_steps outside 1..140
  run_y_steps_out_of_range,  // y_steps outside 1..140
  run_too_many_apertures,    // aperture_count above 686
  run_bad_wavelength_gap,    // wavelength x gap negative, -0 or NaN
  run_map_not_written,       // the map could not be written completely
  run_stopped,               // the progress callback asked to stop
};

// Called after each source point with the number done so far (1..81); returning
// false stops the run, which then leaves no map.
typedef bool (*run_progress_fn)(int sources_done, int sources_total, void* context);

struct run_options {
  const char* sheet_path;    // "IN_FM.txt" when null
  const char* map_path;      // "OUT_M.xls" when null
  // Field computation threads; 1 (or less) runs on the caller's thread. A run starts
  // no more than there are pieces of the grid to share (field_pieces).
  int threads;
  run_progress_fn progress;  // optional
  void* progress_context;
  int fresnel_mode;  // fresnel_mode_tables (0) or fresnel_mode_full_precision (1), fresnel/fresnel_mode.h
  // The field computation; null for compute_field. Tests and benchmarks pass the
  // reference twin here.
  void (*field_function)(const double* Ox, const double* Oy);
};


// The illumination disc's size, disc_radius and disc_source_points, is in state/sim_state.h.

// Checks the values just read against what a run can compute; run_ok when it can.
run_status check_run_limits();

// One complete run. A run that is refused, stopped or cannot write its map leaves no
// map at map_path.
run_status run_exposure(const run_options* options);

// The threads that the last run computed with (1: the caller's thread alone).
int last_run_threads();

// The grid operations of the run, over the used corner of the grids.
void clear_intensity();
void accumulate_intensity();
void normalise_intensity();

#endif
