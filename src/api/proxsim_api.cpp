// The C interface of the library: a run with paths, options and a result that says, in
// the terms of the user's spreadsheet, what went wrong. The same run as main3.
#include <cstring>

#include "api/run_messages.h"
#include "input/input_sheet.h"
#include "output/intensity_map.h"
#include "proxsim.h"
#include "run/run.h"
#include "state/sim_state.h"

// The C statuses are the run's, number for number.
static_assert(PROXSIM_OK == static_cast<int>(run_ok), "status numbers");
static_assert(PROXSIM_SHEET_UNREADABLE == static_cast<int>(run_sheet_unreadable), "status numbers");
static_assert(PROXSIM_X_STEPS_OUT_OF_RANGE == static_cast<int>(run_x_steps_out_of_range), "status numbers");
static_assert(PROXSIM_Y_STEPS_OUT_OF_RANGE == static_cast<int>(run_y_steps_out_of_range), "status numbers");
static_assert(PROXSIM_TOO_MANY_APERTURES == static_cast<int>(run_too_many_apertures), "status numbers");
static_assert(PROXSIM_BAD_WAVELENGTH_GAP == static_cast<int>(run_bad_wavelength_gap), "status numbers");
static_assert(PROXSIM_MAP_NOT_WRITTEN == static_cast<int>(run_map_not_written), "status numbers");
static_assert(PROXSIM_STOPPED == static_cast<int>(run_stopped), "status numbers");
static_assert(static_cast<int>(PROXSIM_FRESNEL_TABLES) == fresnel_mode_tables &&
                  static_cast<int>(PROXSIM_FRESNEL_FULL_PRECISION) == fresnel_mode_full_precision,
              "Fresnel mode numbers");
static_assert(PROXSIM_SOURCE_POINTS == disc_source_points, "source points of the disc");

namespace {

// Lives on the caller's stack for one run: counts the source points and hands each one
// to the caller's callback, if any.
struct progress_relay {
  proxsim_progress_fn progress;
  void* context;
  int sources_done;
};

bool relay_progress(int sources_done, int sources_total, void* context) {
  progress_relay* relay = static_cast<progress_relay*>(context);
  relay->sources_done = sources_done;
  return !relay->progress || relay->progress(sources_done, sources_total, relay->context) != 0;
}

}  // namespace

extern "C" PROXSIM_API void proxsim_options_init(proxsim_options* options) {
  if (!options) return;
  options->threads = 1;
  options->progress = nullptr;
  options->progress_context = nullptr;
  options->fresnel_mode = PROXSIM_FRESNEL_TABLES;
}

extern "C" PROXSIM_API int proxsim_run(const char* sheet_path, const char* map_path,
                                       const proxsim_options* options, proxsim_result* result) {
  proxsim_options defaults;
  proxsim_options_init(&defaults);
  const proxsim_options* chosen = options ? options : &defaults;
  if (!sheet_path) sheet_path = "IN_FM.txt";
  if (!map_path) map_path = "OUT_M.xls";

  progress_relay relay = {chosen->progress, chosen->progress_context, 0};
  run_options run = {};
  run.sheet_path = sheet_path;
  run.map_path = map_path;
  run.threads = chosen->threads;
  run.progress = relay_progress;
  run.progress_context = &relay;
  run.fresnel_mode = chosen->fresnel_mode;
  const run_status status = run_exposure(&run);
  if (!result) return status;

  const bool read = status != run_sheet_unreadable;
  result->status = status;
  result->system_error = status == run_sheet_unreadable ? last_sheet_open_error()
                         : status == run_map_not_written ? last_map_write_error()
                                                          : 0;
  result->x_steps = read ? sim_state.x_steps : 0;
  result->y_steps = read ? sim_state.y_steps : 0;
  result->aperture_count = read ? sim_state.aperture_count : 0;
  result->sources_done = relay.sources_done;
  result->threads = chosen->threads > 1 ? chosen->threads : 1;
  describe_run_status(status, sheet_path, map_path, result->system_error, relay.sources_done,
                      result->message, PROXSIM_MESSAGE_CAPACITY);
  return status;
}

extern "C" PROXSIM_API const char* proxsim_version(void) { return PROXSIM_VERSION_STRING; }
