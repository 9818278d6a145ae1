// The proxsim program: runs a simulation from an input sheet to an intensity map, and
// checks sheets before they are run.
//
// Exit codes: 0 done; 1 refused input or a map that could not be written (the message
// names the file and the reason); 2 a usage error; 3 `check` found warnings.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/text.h"
#include "proxsim.h"
#include "run_command.h"
#include "sheet_check.h"
#include "sheet_paths.h"

#ifdef PROXSIM_HAVE_PLOT
#include "plot_cli.h"
#endif
#ifdef PROXSIM_HAVE_STUDY
#include "layout_command.h"
#include "study_command.h"
#endif

namespace {

enum : int { exit_usage = 2 };

const char* const examples_text = R"(Examples:
  proxsim run examples/line_space        IN_FM.txt there in, OUT_M.xls there out
  proxsim run mask.txt -o maps/mask.xls  a sheet of another name, the map elsewhere
  proxsim run -j 4 -q                    IN_FM.txt of this folder, 4 threads, silent
  proxsim check examples/line_space      every value the run takes, and every trap
  proxsim study examples/hole_array/study.toml --format png
                                         a study file: its maps and pictures
  proxsim layout examples/layout/mask.gds
                                         the cells, layers and extents of a layout

Exit codes: 0 done, 1 input refused or output not written, 2 usage error,
3 (check, layout) the input runs but has warnings, 130 stopped by a signal.)";

// A first argument that is neither an option nor a subcommand. CLI11 would take it for a
// stray positional and say only that a subcommand is required; the user typed one, so the
// message names it, the nearest subcommand and all of them.
bool refuse_unknown_subcommand(CLI::App& app, int argc, char** argv) {
  if (argc < 2 || argv[1][0] == '-' || argv[1][0] == 0) return false;
  const std::string given = argv[1];
  std::vector<std::string> names;
  for (const CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; })) names.push_back(sub->get_name());
  if (std::find(names.begin(), names.end(), given) != names.end()) return false;
  std::string message = "proxsim: unknown subcommand \"" + given + "\"";
  const proxsim::NearestWord nearest = proxsim::nearest_word(given, names);
  message += nearest.distance <= 2 ? "; did you mean \"" + names[nearest.index] + "\"? The subcommands are"
                                   : "; the subcommands are";
  for (std::size_t k = 0; k < names.size(); ++k) message += (k == 0 ? " " : ", ") + names[k];
  std::fprintf(stderr, "%s.\nRun with --help for more information.\n", message.c_str());
  return true;
}

int all_cores() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 0 ? static_cast<int>(cores) : 1;
}

#ifdef PROXSIM_HAVE_STUDY
// A study file is told by its extension, as the study command's users name them.
bool is_study_file(const std::string& target) {
  const std::size_t dot = target.rfind('.');
  if (dot == std::string::npos) return false;
  std::string extension = target.substr(dot);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension == ".toml";
}
#endif

// `proxsim run SHEET`: its options write into `run`.
CLI::App* add_run_command(CLI::App& app, run_request& run) {
  run.threads = all_cores();
  CLI::App* run_command = app.add_subcommand(
      "run", "Simulate one exposure: read the input sheet, write the intensity map");
  run_command->add_option("sheet", run.target,
                          "Input sheet, or a folder holding IN_FM.txt (default: the current folder)")
      ->type_name("SHEET|DIR");
  run_command->add_option("-o,--output", run.output,
                          "Map file, or a folder for OUT_M.xls (default: beside the sheet)")
      ->type_name("MAP|DIR");
  run_command->add_option("-j,--threads", run.threads,
                          "Threads for the field computation at most; a small problem uses fewer, and the "
                          "map is the same for any number (default: all cores)")
      ->type_name("N")
      ->check(CLI::Range(1, 4096));
  run_command->add_flag("-q,--quiet", run.quiet,
                        "No progress bar and no summary; errors and the sheet's warnings still go to stderr");
  run_command->add_flag("--no-warnings", run.no_warnings,
                        "Do not print the sheet's warnings (those of 'proxsim check'), said before the run and, for the paraxial estimate, after it");
  // --exact is the older name, kept for existing scripts; it has nothing to do with a study's
  // exact model, which is why the flag has a name of its own.
  run_command->add_flag("--full-precision,--exact", run.full_precision,
                        "Evaluate the Fresnel integrals to full precision instead of from the tables (still the "
                        "Fresnel model; --exact is the older name)");
  run_command->footer("Example: proxsim run examples/line_space -o /tmp -j 4");
  return run_command;
}

