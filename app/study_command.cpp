#include "study_command.h"

#include <unistd.h>

#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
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

// The bar of `run`, on standard error, on a terminal, once the run looks like taking over a
// second. The engine counts its work in passes of one source point, line and gap.
struct study_progress {
  bool enabled = false;
  bool shown = false;
  clock_type::time_point start = clock_type::now();
  const char* unit = "source points";
};

bool show_progress(study_progress& bar, std::size_t done, std::size_t total) {
  if (stop_requested()) return false;
  if (!bar.enabled || done == 0 || total == 0) return true;
  const double elapsed = seconds_since(bar.start);
  if (!bar.shown && elapsed * static_cast<double>(total) / static_cast<double>(done) < 1.0) return true;
  bar.shown = true;
  constexpr std::size_t width = 40;
  const std::size_t filled = done * width / total;
  const double left = elapsed * static_cast<double>(total - done) / static_cast<double>(done);
  std::fprintf(stderr, "\r[%s%s] %zu/%zu %s, %.0f s left ", std::string(filled, '#').c_str(),
               std::string(width - filled, '.').c_str(), done, total, bar.unit, left);
  std::fflush(stderr);
  return true;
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

std::string shortest_text(double value) {
  char text[64];
  return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

// "PREFIX.tsv" for one gap, "PREFIX_gap{20,30,40}.tsv" for several.
std::string per_gap_names(const std::string& prefix, const std::vector<double>& gaps, const char* extension) {
  if (gaps.size() <= 1) return prefix + extension;
  std::string text = prefix + "_gap{";
  for (std::size_t g = 0; g < gaps.size(); ++g) text += (g > 0 ? "," : "") + shortest_text(gaps[g]);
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
  if (definition.gaps.size() > 1) path += "_gap" + shortest_text(definition.gaps[gap_index]);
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
std::vector<proxsim::CdColumn> cd_columns(const proxsim::StudyPlan& plan, const proxsim::ResistResults& results) {
#ifdef PROXSIM_HAVE_PLOT
  return proxsim_plot::study_cd_columns(plan, results.cd);
#else
  const proxsim::StudyDefinition& definition = plan.definition();
  std::vector<proxsim::CdColumn> columns;
  if (definition.resist && definition.resist->nominal_dose) {
    proxsim::CdColumn dose{"dose_mJ_cm2", {}};
    for (const proxsim::CdRow& row : results.cd.rows) dose.values.push_back(row.dose * *definition.resist->nominal_dose);
    columns.push_back(std::move(dose));
  }
  if (definition.stack) {
    const auto intensity = [&plan](std::size_t gap_index, double depth, const double* x, const double* y,
                                   std::size_t count, double* values) {
      plan.intensity_at_depth(gap_index, depth, x, y, count, values);
    };
    const proxsim::stack::DepthCds depth = proxsim::stack::measure_at_depths(definition, intensity);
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

// The outputs that follow from the maps (what a resist prints, the CD measurements) are
// written here, after the maps, each path added to written so that a failure further on
// removes it with the maps. A study without a resist table has none; one with a resist
// table has its printed contours, and with measurements their tables.
void write_extra_outputs(const study_request& request, const proxsim::StudyPlan& plan, const proxsim::StudyResult& result,
                         const std::string& prefix, std::vector<std::string>& written) {
  const proxsim::StudyDefinition& definition = plan.definition();
  write_stack_outputs(request, definition, result, prefix, written);
  if (!definition.resist) return;
  const proxsim::ResistResults results = proxsim::measure_study(plan, result, request.threads);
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
  for (const std::string& path : proxsim::write_resist_outputs(definition, results, prefix, cd_columns(plan, results)))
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
              plural(result.gaps.size(), "gap").c_str(), shapes.c_str(),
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
    const proxsim::StudyPlan plan = proxsim::StudyPlan::prepare(std::move(definition), plan_options);
    // Then what planning found (a layout's layer without shapes, a source short of its
    // tolerance), after the definition's own, which were told.
    report_warnings(request, plan.warnings(), definition_warnings);

    study_progress bar;
    bar.enabled = !request.quiet && isatty(STDERR_FILENO) != 0;
    if (plan.definition().spectrum.lines.size() * plan.definition().gaps.size() > 1) bar.unit = "source points x lines x gaps";
    proxsim::RunOptions options;
    options.threads = request.threads;
    options.progress = [&bar](std::size_t done, std::size_t total) { return show_progress(bar, done, total); };
    proxsim::StudyResult result;
    try {
      result = plan.run(options);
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
    write_extra_outputs(request, plan, result, prefix, written);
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
  study->add_option("--memory-limit", request->memory_limit,
                    "Working memory the study may use, e.g. 4G or 512M; a study that needs more is refused "
                    "before it starts (default: half the machine's memory)")
      ->transform(CLI::AsSizeValue(false))
      ->type_name("SIZE");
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
  for (std::size_t k = 0; k < values.size(); ++k) text += (k ? ", " : "") + shortest_text(values[k]);
  return text;
}

std::string transmission_text(proxsim::complex t) {
  if (t.imag() == 0) return shortest_text(t.real());
  return "[" + shortest_text(t.real()) + ", " + shortest_text(t.imag()) + "]";
}

std::string source_text(const proxsim::Source& source) {
  using proxsim::SourceShape;
  const std::string tolerance = ", tolerance " + shortest_text(source.tolerance);
  switch (source.shape) {
    case SourceShape::sheet: return "sheet (the sheet's 81 points), half_angle " + shortest_text(source.half_angle);
    case SourceShape::disc: return "disc, half_angle " + shortest_text(source.half_angle) + tolerance;
    case SourceShape::annulus:
      return "annulus, inner " + shortest_text(source.inner) + ", outer " + shortest_text(source.outer) + tolerance;
    case SourceShape::quadrupole:
      return std::string("quadrupole") + (source.diagonal ? " on the diagonals" : "") + ", radius " +
             shortest_text(source.radius) + ", centre " + shortest_text(source.centre) + tolerance;
    case SourceShape::gaussian: return "gaussian, sigma " + shortest_text(source.sigma) + tolerance;
    case SourceShape::points: return "points, " + plural(source.points.size(), "direction") + " from its file";
  }
  return "";
}

std::string cut_text(const proxsim::Cut& cut) {
  return cut.horizontal ? "y = " + shortest_text(cut.at) + ", x " + shortest_text(cut.from) + " to " + shortest_text(cut.to)
                        : "x = " + shortest_text(cut.at) + ", y " + shortest_text(cut.from) + " to " + shortest_text(cut.to);
}

std::string megabytes_text(std::size_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return text;
}

// What the study takes, as the run will read and plan it, one key a line.
std::string study_listing(const proxsim::StudyPlan& plan) {
  const proxsim::StudyDefinition& d = plan.definition();
  const std::string unit = d.unit == "um" ? "µm" : d.unit;
  auto line = [](const char* key, const std::string& value) {
    char head[24];
    std::snprintf(head, sizeof head, "  %-10s ", key);
    return head + value + "\n";
  };
  std::string out = d.origin + ": the study takes\n";
  out += line("unit", d.unit);
  std::size_t rectangles = 0;
  for (const proxsim::Shape& shape : d.mask.shapes) rectangles += std::holds_alternative<proxsim::Rectangle>(shape);
  out += line("mask", plural(rectangles, "rectangle") + ", " + plural(d.mask.shapes.size() - rectangles, "polygon") +
                          ", background " + transmission_text(d.mask.background) + ", stacking " +
                          (d.mask.stacking == proxsim::Stacking::paint ? "paint" : "add"));
  if (d.mask.layout) {
    const proxsim::LayoutSource& layout = *d.mask.layout;
    std::string layers;
    for (const proxsim::LayoutLayer& l : layout.layers)
      layers += (layers.empty() ? "" : ", ") + std::to_string(l.layer) + "/" + std::to_string(l.datatype) +
                " (transmission " + transmission_text(l.transmission) + ")";
    out += line("layout", layout.path + (layout.cell.empty() ? "" : ", cell " + layout.cell) + ", layers " + layers +
                              (layout.staircase ? ", staircase " + shortest_text(*layout.staircase) : ""));
  }
  std::string lines;
  for (const proxsim::SpectralLine& l : d.spectrum.lines)
    lines += (lines.empty() ? "" : ", ") + shortest_text(l.wavelength) + " " + unit + " (weight " + shortest_text(l.weight) + ")";
  out += line("spectrum", (d.spectrum.name.empty() ? "" : d.spectrum.name + ": ") + lines);
  out += line("source", source_text(d.source) + ": " + plural(plan.source_points().size(), "direction"));
  out += line(d.gaps.size() == 1 ? "gap" : "gaps", length_list(d.gaps) + " " + unit);
  out += line("grid", "x " + shortest_text(d.grid.x.from) + " to " + shortest_text(d.grid.x.to) + ", " +
                          plural(static_cast<std::size_t>(d.grid.x.points), "point") + "; y " +
                          shortest_text(d.grid.y.from) + " to " + shortest_text(d.grid.y.to) + ", " +
                          plural(static_cast<std::size_t>(d.grid.y.points), "point"));
  if (d.resist)
    out += line("resist", std::string(d.resist->tone == proxsim::Tone::positive ? "positive" : "negative") +
                              ", threshold " + shortest_text(d.resist->threshold) + ", doses " +
                              length_list(d.resist->doses));
  for (const proxsim::Measurement& m : d.measurements)
    out += line("measure", m.name + ": " + cut_text(m.cut) +
                               (m.feature == proxsim::Feature::clear ? ", the clear region" : ", the resist") +
                               (m.target ? ", target " + shortest_text(*m.target) : ""));
  out += line("plan", plan.summary());
  out += line("memory", megabytes_text(plan.working_memory(static_cast<int>(std::thread::hardware_concurrency()))) +
                            " of working memory on every core");
  return out;
}

}  // namespace

int check_study_file(const std::string& file, bool quiet, std::size_t memory_limit) {
  try {
    const proxsim::StudyDefinition definition = proxsim::read_study_file(file);
    proxsim::PlanOptions options;
    options.memory_limit = memory_limit;
    const proxsim::StudyPlan plan = proxsim::StudyPlan::prepare(definition, options);
    if (!quiet) std::fputs(study_listing(plan).c_str(), stdout);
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
