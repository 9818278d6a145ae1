#include "plot_cli.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>

#include "map_picture.h"
#include "plot_numbers.h"
#ifdef PROXSIM_PLOT_STUDIES
#include "study_archive.h"
#include "study_picture.h"
#endif

namespace proxsim_plot {
namespace {

// What one drawing needs, from `plot` or after `run`.
struct drawing_job {
  std::string map_path;
  std::string png_path;  // empty: no picture (a profile's CSV alone)
  std::string sheet_path;  // empty: no sheet known
  bool outline = false;
  std::string profile;
  std::string profile_csv;
  bool has_depth = false;  // --depth given: the plane of a study's archive to draw
  double depth = 0;
};

void complain(const std::string& file, const std::string& reason) {
  std::fprintf(stderr, "proxsim: %s: %s\n", file.c_str(), reason.c_str());
}

std::string png_beside(const std::string& map_path) {
  return std::filesystem::path(map_path).replace_extension(".png").string();
}

bool ends_with(const std::string& name, const char* end) {
  const std::size_t n = std::strlen(end);
  if (name.size() < n) return false;
  for (std::size_t k = 0; k < n; ++k)
    if ((name[name.size() - n + k] | 0x20) != end[k]) return false;
  return true;
}

#ifdef PROXSIM_PLOT_STUDIES
std::string depth_list(const std::vector<double>& depths) {
  std::string text;
  for (const double d : depths) text += (text.empty() ? "" : ", ") + (std::isnan(d) ? std::string("the average") : shortest(d));
  return text;
}

// The plane of the archive's depths that --depth names (the first without it); false, with
// reason, when no plane lies at that depth.
bool chosen_plane(const drawing_job& job, const study_archive& archive, std::size_t& plane, std::string& reason) {
  plane = 0;
  const std::vector<double>& depths = archive.result.depths;
  if (!job.has_depth) return true;
  if (depths.empty()) {
    reason = "--depth: the archive has no depth planes (its maps are in air); leave --depth out";
    return false;
  }
  // The depths as the study file gave them, read back exactly; a rounding's slack beside.
  for (std::size_t k = 0; k < depths.size(); ++k)
    if (std::fabs(depths[k] - job.depth) <= 1e-9 * std::max(1.0, std::fabs(job.depth))) {
      plane = k;
      return true;
    }
  const std::string unit = archive.unit == "um" ? "\xC2\xB5m" : archive.unit;
  reason = "--depth " + shortest(job.depth) + ": the archive holds the depths " + depth_list(depths) +
           (unit.empty() ? "" : " " + unit) + "; give one of them";
  return false;
}

// A study's archive: its pictures as `proxsim study` draws them, one per gap (PNG_gap<G>.png
// for several), on one colour scale, titled from the archive's record; below a film stack
// the plane at --depth (the first by default), its depth named in the title.
int draw_archive(const drawing_job& job) {
  study_archive archive;
  std::string reason;
  if (!read_study_archive(job.map_path, archive, reason)) {
    complain(job.map_path, reason);
    return 1;
  }
  if (!job.sheet_path.empty() || !job.profile.empty()) {
    complain(job.map_path, "--outline, --sheet and --profile draw sheet maps; a study's archive is drawn as it is");
    return 1;
  }
  const std::string bad = non_finite_value(archive.result);
  if (!bad.empty()) {
    complain(job.map_path, "intensity.npy holds " + bad +
                               ": a map's intensities must be finite numbers; it is not drawn (write the archive again "
                               "from a run)");
    return 1;
  }
  study_picture_request request;
  if (!chosen_plane(job, archive, request.plane.emplace(), reason)) {
    complain(job.map_path, reason);
    return 1;
  }
  request.name = std::filesystem::path(job.map_path).stem().string();
  request.unit = archive.unit;
  request.model = archive.model;
  const std::string unit = archive.unit == "um" ? "\xC2\xB5m" : archive.unit;
  std::string light;
  for (const double w : archive.wavelengths) light += (light.empty() ? "\xCE\xBB = " : ", ") + shortest(w);
  if (!light.empty() && !unit.empty()) light += " " + unit;
  request.subtitle = light;
  if (!archive.source.empty()) request.subtitle += (request.subtitle.empty() ? "" : "     ") + archive.source;
  std::string prefix = job.png_path;
  if (ends_with(prefix, ".png")) prefix.resize(prefix.size() - 4);
  std::vector<std::string> written;
  if (!write_study_pictures(archive.result, request, prefix, written, reason)) {
    complain(job.map_path, reason);
    return 1;
  }
  return 0;
}
#endif

int draw(const drawing_job& job) {
#ifdef PROXSIM_PLOT_STUDIES
  if (ends_with(job.map_path, ".npz")) return draw_archive(job);
#endif
  if (job.has_depth) {
    complain(job.map_path, "--depth picks a depth plane of a study's archive (.npz); a map file has one plane");
    return 1;
  }
  intensity_map map;
  map_error error;
  if (!read_intensity_map(job.map_path, map, error)) {
    complain(job.map_path,
             error.line > 0 ? "line " + std::to_string(error.line) + ": " + error.reason : error.reason);
    return 1;
  }
  sheet_facts sheet;
  std::string reason;
  if (!job.sheet_path.empty() && !read_sheet_facts(job.sheet_path, sheet, reason)) {
    complain(job.sheet_path, reason);
    return 1;
  }
  profile_line line;
  if (!job.profile.empty()) {
    char axis = 'y';
    double value = 0.0;
    if (!parse_profile_text(job.profile, axis, value)) {
      complain(job.map_path, "--profile " + job.profile + ": expected x=VALUE or y=VALUE");
      return 1;
    }
    if (!pick_profile(map, axis, value, line, reason)) {
      complain(job.map_path, "--profile: " + reason);
      return 1;
    }
  }
  if (!job.png_path.empty()) {
    picture_request request;
    request.map_name = std::filesystem::path(job.map_path).filename().string();
    request.sheet = job.sheet_path.empty() ? nullptr : &sheet;
    request.outline = job.outline;
    request.profile = job.profile.empty() ? nullptr : &line;
    if (!write_picture_png(map, request, job.png_path, reason)) {
      complain(job.png_path, reason);
      return 1;
    }
  }
  if (!job.profile_csv.empty() && !write_text_file(job.profile_csv, profile_csv_text(line), reason)) {
    complain(job.profile_csv, reason);
    return 1;
  }
  return 0;
}

// Nothing but CLI11's own errors may leave the front end's functions.
int draw_guarded(const drawing_job& job) {
  try {
    return draw(job);
  } catch (const std::exception& failure) {
    complain(job.map_path, std::string("cannot draw: ") + failure.what());
  } catch (...) {
    complain(job.map_path, "cannot draw");
  }
  return 1;
}

const CLI::Validator profile_check(
    [](std::string& text) {
      char axis = 'y';
      double value = 0.0;
      return parse_profile_text(text, axis, value) ? std::string()
                                                   : "expected x=VALUE or y=VALUE, e.g. y=0 or x=-2.5";
    },
    "");

bool ends_with_png(const std::string& name) {
  if (name.size() < 4) return false;
  std::string end = name.substr(name.size() - 4);
  for (char& c : end) c = static_cast<char>(c | 0x20);
  return end == ".png";
}

}  // namespace

void add_plot_command(CLI::App& app) {
  CLI::App* plot = app.add_subcommand("plot", "Draw an intensity map as a PNG heat map");
  auto job = std::make_shared<drawing_job>();
  auto sheet_for_title = std::make_shared<std::string>();
  plot->add_option("MAP", job->map_path,
                   "The intensity map to draw (e.g. OUT_M.xls, a study's .tsv), or a study's archive (.npz), "
                   "drawn one picture per gap")
      ->required()
      ->type_name("MAP");
  plot->add_option("-o,--output", job->png_path, "The PNG to write (default: beside the map, MAP with .png)")
      ->type_name("PNG");
  CLI::Option* outline = plot->add_option(
      "--outline", job->sheet_path, "Draw the apertures of this input sheet over the map (and title it)")
                              ->type_name("SHEET");
  plot->add_option("--sheet", *sheet_for_title,
                   "Title the picture with this input sheet's optics and length unit, without outlines")
      ->excludes(outline)
      ->type_name("SHEET");
  CLI::Option* profile = plot->add_option("--profile", job->profile,
                                          "Add the intensity along the grid row nearest y=V or the column nearest x=V")
                             ->check(profile_check)
                             ->type_name("x=V|y=V");
  plot->add_option("--profile-csv", job->profile_csv, "Write the profile's numbers to this CSV file")
      ->needs(profile)
      ->type_name("FILE");
  CLI::Option* depth = plot->add_option("--depth", job->depth,
                                        "Of a study's archive below a film stack: the depth plane to draw, one of its "
                                        "depths (default: the first); the title names it")
                           ->type_name("D");
  plot->footer(
      "Examples:\n"
      "  proxsim plot OUT_M.xls\n"
      "  proxsim plot examples/line_space/OUT_M.xls --outline examples/line_space/IN_FM.txt -o lines.png\n"
      "  proxsim plot OUT_M.xls --sheet IN_FM.txt --profile y=0 --profile-csv row.csv\n"
      "  proxsim plot examples/clear_field/study.npz -o cf.png   (cf_gap10.png, cf_gap20.png)\n"
      "  proxsim plot examples/stack_line_space/study.npz --depth 0.75 -o middle.png");
  plot->callback([job, sheet_for_title, outline, depth] {
    drawing_job request = *job;
    request.outline = outline->count() > 0;
    request.has_depth = depth->count() > 0;
    if (!request.outline) request.sheet_path = *sheet_for_title;
    if (request.png_path.empty()) request.png_path = png_beside(request.map_path);
    if (draw_guarded(request) != 0) throw CLI::RuntimeError(1);
  });
}

void add_run_plot_options(CLI::App& run_command, run_plot_request& request) {
  run_command
      .add_option(
          "--plot",
          [&request](const CLI::results_t& values) {
            request.enabled = true;
            if (!values.empty() && !values[0].empty()) {
              if (!ends_with_png(values[0])) {
                throw CLI::ValidationError("--plot", "\"" + values[0] +
                                                         "\" is not a .png file name; give the "
                                                         "sheet or folder before --plot");
              }
              request.png_path = values[0];
            }
            return true;
          },
          "Draw the map as a PNG heat map (default: beside the map, with .png)")
      ->expected(0, 1)
      ->type_name("[PNG]");
  run_command.add_flag("--outline", request.outline, "With --plot: draw the sheet's apertures over the map");
  CLI::Option* profile =
      run_command
          .add_option("--profile", request.profile,
                      "With --plot: add the intensity along the grid row nearest y=V or the column nearest x=V")
          ->check(profile_check)
                             ->type_name("x=V|y=V");
  run_command.add_option("--profile-csv", request.profile_csv, "Write the profile's numbers to this CSV file")
      ->needs(profile)
      ->type_name("FILE");
}

int draw_after_run(const run_plot_request& request, const std::string& map_path,
                   const std::string& sheet_path) {
  // --outline and --profile only make sense on a picture, so they ask for one; a
  // profile's CSV alone needs none.
  const bool picture = request.enabled || request.outline ||
                       (!request.profile.empty() && request.profile_csv.empty());
  if (!picture && request.profile_csv.empty()) return 0;
  drawing_job job;
  job.map_path = map_path;
  if (picture) job.png_path = request.png_path.empty() ? png_beside(map_path) : request.png_path;
  job.sheet_path = sheet_path;
  job.outline = request.outline;
  job.profile = request.profile;
  job.profile_csv = request.profile_csv;
  return draw_guarded(job);
}

}  // namespace proxsim_plot
