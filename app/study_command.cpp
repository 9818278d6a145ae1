#include "study_command.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "output/intensity_map.h"
#include "proxsim/study.hpp"
#include "resist/contour_output.h"
#include "resist/resist.h"
#include "resist/resist_output.h"
#include "stack/depth_cd.h"
#include "stack/stack_output.h"
#include "study/study_output.h"
#include "platform/files.h"
#include "platform/text.h"
#include "stop_signals.h"

#ifdef PROXSIM_HAVE_PLOT
#include "bossung_picture.h"
#include "contour_picture.h"
#include "stack_picture.h"
#include "study_files.h"
#include "study_picture.h"
#endif

namespace {

using clock_type = std::chrono::steady_clock;

enum : int { exit_refused = 1, exit_interrupted = 130 };

struct study_request {
  std::string file;
  std::string prefix;  // empty: the study file without its extension
  int threads = 0;     // 0: the engine's choice
  bool quiet = false;
  bool no_warnings = false;
  std::string scale = "shared";  // of the pictures: "shared" by every gap, or "per-map"
  std::vector<std::string> formats;  // beside npz: "tsv", "png"
  std::size_t memory_limit = 0;      // bytes; 0: half the machine's memory
};

double seconds_since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

// The bar of a phase (the maps, with a film stack's sections and swing curve; then what
// prints), on standard error, on a terminal, once the phase looks like taking over a second.
// The maps count their work in passes of one source point, line and gap; what prints in
// contours, CD rows, windows and depths. The callback is also where a stop signal is read,
// so it is asked often (about every 50 ms); the bar is drawn at most every 100 ms.
struct study_progress {
  bool enabled = false;
  bool shown = false;
  clock_type::time_point start = clock_type::now(), drawn = clock_type::time_point{};
  const char* phase = "maps";
};

bool show_progress(study_progress& bar, std::size_t done, std::size_t total) {
  if (stop_requested()) return false;
  if (!bar.enabled || done == 0 || total == 0) return true;
  const double elapsed = seconds_since(bar.start);
  if (!bar.shown && elapsed * static_cast<double>(total) / static_cast<double>(done) < 1.0) return true;
  if (bar.shown && done < total && clock_type::now() - bar.drawn < std::chrono::milliseconds(100)) return true;
  bar.shown = true;
  bar.drawn = clock_type::now();
  constexpr std::size_t width = 40;
  const std::size_t filled = done * width / total;
  const double left = elapsed * static_cast<double>(total - done) / static_cast<double>(done);
  std::fprintf(stderr, "\r[%s%s] %s %3.0f %%, %.0f s left ", std::string(filled, '#').c_str(),
               std::string(width - filled, '.').c_str(), bar.phase,
               100.0 * static_cast<double>(done) / static_cast<double>(total), left);
  std::fflush(stderr);
  return true;
}

// A bar for the next phase, in place of the last one's.
void start_phase(study_progress& bar, const char* phase) {
  if (bar.shown) std::fprintf(stderr, "\r\033[K");
  bar.shown = false;
  bar.start = clock_type::now();
  bar.phase = phase;
}

void clear_progress(const study_progress& bar) {
  if (bar.shown) std::fprintf(stderr, "\r\033[K");
}

std::string default_prefix(const std::string& file) {
  return std::filesystem::path(file).replace_extension().string();
}

// -o names a prefix; a folder (an existing one, or any path ending in a separator) means
// the study's files go into it, named as beside the study file, as `run -o DIR` puts the
// map into DIR. Taken as a bare prefix, "out/" would give the hidden "out/.npz".
std::string chosen_prefix(const study_request& request) {
  if (request.prefix.empty()) return default_prefix(request.file);
  const std::filesystem::path given(request.prefix);
  std::error_code error;
  if (!given.has_filename() || std::filesystem::is_directory(given, error))
    return (given / std::filesystem::path(request.file).stem()).string();
  return request.prefix;
}

// The study's name for the pictures' titles: its file name without the extension, or the
// folder's name for a file called study.toml, as the examples are.
std::string study_name(const std::string& file) {
  const std::filesystem::path path = std::filesystem::absolute(file).lexically_normal();
  if (path.stem() == "study" && path.has_parent_path() && !path.parent_path().filename().empty())
    return path.parent_path().filename().string();
  return path.stem().string();
}

bool wants(const study_request& request, const char* format) {
  for (const std::string& f : request.formats)
    if (f == format) return true;
  return false;
}

// "PREFIX.tsv" for one gap, "PREFIX_gap{20,30,40}.tsv" for several.
std::string per_gap_names(const std::string& prefix, const std::vector<double>& gaps, const char* extension) {
  if (gaps.size() <= 1) return prefix + extension;
  std::string text = prefix + "_gap{";
  for (std::size_t g = 0; g < gaps.size(); ++g) text += (g > 0 ? "," : "") + proxsim::shortest(gaps[g]);
  return text + "}" + extension;
}

void discard(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) discard_intensity_map(path.c_str());
}

// The depth planes a study's maps will have: none in air, one (NaN) for the depth average,
// the listed depths, or the resist's top.
std::vector<double> planned_depths(const proxsim::StudyDefinition& definition) {
  if (!definition.stack) return {};
  if (definition.depth_average) return {std::numeric_limits<double>::quiet_NaN()};
  return definition.depths.empty() ? std::vector<double>{0.0} : definition.depths;
}

// The prefix of each depth plane's maps and pictures: PREFIX_depth0.75 below a film stack
// (so that every depth has its own files), PREFIX itself in air.
std::vector<std::string> plane_prefixes(const proxsim::StudyResult& result, const std::string& prefix) {
  std::vector<std::string> prefixes;
#ifdef PROXSIM_HAVE_PLOT
  for (std::size_t p = 0; p < result.planes(); ++p) prefixes.push_back(proxsim_plot::plane_prefix(result, p, prefix));
#else
  (void)result;
  prefixes.push_back(prefix);
#endif
  return prefixes;
}

