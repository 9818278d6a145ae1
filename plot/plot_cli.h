// The `plot` subcommand and the picture options of `run` for the proxsim program.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace proxsim_plot {

// What `proxsim run ... --plot [PNG] [--outline] [--profile x=V|y=V] [--profile-csv FILE]` asked for.
struct run_plot_request {
  bool enabled = false;        // --plot given
  std::string png_path;        // empty: beside the map, map name with .png
  bool outline = false;        // --outline: draw the sheet's apertures over the map
  std::string profile;         // "x=VALUE" or "y=VALUE", empty for none
  std::string profile_csv;     // file for the profile's numbers, empty for none
};

// Adds the subcommand `plot MAP [-o PNG] [--outline SHEET] [--profile x=V|y=V] [--profile-csv FILE]` to app.
// Its callback draws, prints errors as "proxsim: <file>: line N: <reason>" on stderr and exits
// through CLI11 (throw CLI::RuntimeError(1)) on failure.
void add_plot_command(CLI::App& app);

// Adds --plot [PNG], --outline, --profile and --profile-csv to the `run` subcommand.
void add_run_plot_options(CLI::App& run_command, run_plot_request& request);

// Called by `run` after a successful run: draws what was asked, using the sheet at sheet_path
// (for the title: wavelength, gap, half-angle; and the outlines). Returns 0, or 1 after printing
// a message naming the file and the reason on stderr.
int draw_after_run(const run_plot_request& request, const std::string& map_path,
                   const std::string& sheet_path);

}  // namespace proxsim_plot
