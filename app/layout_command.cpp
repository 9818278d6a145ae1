// `proxsim layout FILE.gds`: what a user needs before simulating a layout: its cells and
// top cell, the layers with their placed shape counts and extents, the database unit, the
// extent of the flattened layout, in the layout's own unit, and what each model makes of
// the polygons that are not Manhattan. Nothing is flattened: counts and extents are worked
// out over the hierarchy.
#include "layout_command.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "layout/gds_flatten.h"
#include "layout/gds_reader.h"
#include "layout/layout_file.h"
#include "layout/layout_format.h"
#include "proxsim/study.hpp"

namespace {

enum : int { exit_clean = 0, exit_refused = 1, exit_warnings = 3 };

struct layout_request {
  std::string path;
  std::string cell;
};

std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.10g", value);
  return text;
}

// The user unit of the file by name where it is a common one.
std::string unit_name(double meters) {
  const struct {
    double meters;
    const char* name;
  } units[] = {{1e-9, "nm"}, {1e-6, "um"}, {1e-3, "mm"}, {1, "m"}};
  for (const auto& unit : units) {
    if (std::fabs(meters - unit.meters) <= 1e-9 * unit.meters) return unit.name;
  }
  return "user units of " + number(meters) + " m";
}

std::string range(double from, double to) { return number(from) + " .. " + number(to); }

std::string count_text(std::uint64_t count) {
  return count == UINT64_MAX ? std::string("more than 10^19") : std::to_string(count);
}

int report_layout(const layout_request& request) {
  using namespace proxsim::layout;
  LayoutSummary summary;
  try {
    const std::vector<std::uint8_t> bytes = layout_stream(read_layout_file(request.path), request.path);
    GdsLibrary library = read_gds(bytes.data(), bytes.size());
    summary = summarize_layout(library, request.cell);
  } catch (const proxsim::StudyError& error) {
    std::fprintf(stderr, "proxsim: %s\n", error.what());
    return exit_refused;
  } catch (const LayoutError& error) {
    std::fprintf(stderr, "proxsim: %s: %s\n", request.path.c_str(), error.what());
    return exit_refused;
  }
  const double user_unit_m = summary.meters_per_dbu / summary.user_units_per_dbu;
  const std::string unit = unit_name(user_unit_m);
  std::string out;
  out += "layout " + request.path + ": library \"" + summary.library + "\"\n";
  out += "database unit: " + number(summary.user_units_per_dbu) + " " + unit + " (" +
         number(summary.meters_per_dbu) + " m); lengths below in " + unit + "\n";
  out += "cells: " + std::to_string(summary.cells.size()) + ", placed " + std::to_string(summary.depth) +
         (summary.depth == 1 ? " level" : " levels") + " deep under the top\n";
  for (const CellSummary& cell : summary.cells) {
    out += "  " + cell.name + (cell.top ? "  (top)" : "") + ": " + std::to_string(cell.shapes) + " shapes, " +
           std::to_string(cell.references) + " references\n";
  }
  if (summary.top_cells.size() == 1) {
    out += "top cell: " + summary.top_cells.front() + "\n";
  } else {
    out += "top cells: " + std::to_string(summary.top_cells.size());
    for (const std::string& name : summary.top_cells) out += " " + name;
    out += "\n";
  }
  out += "flattened" + (request.cell.empty() ? std::string() : " from " + request.cell) + ":\n";
  std::uint64_t non_manhattan = 0, round_paths = 0, stray_extensions = 0;
  for (const LayerSummary& layer : summary.layers) {
    out += "  layer " + std::to_string(layer.layer) + "/" + std::to_string(layer.datatype) + ": " +
           count_text(layer.shapes) + " shapes";
    if (!layer.extent.empty()) {
      out += ", x " + range(layer.extent.x_from, layer.extent.x_to) + ", y " +
             range(layer.extent.y_from, layer.extent.y_to);
    }
    if (layer.non_manhattan) out += ", " + count_text(layer.non_manhattan) + " not Manhattan";
    out += "\n";
    non_manhattan = layer.non_manhattan > UINT64_MAX - non_manhattan ? UINT64_MAX : non_manhattan + layer.non_manhattan;
    round_paths += layer.round_paths;
    stray_extensions += layer.stray_extensions;
  }
  if (summary.extent.empty()) {
    out += "extent: empty\n";
  } else {
    out += "extent: x " + range(summary.extent.x_from, summary.extent.x_to) + ", y " +
           range(summary.extent.y_from, summary.extent.y_to) + "\n";
  }
  out += "non-Manhattan polygons: " + count_text(non_manhattan) + "\n";
  if (summary.skipped_texts) out += "texts and nodes (not drawn): " + std::to_string(summary.skipped_texts) + "\n";
  if (summary.klayout_context) {
    out += "KLayout's context cell " + std::string(klayout_context_cell) +
           " (its libraries and PCells): left out, as KLayout leaves it out\n";
  }
  std::fputs(out.c_str(), stdout);

  int warnings = 0;
  auto warn = [&](const std::string& text) {
    std::fprintf(stdout, "warning: %s\n", text.c_str());
    ++warnings;
  };
  if (summary.top_cells.size() > 1 && request.cell.empty()) {
    warn("several top cells: a study must choose one with cell = \"NAME\" in [mask] (here: --cell NAME)");
  }
  if (non_manhattan) {
    // As src/layout flattens them: the exact model keeps oblique edges as drawn and a round
    // end as a half disc; the Fresnel model, Manhattan only, staircases polygons when asked
    // and refuses round ends.
    warn(count_text(non_manhattan) + " placed polygons have edges not parallel to an axis" +
         (round_paths ? " (" + std::to_string(round_paths) + " of them round-ended paths)" : std::string()) +
         ": the exact model ([exposure] model = \"exact\") takes them as drawn" +
         (round_paths ? ", a path's round ends as half discs" : "") +
         "; the Fresnel model takes them only with staircase = STEP in [mask], as axis-parallel staircases" +
         (round_paths ? ", and refuses round-ended paths (give them path type 0, 2 or 4)" : ""));
  }
  if (stray_extensions) {
    warn(count_text(stray_extensions) + " placed paths of type 0 or 2 carry BGNEXTN or ENDEXTN extensions: "
         "KLayout applies them, and so do a study and the extents above, though the format defines them "
         "for type 4 only (give such paths PATHTYPE 4)");
  }
  for (const std::string& undefined : summary.undefined) warn(undefined);
  if (summary.undefined_under_top) {
    std::fprintf(stderr, "proxsim: %s: the top cell places a cell the layout does not define; a study "
                 "refuses it\n", request.path.c_str());
    return exit_refused;
  }
  return warnings ? exit_warnings : exit_clean;
}

}  // namespace

void add_layout_command(CLI::App& app) {
  auto request = std::make_shared<layout_request>();
  CLI::App* command = app.add_subcommand("layout", "List what a GDSII layout holds: cells, layers, extents");
  command->add_option("file", request->path, "The GDSII stream file")->required()->type_name("FILE.gds");
  command->add_option("--cell", request->cell, "Summarise the layout under this cell (default: every top cell)")
      ->type_name("NAME");
  command->footer("Exit codes: 0 clean, 1 unreadable or refused, 3 warnings (several top cells, "
                  "non-Manhattan polygons, undefined cells).\n"
                  "Example: proxsim layout examples/layout/mask.gds");
  command->callback([request]() {
    const int code = report_layout(*request);
    if (code != 0) throw CLI::RuntimeError(code);
  });
}