// PREFIX.npz and, with tsv, the maps of every gap and depth plane.
std::vector<std::string> write_maps(const proxsim::StudyResult& result, const std::string& prefix,
                                    const proxsim::OutputFormats& formats, const proxsim::StudyRecord& record) {
#ifdef PROXSIM_HAVE_PLOT
  return proxsim_plot::write_study_maps(result, prefix, formats, &record);
#else
  return proxsim::write_study_arrays(result, prefix, formats, &record);
#endif
}

// "PREFIX_section_NAME.png" for one gap, "PREFIX_section_NAME_gapG.png" for each of several.
std::string section_picture_path(const std::string& prefix, const proxsim::StudyDefinition& definition,
                                 const std::string& name, std::size_t gap_index) {
  std::string path = prefix + "_section_" + name;
  if (definition.gaps.size() > 1) path += "_gap" + proxsim::shortest(definition.gaps[gap_index]);
  return path + ".png";
}

std::string plural(std::size_t count, const char* noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

// A prefix that names a device or a pipe (-o /dev/null, say) would put the study's files
// beside it (/dev/null.npz in /dev); it is refused, as is any other existing path that is
// neither a folder nor a regular file.
bool prefix_can_be_used(const study_request& request) {
  if (request.prefix.empty()) return true;
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(request.prefix, error);
  if (!std::filesystem::exists(status) || std::filesystem::is_directory(status) ||
      std::filesystem::is_regular_file(status))
    return true;
  std::fprintf(stderr,
               "proxsim: %s: cannot be the output prefix: it is a device, a pipe or a socket, not a folder or "
               "the start of a file name; give a folder or a prefix such as out/run\n",
               request.prefix.c_str());
  return false;
}

// The files of a film stack beside the maps: the swing curve (CSV and picture) and a
// picture per section and gap.
std::vector<std::string> stack_output_paths(const std::string& prefix, const proxsim::StudyDefinition& definition) {
  std::vector<std::string> paths;
  if (definition.swing) {
    paths.push_back(prefix + "_swing.csv");
#ifdef PROXSIM_HAVE_PLOT
    paths.push_back(prefix + "_swing.png");
#endif
  }
#ifdef PROXSIM_HAVE_PLOT
  for (const proxsim::Section& section : definition.sections)
    for (std::size_t g = 0; g < definition.gaps.size(); ++g)
      paths.push_back(section_picture_path(prefix, definition, section.name, g));
#endif
  return paths;
}

// Every file the study will write, for the checks before the run.
std::vector<std::string> output_paths(const study_request& request, const std::string& prefix,
                                      const proxsim::StudyDefinition& definition) {
  proxsim::StudyResult shape;
  shape.gaps = definition.gaps;
  shape.depths = planned_depths(definition);
  std::vector<std::string> paths = {prefix + ".npz"};
  const std::size_t maps = definition.gaps.size() > 1 ? definition.gaps.size() : 1;
  for (const char* format : {"tsv", "png"})
    if (wants(request, format))
      for (const std::string& plane : plane_prefixes(shape, prefix))
        for (std::size_t g = 0; g < maps; ++g) paths.push_back(proxsim::per_gap_path(shape, g, plane, format));
  if (definition.resist && !definition.measurements.empty()) {
    paths.push_back(prefix + "_cd.csv");
    paths.push_back(prefix + "_window.csv");
#ifdef PROXSIM_HAVE_PLOT
    paths.push_back(prefix + "_bossung.png");
#endif
  }
  for (const std::string& path : stack_output_paths(prefix, definition)) paths.push_back(path);
  if (definition.resist) {
    paths.push_back(prefix + "_contours.gds");
    paths.push_back(prefix + "_contours.csv");
#ifdef PROXSIM_HAVE_PLOT
    if (wants(request, "png"))
      for (std::size_t g = 0; g < maps; ++g) paths.push_back(proxsim::per_gap_path(shape, g, prefix + "_contours", ".png"));
#endif
  }
  return paths;
}

// Every file of a study is written beside its final name and renamed over it, so a folder
// that takes a new file takes them all. Tried with a file of its own (permissions alone do
// not tell: a read-only mount, an ACL, a root user), before a run that may be long.
bool folder_takes_files(const std::filesystem::path& folder) {
  const std::string probe = (folder / (".proxsim-write-check-" + std::to_string(getpid()))).string();
  const int file = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (file < 0) {
    const int error = errno;
    if (error == EEXIST) return true;  // a file of that name stands there: the folder took it
    std::fprintf(stderr,
                 "proxsim: %s: cannot write the study's files into this folder: %s; make it writable or choose "
                 "another prefix with -o\n",
                 folder.string().c_str(), std::strerror(error));
    return false;
  }
  close(file);
  unlink(probe.c_str());
  return true;
}

// A study's files replace whatever stands at their paths: a folder, a device or a pipe
// there would be replaced by a file, and the study file itself must survive. Refused
// before the run, which may be long.
bool outputs_can_go_there(const std::vector<std::string>& paths, const std::string& study_file) {
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::path(paths.front()).parent_path();
  if (!folder.empty() && !std::filesystem::is_directory(folder, error)) {
    std::fprintf(stderr, "proxsim: %s: cannot be written: the folder %s does not exist; create it or choose "
                 "another prefix with -o\n", paths.front().c_str(), folder.string().c_str());
    return false;
  }
  if (!folder_takes_files(folder.empty() ? std::filesystem::path(".") : folder)) return false;
  for (const std::string& path : paths) {
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
      std::fprintf(stderr,
                   "proxsim: %s: cannot be written: it is not a regular file (a folder, a device or a pipe); "
                   "choose another prefix with -o\n",
                   path.c_str());
      return false;
    }
    if (std::filesystem::equivalent(path, study_file, error)) {
      std::fprintf(stderr, "proxsim: %s: the output would replace the study file; choose another prefix with -o\n",
                   path.c_str());
      return false;
    }
  }
  return true;
}

