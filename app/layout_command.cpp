#include "layout_command.h"

void add_layout_command(CLI::App& app) {
  app.add_subcommand("layout", "List what a GDSII layout holds: cells, layers, extents");
}