// What `proxsim check` is asked: a sheet, or a study file planned with a memory limit and
// threads as `proxsim study` would plan it.
struct check_request {
  std::string target;
  bool quiet = false;
  std::size_t memory_limit = 0;
  int threads = 0;
};

CLI::App* add_check_command(CLI::App& app, check_request& check) {
  CLI::App* check_command = app.add_subcommand(
      "check", "Read a sheet or a study as the run would; list every value it takes and every trap in it");
  check_command->add_option("sheet", check.target,
                            "Input sheet, a folder holding IN_FM.txt (default: the current folder), or a study "
                            "file (.toml), which is read and planned but not run")
      ->type_name("SHEET|DIR|STUDY.toml");
  check_command->add_flag("-q,--quiet", check.quiet, "Only the warnings, notes and refusals");
#ifdef PROXSIM_HAVE_STUDY
  // A study is planned as `proxsim study` plans it: with the same memory limit and threads.
  add_memory_limit_option(*check_command, check.memory_limit,
                          "A study file: the working memory its run may use, as `proxsim study --memory-limit` "
                          "(default: half the machine's memory)");
  check_command->add_option("-j,--threads", check.threads,
                            "A study file: the threads its run will use, for the working memory listed (default 0: "
                            "every core)")
      ->type_name("N")
      ->check(CLI::Range(0, 4096));
#endif
  check_command->footer("Exit codes: 0 runs cleanly, 1 the run would refuse it, 3 runs with warnings.\n"
                        "Examples: proxsim check examples/line_space/IN_FM.txt\n"
                        "          proxsim check examples/hole_array/study.toml");
  return check_command;
}

// Reads the sheet or plans the study and prints what `check` finds; the exit code says how
// it went.
int run_check(const check_request& check) {
#ifdef PROXSIM_HAVE_STUDY
  if (is_study_file(check.target))
    return check_study_file(check.target, check.quiet, check.memory_limit, check.threads);
#endif
  const sheet_report report = check_sheet(resolve_sheet_paths(check.target, "").sheet);
  if (!report.readable) {
    std::fprintf(stderr, "proxsim: %s: %s\n", report.sheet_path.c_str(), report.findings.front().text.c_str());
    return report.exit_code();
  }
  std::fputs(format_sheet_report(report, check.quiet).c_str(), stdout);
  return report.exit_code();
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app("proxsim " PROXSIM_VERSION_STRING ": proximity-exposure intensity by scalar Fresnel diffraction",
               "proxsim");
  app.set_version_flag("--version", std::string("proxsim ") + proxsim_version());
  app.require_subcommand(1);
  app.footer(examples_text);

  run_request run;
  CLI::App* run_command = add_run_command(app, run);
  check_request check;
  CLI::App* check_command = add_check_command(app, check);

#ifdef PROXSIM_HAVE_PLOT
  proxsim_plot::run_plot_request plot_request;
  proxsim_plot::add_run_plot_options(*run_command, plot_request);
  proxsim_plot::add_plot_command(app);
#endif
#ifdef PROXSIM_HAVE_STUDY
  // Studies and layouts: subcommands whose callbacks do their work and exit through
  // CLI::RuntimeError with their codes.
  add_study_command(app);
  add_layout_command(app);
#endif

  if (refuse_unknown_subcommand(app, argc, argv)) return exit_usage;
  try {
    app.parse(argc, argv);
  } catch (const CLI::RuntimeError& error) {
    // A subcommand that has printed its own message and chosen its exit code.
    return error.get_exit_code();
  } catch (const CLI::ParseError& error) {
    const int code = app.exit(error);
    return code == 0 ? 0 : exit_usage;
  }

  if (run_command->parsed()) {
    const run_outcome outcome = run_simulation(run);
#ifdef PROXSIM_HAVE_PLOT
    if (outcome.exit_code == 0)
      return proxsim_plot::draw_after_run(plot_request, outcome.map_path, outcome.sheet_path);
#endif
    return outcome.exit_code;
  }
  if (check_command->parsed()) return run_check(check);
  return 0;
}