// The CD table's columns beyond the relative ones: the doses in mJ/cm² when the study gives
// them so, and with a film stack the CDs at the resist's top, middle and bottom and its
// sidewall angle.
std::vector<proxsim::CdColumn> cd_columns(const proxsim::StudyPlan& plan, const proxsim::ResistResults& results,
                                          const proxsim::StopToken& stop) {
#ifdef PROXSIM_HAVE_PLOT
  return proxsim_plot::study_cd_columns(plan, results.cd, stop);
#else
  const proxsim::StudyDefinition& definition = plan.definition();
  std::vector<proxsim::CdColumn> columns;
  if (definition.resist && definition.resist->nominal_dose) {
    proxsim::CdColumn dose{"dose_mJ_cm2", {}};
    // The product of two decimals the user typed (1.1 × 90) is held to the 15 digits a double
    // carries of them, so that it reads 99 and not 99.00000000000001.
    for (const proxsim::CdRow& row : results.cd.rows) {
      char text[32];
      std::snprintf(text, sizeof text, "%.15g", row.dose * *definition.resist->nominal_dose);
      dose.values.push_back(std::strtod(text, nullptr));
    }
    columns.push_back(std::move(dose));
  }
  if (definition.stack) {
    const proxsim::stack::DepthCds depth = proxsim::stack::measure_study_at_depths(plan, 0, stop);
    columns.push_back({"cd_top", depth.cd_top});
    columns.push_back({"cd_middle", depth.cd_middle});
    columns.push_back({"cd_bottom", depth.cd_bottom});
    columns.push_back({"sidewall_angle", depth.sidewall_angle});
  }
  return columns;
#endif
}

// The swing curve's table and picture, and the sections' pictures.
void write_stack_outputs(const study_request& request, const proxsim::StudyDefinition& definition,
                         const proxsim::StudyResult& result, const std::string& prefix,
                         std::vector<std::string>& written) {
  if (result.swing) {
    const std::string csv = prefix + "_swing.csv";
    proxsim::stack::write_file_atomically(csv, proxsim::stack::swing_csv_text(*result.swing));
    written.push_back(csv);
#ifdef PROXSIM_HAVE_PLOT
    std::string reason;
    const std::string png = prefix + "_swing.png";
    if (!proxsim_plot::write_swing_png(study_name(request.file), definition, *result.swing, png, reason))
      throw proxsim::StudyError(proxsim::StudyError::Kind::file, png + ": " + reason);
    written.push_back(png);
#endif
  }
#ifdef PROXSIM_HAVE_PLOT
  std::vector<double> levels;
  if (definition.resist) levels = proxsim::threshold_contour_levels(*definition.resist);
  for (const proxsim::SectionResult& section : result.sections) {
    for (std::size_t g = 0; g < definition.gaps.size(); ++g) {
      std::string reason;
      const std::string png = section_picture_path(prefix, definition, section.name, g);
      if (!proxsim_plot::write_section_png(study_name(request.file), definition, section, g, levels, png, reason))
        throw proxsim::StudyError(proxsim::StudyError::Kind::file, png + ": " + reason);
      written.push_back(png);
    }
  }
#else
  (void)request;
#endif
}

// What prints, measured on the maps before any file is written: the contours, the CDs and
// their windows, and the CD table's further columns (the CDs through a film stack's depth).
struct study_measures {
  proxsim::ResistResults results;
  std::vector<proxsim::CdColumn> columns;
};

// Nothing for a study without a resist table. Every step asks `progress`, which may stop it.
study_measures measure_what_prints(const study_request& request, const proxsim::StudyPlan& plan,
                                   const proxsim::StudyResult& result,
                                   const std::function<bool(std::size_t, std::size_t)>& progress) {
  const proxsim::StudyDefinition& definition = plan.definition();
  study_measures measures;
  if (!definition.resist) return measures;
  const std::size_t depth_work = definition.measurements.empty() ? 0 : proxsim::stack::depth_cd_work(definition);
  const proxsim::StopToken stop(progress, definition.origin, proxsim::measure_study_work(definition) + depth_work);
  measures.results = proxsim::measure_study(plan, result, request.threads, stop);
  if (!definition.measurements.empty()) measures.columns = cd_columns(plan, measures.results, stop);
  stop.finish();
  return measures;
}

// The outputs that follow from the maps (what a resist prints, the CD measurements) are
// written here, after the maps, each path added to written so that a failure further on
// removes it with the maps. A study without a resist table has none; one with a resist
// table has its printed contours, and with measurements their tables.
void write_extra_outputs(const study_request& request, const proxsim::StudyPlan& plan, const proxsim::StudyResult& result,
                         const study_measures& measures, const std::string& prefix, std::vector<std::string>& written) {
  const proxsim::StudyDefinition& definition = plan.definition();
  write_stack_outputs(request, definition, result, prefix, written);
  if (!definition.resist) return;
  const proxsim::ResistResults& results = measures.results;
  for (const std::string& path : proxsim::write_contour_outputs(definition, results.contours, result, prefix))
    written.push_back(path);
#ifdef PROXSIM_HAVE_PLOT
  if (wants(request, "png")) {
    std::string why;
    if (!proxsim_plot::write_contour_pictures(result, definition, results.contours, study_name(request.file), prefix,
                                              written, why))
      throw proxsim::StudyError(proxsim::StudyError::Kind::file, why);
  }
#endif
  if (definition.measurements.empty()) return;
  for (const std::string& path : proxsim::write_resist_outputs(definition, results, prefix, measures.columns))
    written.push_back(path);
#ifdef PROXSIM_HAVE_PLOT
  std::string reason;
  const std::string picture = prefix + "_bossung.png";
  if (!proxsim_plot::write_bossung_png(study_name(request.file), definition, results.cd, picture, reason))
    throw proxsim::StudyError(proxsim::StudyError::Kind::file, picture + ": " + reason);
  written.push_back(picture);
#else
  (void)request;
#endif
}

