#include "run_command.h"

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>

#include "field/field.h"
#include "proxsim.h"
#include "run/run.h"
#include "state/sim_state.h"
#include "sheet_check.h"
#include "sheet_paths.h"
#include "stop_signals.h"
#include "output/intensity_map.h"

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

// The bar on standard error, drawn only on a terminal and only when the run looks long
// enough to be worth watching; it also carries a stop signal (Ctrl-C, SIGTERM, SIGHUP) to
// the run as a request to stop.
struct progress_bar {
  bool enabled;
  bool shown;
  clock_type::time_point start;
};

int update_progress(int done, int total, void* context) {
  progress_bar* bar = static_cast<progress_bar*>(context);
  if (stop_requested()) return 0;
  if (!bar->enabled) return 1;
  const double elapsed = seconds_since(bar->start);
  // Quick runs finish without a bar; a run is long when it will take over a second.
  if (!bar->shown && elapsed * total / done < 1.0) return 1;
  bar->shown = true;
  enum { width = 40 };
  const int filled = done * width / total;
  const double left = elapsed * (total - done) / done;
  std::fprintf(stderr, "\r[%s%s] %2d/%d source points, %.0f s left ", std::string(filled, '#').c_str(),
               std::string(width - filled, '.').c_str(), done, total, left);
  std::fflush(stderr);
  return 1;
}

void clear_progress(const progress_bar& bar) {
  if (bar.shown) std::fprintf(stderr, "\r\033[K");
}

}  // namespace

run_outcome run_simulation(const run_request& request) {
  const sheet_paths paths = resolve_sheet_paths(request.target, request.output);
  run_outcome outcome = {0, paths.sheet, paths.map};

  // The map replaces whatever stands at its path, and a refused run removes it: a device
  // or a pipe there (say /dev/null) would be replaced by a file, so it is not touched.
  std::error_code error;
  const std::filesystem::file_status target = std::filesystem::status(paths.map, error);
  if (std::filesystem::exists(target) && !std::filesystem::is_regular_file(target)) {
    std::fprintf(stderr,
                 "proxsim: %s: the map cannot be written there: it is not a regular file (a device or a "
                 "pipe); name a file or a folder\n",
                 paths.map.c_str());
    outcome.exit_code = 1;
    return outcome;
  }

  if (std::filesystem::equivalent(paths.sheet, paths.map, error)) {
    std::fprintf(stderr, "proxsim: %s: the map would replace the sheet; name another map with -o\n",
                 paths.map.c_str());
    outcome.exit_code = 1;
    return outcome;
  }

  // The sheet as `proxsim check` sees it: its warnings, in the same words, and the size
  // of the problem, which decides how many threads are worth starting. The paraxial
  // estimate, the last warning, is made beside the run (it reads the sheet as a study and
  // shares nothing with the run's record) and said when the map is done.
  const sheet_report report = check_sheet(paths.sheet, true);
  std::future<std::vector<std::string>> paraxial;
  if (report.paraxial_due && !request.no_warnings)
    paraxial = std::async(std::launch::async, sheet_paraxial_warnings, paths.sheet);
  int threads = 1;
  if (report.readable) {
    if (!request.no_warnings) {
      for (const finding& f : report.findings)
        if (f.level == finding_level::warning)
          std::fprintf(stderr, "%s: warning: %s\n", paths.sheet.c_str(), f.text.c_str());
    }
    threads = useful_field_threads(request.threads, sim_state.x_steps, sim_state.y_steps,
                                   sim_state.aperture_count);
  }

  progress_bar bar = {!request.quiet && isatty(STDERR_FILENO) != 0, false, clock_type::now()};
  proxsim_options options;
  proxsim_options_init(&options);
  options.threads = threads;
  options.progress = update_progress;
  options.progress_context = &bar;
  options.fresnel_mode = request.full_precision ? PROXSIM_FRESNEL_FULL_PRECISION : PROXSIM_FRESNEL_TABLES;

  proxsim_result result;
  int status;
  bool stopped;
  {
    const stop_signal_scope on_stop;
    status = proxsim_run(paths.sheet.c_str(), paths.map.c_str(), &options, &result);
    stopped = stop_requested();
  }
  const double elapsed = seconds_since(bar.start);
  clear_progress(bar);
  if (paraxial.valid())
    for (const std::string& text : paraxial.get())
      std::fprintf(stderr, "%s: warning: %s\n", paths.sheet.c_str(), text.c_str());

  if (status == PROXSIM_STOPPED && stopped) {
    std::fprintf(stderr, "proxsim: interrupted: %s\n", result.message);
    outcome.exit_code = 130;
    return outcome;
  }
  // A stop signal while the map was written: the map goes, as after a stopped run.
  if (status == PROXSIM_OK && stopped) {
    discard_intensity_map(paths.map.c_str());
    std::fprintf(stderr, "proxsim: %s: interrupted while the map was written; it is removed\n", paths.map.c_str());
    outcome.exit_code = 130;
    return outcome;
  }
  if (status != PROXSIM_OK) {
    std::fprintf(stderr, "proxsim: %s\n", result.message);
    if (status != PROXSIM_MAP_NOT_WRITTEN && status != PROXSIM_SHEET_UNREADABLE)
      std::fprintf(stderr, "proxsim: 'proxsim check %s' lists every value the run reads\n",
                   paths.sheet.c_str());
    outcome.exit_code = 1;
    return outcome;
  }
  if (!request.quiet) {
    const int apertures = result.aperture_count > 0 ? result.aperture_count : 0;
    std::printf("wrote %s: %d x %d grid, %d aperture%s, %d source points, %.2f s, %d thread%s%s\n",
                paths.map.c_str(), result.x_steps + 1, result.y_steps + 1, apertures,
                apertures == 1 ? "" : "s", result.sources_done, elapsed, last_run_threads(),
                last_run_threads() == 1 ? "" : "s", request.full_precision ? ", full-precision Fresnel integrals" : "");
  }
  return outcome;
}
