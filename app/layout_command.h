// `proxsim layout FILE.gds`: what a layout holds, before it is simulated.
#pragma once

#include <CLI/CLI.hpp>

// Adds the subcommand to app. Exit codes as for `check`: 0 clean, 1 unreadable or
// refused, 3 warnings (for example non-Manhattan polygons).
void add_layout_command(CLI::App& app);