#ifdef PROXSIM_HAVE_PLOT
// The pictures, one per gap; with a resist, the contour at threshold / dose for each dose
// is where a threshold resist's edge prints.
void write_pictures(const study_request& request, const proxsim::StudyDefinition& definition,
                    const proxsim::StudyResult& result, const std::string& prefix,
                    std::vector<std::string>& written) {
  proxsim_plot::study_picture_request picture;
  picture.name = study_name(request.file);
  picture.definition = &definition;
  if (definition.resist) {
    picture.contour_levels = proxsim::threshold_contour_levels(*definition.resist);
    for (const double dose : definition.resist->doses)
      if (dose > 0) picture.contour_doses.push_back(dose);  // as the levels are made
  }
  picture.shared_scale = request.scale != "per-map";
  std::string reason;
  if (!proxsim_plot::write_study_pictures(result, picture, prefix, written, reason))
    throw proxsim::StudyError(proxsim::StudyError::Kind::file, reason);
}
#endif

void print_summary(const study_request& request, const std::string& prefix, const proxsim::StudyPlan& plan,
                   const proxsim::StudyResult& result, double seconds) {
  const proxsim::StudyDefinition& definition = plan.definition();
  std::string files = prefix + ".npz";
  for (const char* format : {"tsv", "png"})
    if (wants(request, format))
      for (const std::string& plane : plane_prefixes(result, prefix))
        files += ", " + per_gap_names(plane, result.gaps, (std::string(".") + format).c_str());
  if (definition.resist && !definition.measurements.empty()) {
    files += ", " + prefix + "_cd.csv, " + prefix + "_window.csv";
#ifdef PROXSIM_HAVE_PLOT
    files += ", " + prefix + "_bossung.png";
#endif
  }
  if (definition.resist) files += ", " + prefix + "_contours.gds, " + prefix + "_contours.csv";
  std::string shapes = plural(definition.mask.shapes.size(), "shape");
  if (definition.mask.layout)
    shapes = "the layout " + definition.mask.layout->path + (definition.mask.shapes.empty() ? "" : " and " + shapes);
  // What the plan has to say beyond the counts: a source whose sampling stopped short of its
  // tolerance, and what was taken from a layout (its shapes per layer, those on unlisted
  // layers, beyond the window or staircased). The plan's summary holds them after its counts.
  const std::string plan_summary = plan.summary();
  const std::size_t notes_at = plan_summary.find("; ");
  const std::string notes = notes_at == std::string::npos ? "" : plan_summary.substr(notes_at);
  std::printf("wrote %s: %zu x %zu grid, %s, %s, %s, %s, %.2f s, %s%s\n", files.c_str(), result.nx(), result.ny(),
              definition.gap_travel ? "a gap travel"
              : definition.gap_map  ? ("a gap map of " + plural(plan.definition().gaps.size(), "level")).c_str()
                                    : plural(result.gaps.size(), "gap").c_str(),
              shapes.c_str(),
              plural(plan.source_points().size(), "source point").c_str(),
              plural(definition.spectrum.lines.size(), "line").c_str(), seconds,
              plural(static_cast<std::size_t>(result.threads), "thread").c_str(), notes.c_str());
}

// Prints warnings from the skip-th on as "FILE: warning: TEXT" on stderr, unless asked
// not to; returns how many there are.
std::size_t report_warnings(const study_request& request, const std::vector<std::string>& warnings,
                            std::size_t skip) {
  if (!request.no_warnings)
    for (std::size_t k = skip; k < warnings.size(); ++k)
      std::fprintf(stderr, "%s: warning: %s\n", request.file.c_str(), warnings[k].c_str());
  return warnings.size();
}

