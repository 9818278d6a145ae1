#include "plot_cli.h"

namespace proxsim_plot {

void add_plot_command(CLI::App& app) {
  CLI::App* plot = app.add_subcommand("plot", "Draw an intensity map as a PNG picture");
  (void)plot;
}

void add_run_plot_options(CLI::App& run_command, run_plot_request& request) {
  run_command.add_flag("--plot", request.enabled, "Draw the map as a PNG beside it");
}

int draw_after_run(const run_plot_request& request, const std::string& map_path,
                   const std::string& sheet_path) {
  (void)request;
  (void)map_path;
  (void)sheet_path;
  return 0;
}

}  // namespace proxsim_plot
