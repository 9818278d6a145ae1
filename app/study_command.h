// `proxsim study FILE`: runs a study file and writes its maps (and, with a resist table,
// what prints).
#pragma once

#include <CLI/CLI.hpp>

// Adds the subcommand to app. Its callback runs the study, prints errors as
// "proxsim: <file>:<line>:<column>: <reason>" on stderr and exits through CLI11
// (throw CLI::RuntimeError(code)) with 1 for a refused study or failed output.
void add_study_command(CLI::App& app);