int run_study(const study_request& request) {
  const clock_type::time_point start = clock_type::now();
  const std::string prefix = chosen_prefix(request);
  // The files of this study: once they are known to be files (or absent) and not the study
  // file, a study that fails from then on removes them all, as a refused sheet removes its
  // map, so that no file of an earlier run can pass for this one's. The outputs that follow
  // the maps add theirs to written.
  std::vector<std::string> claimed, written;
  // Ctrl-C, SIGTERM and SIGHUP stop the study from here on, wherever they arrive.
  const stop_signal_scope on_stop;
  if (!prefix_can_be_used(request)) return exit_refused;
  try {
    proxsim::StudyDefinition definition = proxsim::read_study_file(request.file);
    const std::vector<std::string> paths = output_paths(request, prefix, definition);
    if (!outputs_can_go_there(paths, request.file)) return exit_refused;
    claimed = paths;
    // The study's warnings before the run, which may be long; -q keeps them (only
    // --no-warnings does not), since a silent dark map is worse than a line on stderr.
    const std::size_t definition_warnings = report_warnings(request, proxsim::study_warnings(definition), 0);
    // What a killed run (SIGKILL, a power cut) left: its temporary files, of any of this
    // prefix's names, whose process is gone.
    remove_stale_temporaries_of_prefix(prefix.c_str());
    proxsim::PlanOptions plan_options;
    plan_options.memory_limit = request.memory_limit;
    // A picture's surface is at most about a thousand pixels a side (4 MB), and the fonts
    // Cairo and fontconfig load for its text some more: 8 MB were measured beside the
    // contact-hole example's PNGs. Twice that is counted.
    if (wants(request, "png")) plan_options.held_beside = std::size_t(16) << 20;
    const proxsim::StudyPlan plan = proxsim::StudyPlan::prepare(std::move(definition), plan_options);
    // Then what planning found (a layout's layer without shapes, a source short of its
    // tolerance), after the definition's own, which were told.
    report_warnings(request, plan.warnings(), definition_warnings);

    // Every phase is computed before any file is written (the files of a study that was
    // stopped or killed while it computed are those of no run), each asking the bar, which
    // reads the stop signals.
    study_progress bar;
    bar.enabled = !request.quiet && isatty(STDERR_FILENO) != 0;
    proxsim::RunOptions options;
    options.threads = request.threads;
    options.progress = [&bar](std::size_t done, std::size_t total) { return show_progress(bar, done, total); };
    proxsim::StudyResult result;
    study_measures measures;
    try {
      result = plan.run(options);
      if (stop_requested()) throw proxsim::StudyError(proxsim::StudyError::Kind::stopped, "stopped");
      start_phase(bar, "what prints");
      measures = measure_what_prints(request, plan, result, options.progress);
    } catch (...) {
      clear_progress(bar);
      throw;
    }
    clear_progress(bar);
    if (stop_requested()) throw proxsim::StudyError(proxsim::StudyError::Kind::stopped, "stopped");

    proxsim::OutputFormats formats;
    formats.tsv = wants(request, "tsv");
    const proxsim::StudyRecord record = proxsim::study_record(plan);
    written = write_maps(result, prefix, formats, record);
    if (wants(request, "png")) {
#ifdef PROXSIM_HAVE_PLOT
      write_pictures(request, plan.definition(), result, prefix, written);
#else
      throw proxsim::StudyError(proxsim::StudyError::Kind::file,
                                prefix + ".png: this proxsim is built without pictures (Cairo)");
#endif
    }
    write_extra_outputs(request, plan, result, measures, prefix, written);
    // A stop signal while the files were written: they go again, as after a stopped run.
    if (stop_requested()) throw proxsim::StudyError(proxsim::StudyError::Kind::stopped, "stopped");
    if (!request.quiet) print_summary(request, prefix, plan, result, seconds_since(start));
    return 0;
  } catch (const proxsim::StudyError& error) {
    discard(claimed);
    discard(written);
    if (error.kind() == proxsim::StudyError::Kind::stopped) {
      std::fprintf(stderr, "proxsim: %s: interrupted: none of the study's files is left\n", request.file.c_str());
      return exit_interrupted;
    }
    std::fprintf(stderr, "proxsim: %s\n", error.what());
    return exit_refused;
  } catch (const std::bad_alloc&) {
    discard(claimed);
    discard(written);
    std::fprintf(stderr, "proxsim: %s: not enough memory for the study; make its grid smaller\n",
                 request.file.c_str());
    return exit_refused;
  } catch (const std::exception& error) {
    discard(claimed);
    discard(written);
    std::fprintf(stderr, "proxsim: %s: %s\n", request.file.c_str(), error.what());
    return exit_refused;
  }
}

}  // namespace

// A limit is a size above 0: "-5" would wrap round to an unlimited size_t and "0" mean the
// default, neither what was asked for. The text is looked at before the unit is taken off,
// and the bytes after.
void add_memory_limit_option(CLI::App& command, std::size_t& limit, const std::string& help) {
  const std::string allowed = "the limit must be a positive size: bytes, or a number with a unit, e.g. 4G, 512M or 64k";
  const CLI::Validator unsigned_text(
      [allowed](std::string& text) {
        const std::size_t first = text.find_first_not_of(" \t");
        if (first == std::string::npos || !std::isdigit(static_cast<unsigned char>(text[first])))
          return text + " is not a size; " + allowed;
        return std::string();
      },
      "SIZE");
  const CLI::Validator above_zero(
      [allowed](std::string& bytes) {
        return bytes.find_first_not_of("0") == std::string::npos ? "0 bytes is no limit; " + allowed : std::string();
      },
      "SIZE");
  // CLI11 runs transforms in the reverse order of adding them, then the checks in order.
  command.add_option("--memory-limit", limit, help)
      ->transform(CLI::AsSizeValue(false))
      ->transform(unsigned_text)
      ->check(above_zero)
      ->type_name("SIZE");
}

void add_study_command(CLI::App& app) {
  const auto request = std::make_shared<study_request>();
  CLI::App* study =
      app.add_subcommand("study", "Run a study file: whole masks, spectra, shaped sources, gap lists");
  study->add_option("file", request->file, "The study file (TOML)")->required()->type_name("FILE");
  study->add_option("-o,--output", request->prefix,
                    "Prefix of the files written: PREFIX.npz, PREFIX.tsv, PREFIX.png (default: the study "
                    "file without its extension); a folder puts them there under the study file's name")
      ->type_name("PREFIX");
  study->add_option("-j,--threads", request->threads,
                    "Threads; the maps are the same for any number (default 0: what is fastest here)")
      ->type_name("N")
      ->check(CLI::Range(0, 4096));
  study->add_flag("-q,--quiet", request->quiet,
                  "No progress bar and no summary; errors and the study's warnings still go to stderr");
  study->add_flag("--no-warnings", request->no_warnings,
                  "Do not print the study's warnings (those of 'proxsim check STUDY.toml') before the run");
  study->add_option("--format", request->formats,
                    "Files beside PREFIX.npz, which is always written: tsv (maps in the layout of OUT_M.xls, one "
                    "per gap), png (pictures, one per gap)")
      ->delimiter(',')
      ->check(CLI::IsMember({"npz", "tsv", "png"}))
      ->type_name("npz,tsv,png");
  study->add_option("--scale", request->scale,
                    "Colour scale of the pictures: shared (the default: every gap's picture from 0 to the "
                    "brightest of all, so that they compare) or per-map (each from 0 to its own brightest)")
      ->check(CLI::IsMember({"shared", "per-map"}))
      ->type_name("shared|per-map");
  add_memory_limit_option(*study, request->memory_limit,
                          "Working memory the study may use, e.g. 4G or 512M; a study that needs more is refused "
                          "before it starts (default: half the machine's memory)");
  study->footer(
      "Several gaps give PREFIX_gap<G>.tsv and PREFIX_gap<G>.png for each gap G.\n"
      "Exit codes: 0 done, 1 study refused or output not written (nothing is left), 2 usage error,\n"
      "130 interrupted (nothing is left).\n"
      "Example: proxsim study examples/hole_array/study.toml --format png -j 8");
  study->callback([request] {
    const int code = run_study(*request);
    if (code != 0) throw CLI::RuntimeError(code);
  });
}

namespace {

std::string length_list(const std::vector<double>& values) {
  std::string text;
  for (std::size_t k = 0; k < values.size(); ++k) text += (k ? ", " : "") + proxsim::shortest(values[k]);
  return text;
}

std::string transmission_text(proxsim::complex t) {
  if (t.imag() == 0) return proxsim::shortest(t.real());
  return "[" + proxsim::shortest(t.real()) + ", " + proxsim::shortest(t.imag()) + "]";
}

std::string source_text(const proxsim::Source& source) {
  using proxsim::SourceShape;
  const std::string tolerance = ", tolerance " + proxsim::shortest(source.tolerance);
  switch (source.shape) {
    case SourceShape::sheet: return "sheet (the sheet's 81 points), half_angle " + proxsim::shortest(source.half_angle);
    case SourceShape::disc: return "disc, half_angle " + proxsim::shortest(source.half_angle) + tolerance;
    case SourceShape::annulus:
      return "annulus, inner " + proxsim::shortest(source.inner) + ", outer " + proxsim::shortest(source.outer) + tolerance;
    case SourceShape::quadrupole:
      return std::string("quadrupole") + (source.diagonal ? " on the diagonals" : "") + ", radius " +
             proxsim::shortest(source.radius) + ", centre " + proxsim::shortest(source.centre) + tolerance;
    case SourceShape::gaussian: return "gaussian, sigma " + proxsim::shortest(source.sigma) + tolerance;
    case SourceShape::points: return "points, " + plural(source.points.size(), "direction") + " from its file";
  }
  return "";
}

// A number the study derived rather than read (a threshold of dose_to_clear over the
// nominal dose, 70 / 210): its shortest round-trip text runs to 17 digits, so six
// significant ones are shown. What the user typed is short and shown as typed.
std::string listed_number(double value) {
  const std::string shortest = proxsim::shortest(value);
  if (shortest.find_first_of("0123456789") == std::string::npos) return shortest;
  std::size_t digits = 0;
  for (char c : shortest.substr(0, shortest.find_first_of("eE"))) digits += std::isdigit(static_cast<unsigned char>(c)) != 0;
  if (digits <= 12) return shortest;
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

std::string point_text(double x, double y) { return "(" + proxsim::shortest(x) + ", " + proxsim::shortest(y) + ")"; }

std::string cut_text(const proxsim::Cut& cut) {
  return cut.horizontal ? "y = " + proxsim::shortest(cut.at) + ", x " + proxsim::shortest(cut.from) + " to " + proxsim::shortest(cut.to)
                        : "x = " + proxsim::shortest(cut.at) + ", y " + proxsim::shortest(cut.from) + " to " + proxsim::shortest(cut.to);
}

std::string megabytes_text(std::size_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return text;
}

const char* region_text(proxsim::Feature region) {
  return region == proxsim::Feature::resist ? "the resist" : "the clear region";
}

std::string shape_text(const proxsim::Shape& shape) {
  if (const auto* r = std::get_if<proxsim::Rectangle>(&shape))
    return "a rectangle, x " + proxsim::shortest(r->x1) + " to " + proxsim::shortest(r->x2) + ", y " + proxsim::shortest(r->y1) +
           " to " + proxsim::shortest(r->y2);
  if (const auto* c = std::get_if<proxsim::Circle>(&shape))
    return "a circle at " + point_text(c->centre.x, c->centre.y) + ", radius " + proxsim::shortest(c->radius);
  return "a polygon of " + std::to_string(std::get<proxsim::Polygon>(shape).points.size()) + " vertices";
}

// A measure in its own keys: a cut's region, a hole's centre, a line end's end on its cut,
// the outline a shape's edges are placed against.
std::string measure_text(const proxsim::StudyDefinition& d, const proxsim::Measurement& m) {
  using proxsim::Feature;
  std::string text = m.name + ": ";
  switch (m.feature) {
    case Feature::clear:
    case Feature::resist:
      text += std::string(region_text(m.feature)) + " across the cut " + cut_text(m.cut);
      if (m.nearest) text += ", the pair of edges nearest " + proxsim::shortest(*m.nearest);
      break;
    case Feature::hole:
      text += std::string("a hole (") + region_text(m.region) + ") at " + (m.at ? point_text(m.at->x, m.at->y) : "?") +
              ", its CD the " +
              (m.size == proxsim::HoleSize::x ? "size along x" : m.size == proxsim::HoleSize::y ? "size along y"
                                                                                                : "equivalent diameter");
      break;
    case Feature::line_end:
      text += std::string("a line end (") + region_text(m.region) + ") drawn at " + (m.end ? proxsim::shortest(*m.end) : "?") +
              " on the cut " + cut_text(m.cut);
      break;
    case Feature::edges:
      text += "the edges of shape " + (m.shape ? std::to_string(*m.shape + 1) : std::string("?"));
      if (m.shape && *m.shape < d.mask.shapes.size()) text += " (" + shape_text(d.mask.shapes[*m.shape]) + ")";
      if (m.spacing) text += ", every " + proxsim::shortest(*m.spacing);
      if (m.reach) text += ", reach " + proxsim::shortest(*m.reach);
      break;
  }
  if (m.target) text += ", target " + proxsim::shortest(*m.target);
  if (m.tolerance) text += ", tolerance " + proxsim::shortest(*m.tolerance);
  return text;
}

std::string mask_text(const proxsim::Mask& mask) {
  std::size_t rectangles = 0, polygons = 0, circles = 0;
  for (const proxsim::Shape& shape : mask.shapes) {
    rectangles += std::holds_alternative<proxsim::Rectangle>(shape);
    polygons += std::holds_alternative<proxsim::Polygon>(shape);
    circles += std::holds_alternative<proxsim::Circle>(shape);
  }
  std::string text = plural(rectangles, "rectangle") + ", " + plural(polygons, "polygon");
  if (circles) text += ", " + plural(circles, "circle");
  return text + ", background " + transmission_text(mask.background) + ", stacking " +
         (mask.stacking == proxsim::Stacking::paint ? "paint" : "add");
}

std::string lattice_text(const proxsim::Lattice& lattice) {
  if (lattice.a.y == 0 && lattice.b.x == 0)
    return "period x " + proxsim::shortest(lattice.a.x) + ", y " + proxsim::shortest(lattice.b.y) + ": the shapes are one cell";
  return "a " + point_text(lattice.a.x, lattice.a.y) + ", b " + point_text(lattice.b.x, lattice.b.y) +
         ": the shapes are one cell";
}

std::string index_text(const proxsim::RefractiveIndex& index, const std::string& unit) {
  if (!index.preset.empty()) return index.preset;
  if (index.table.size() == 1) return "index " + transmission_text(index.table.front().index);
  return "index at " + plural(index.table.size(), "wavelength") + " from " +
         proxsim::shortest(index.table.front().wavelength) + " to " + proxsim::shortest(index.table.back().wavelength) + " " + unit;
}

const char* polarisation_text(proxsim::Polarisation p) {
  switch (p) {
    case proxsim::Polarisation::unpolarised: return "unpolarised";
    case proxsim::Polarisation::te: return "TE";
    case proxsim::Polarisation::tm: return "TM";
    case proxsim::Polarisation::x: return "polarised along x";
    case proxsim::Polarisation::y: return "polarised along y";
  }
  return "";
}

std::string stack_text(const proxsim::FilmStack& stack, const std::string& unit) {
  std::string text;
  for (std::size_t k = 0; k < stack.layers.size(); ++k) {
    const proxsim::StackLayer& layer = stack.layers[k];
    text += (k ? ", " : "") + (layer.name.empty() ? "layer " + std::to_string(k + 1) : layer.name) + " " +
            proxsim::shortest(layer.thickness) + " " + unit + " (" + index_text(layer.index, unit) + ")" +
            (k == stack.resist ? " the resist" : "");
  }
  return text + ", on " + index_text(stack.substrate, unit) + "; " + polarisation_text(stack.polarisation);
}

struct listing_lines {
  std::string out;
  void add(const char* key, const std::string& value) {
    char head[24];
    std::snprintf(head, sizeof head, "  %-10s ", key);
    out += head + value + "\n";
  }
};

// The mask and the light, as read.

// The gaps as the study gives them: a list, a travel over an interval (one map, labelled
// with the interval's centre), or a map varying over the field (the plan's levels).
template <typename Lines>
void add_gap_lines(Lines& lines, const proxsim::StudyDefinition& d, const std::string& unit) {
  char centre[32];
  if (d.gap_travel) {
    const proxsim::GapTravel& t = *d.gap_travel;
    std::snprintf(centre, sizeof centre, "%.6g", t.centre());
    lines.add("gap travel", proxsim::shortest(t.from) + " to " + proxsim::shortest(t.to) + " " + unit +
                                (t.weight == proxsim::GapTravel::Weight::gaussian ? ", gaussian, sigma " + proxsim::shortest(t.sigma)
                                                                                 : ", uniform") +
                                ": one map of the average, labelled with the centre " + centre + " " + unit);
    return;
  }
  if (d.gap_map) {
    const proxsim::GapMap& m = *d.gap_map;
    const std::string shape = m.is_table() ? std::to_string(m.x.size()) + " x " + std::to_string(m.y.size()) +
                                                 " nodes, interpolated bilinearly"
                                           : "a plane, centre " + proxsim::shortest(m.centre) + " " + unit + ", slope [" +
                                                 proxsim::shortest(m.slope_x) + ", " + proxsim::shortest(m.slope_y) + "]";
    // The levels are the plan's, rounded as it rounds them: six figures say where they lie.
    auto six = [](double v) {
      char text[32];
      std::snprintf(text, sizeof text, "%.6g", v);
      return std::string(text);
    };
    const std::string levels =
        d.gaps.empty() ? "" : ", " + std::to_string(d.gaps.size()) + " levels from " +
                                  six(*std::min_element(d.gaps.begin(), d.gaps.end())) + " to " +
                                  six(*std::max_element(d.gaps.begin(), d.gaps.end())) + " " + unit;
    lines.add("gap map", shape + ": one map, each point at its own gap" + levels);
    return;
  }
  lines.add(d.gaps.size() == 1 ? "gap" : "gaps", length_list(d.gaps) + " " + unit);
}

void list_mask_and_light(const proxsim::StudyPlan& plan, const std::string& unit, listing_lines& lines) {
  const proxsim::StudyDefinition& d = plan.definition();
  lines.add("mask", mask_text(d.mask));
  if (d.mask.lattice) lines.add("lattice", lattice_text(*d.mask.lattice));
  if (d.mask.layout) {
    const proxsim::LayoutSource& layout = *d.mask.layout;
    std::string layers;
    for (const proxsim::LayoutLayer& l : layout.layers)
      layers += (layers.empty() ? "" : ", ") + std::to_string(l.layer) + "/" + std::to_string(l.datatype) +
                " (transmission " + transmission_text(l.transmission) + ")";
    lines.add("layout", layout.path + (layout.cell.empty() ? "" : ", cell " + layout.cell) + ", layers " + layers +
                            (layout.staircase ? ", staircase " + proxsim::shortest(*layout.staircase) : ""));
  }
  std::string spectrum;
  for (const proxsim::SpectralLine& l : d.spectrum.lines)
    spectrum += (spectrum.empty() ? "" : ", ") + proxsim::shortest(l.wavelength) + " " + unit + " (weight " +
                proxsim::shortest(l.weight) + ")";
  lines.add("spectrum", (d.spectrum.name.empty() ? "" : d.spectrum.name + ": ") + spectrum);
  lines.add("source", source_text(d.source) + ": " + plural(plan.source_points().size(), "direction"));
  lines.add("model", d.model == proxsim::Model::exact ? "exact (the exact scalar model)" : "fresnel (the paraxial model)");
  add_gap_lines(lines, d, unit);
  if (d.irradiance && d.exposure_time)
    lines.add("exposure", "irradiance " + proxsim::shortest(*d.irradiance) + " mW/cm² for " + proxsim::shortest(*d.exposure_time) +
                              " s: " + listed_number(*d.irradiance * *d.exposure_time) + " mJ/cm²");
}

// Below the gap: the film stack, where in it the maps are taken, its sections and swing curve.
void list_stack(const proxsim::StudyDefinition& d, const std::string& unit, listing_lines& lines) {
  if (!d.stack) return;
  lines.add("stack", stack_text(*d.stack, unit));
  if (d.depth_average)
    lines.add("depth", "the map averaged through the resist's thickness");
  else if (d.depths.empty())
    lines.add("depth", "0, the resist's top");
  else
    lines.add(d.depths.size() == 1 ? "depth" : "depths", length_list(d.depths) + " " + unit + " into the resist");
  for (const proxsim::Section& section : d.sections)
    lines.add("section", section.name + ": along the cut " + cut_text(section.cut) + ", " +
                             plural(static_cast<std::size_t>(section.points), "point") + " along and " +
                             std::to_string(section.depth_points) + " through the resist");
  if (d.swing)
    lines.add("swing", "resist thickness " + proxsim::shortest(d.swing->from) + " to " + proxsim::shortest(d.swing->to) + " " +
                           unit + ", " + plural(static_cast<std::size_t>(d.swing->points), "point"));
}

// What prints: the resist and its measures.
void list_resist(const proxsim::StudyDefinition& d, listing_lines& lines) {
  if (d.resist) {
    const proxsim::Resist& r = *d.resist;
    std::string text = std::string(r.tone == proxsim::Tone::positive ? "positive" : "negative") + ", threshold " +
                       listed_number(r.threshold);
    if (r.nominal_dose)
      text += " (dose to clear " + listed_number(r.threshold * *r.nominal_dose) + " mJ/cm² at the nominal dose " +
              listed_number(*r.nominal_dose) + " mJ/cm²)";
    std::string doses;
    for (double dose : r.doses) doses += (doses.empty() ? "" : ", ") + listed_number(dose);
    lines.add("resist", text + ", doses " + doses);
  }
  for (const proxsim::Measurement& m : d.measurements) lines.add("measure", measure_text(d, m));
}

// What the study takes, as the run will read and plan it, one key a line; the memory is
// what a run on `threads` threads needs.
std::string study_listing(const proxsim::StudyPlan& plan, int threads) {
  const proxsim::StudyDefinition& d = plan.definition();
  const std::string unit = d.unit == "um" ? "µm" : d.unit;
  listing_lines lines;
  lines.out = d.origin + ": the study takes\n";
  lines.add("unit", d.unit);
  list_mask_and_light(plan, unit, lines);
  list_stack(d, unit, lines);
  lines.add("grid", "x " + proxsim::shortest(d.grid.x.from) + " to " + proxsim::shortest(d.grid.x.to) + ", " +
                        plural(static_cast<std::size_t>(d.grid.x.points), "point") + "; y " +
                        proxsim::shortest(d.grid.y.from) + " to " + proxsim::shortest(d.grid.y.to) + ", " +
                        plural(static_cast<std::size_t>(d.grid.y.points), "point"));
  list_resist(d, lines);
  lines.add("plan", plan.summary());
  lines.add("memory", megabytes_text(plan.working_memory(threads)) + " of working memory at most, for a run on " +
                          plural(static_cast<std::size_t>(threads), "thread"));
  return lines.out;
}

int hardware_threads() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

}  // namespace

int check_study_file(const std::string& file, bool quiet, std::size_t memory_limit, int threads) {
  try {
    const proxsim::StudyDefinition definition = proxsim::read_study_file(file);
    proxsim::PlanOptions options;
    options.memory_limit = memory_limit;
    const proxsim::StudyPlan plan = proxsim::StudyPlan::prepare(definition, options);
    if (!quiet) std::fputs(study_listing(plan, threads > 0 ? threads : hardware_threads()).c_str(), stdout);
    const std::vector<std::string> warnings = plan.warnings();
    for (const std::string& warning : warnings) std::printf("%s: warning: %s\n", file.c_str(), warning.c_str());
    if (warnings.empty()) {
      std::printf("%s: runs cleanly\n", file.c_str());
      return 0;
    }
    std::printf("%s: runs, with %s\n", file.c_str(), plural(warnings.size(), "warning").c_str());
    return 3;
  } catch (const proxsim::StudyError& error) {
    std::printf("%s: refused: %s\n", file.c_str(), error.what());
    std::printf("%s: the run would refuse this study and leave no file\n", file.c_str());
    return exit_refused;
  } catch (const std::bad_alloc&) {
    std::printf("%s: refused: not enough memory to plan the study\n", file.c_str());
    return exit_refused;
  }
}
