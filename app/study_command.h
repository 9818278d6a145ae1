// `proxsim study FILE`: runs a study file and writes its maps (and, with a resist table,
// what prints).
#pragma once

#include <CLI/CLI.hpp>

#include <cstddef>
#include <string>

// Adds the subcommand to app. Its callback runs the study, prints errors as
// "proxsim: <file>:<line>:<column>: <reason>" on stderr and exits through CLI11
// (throw CLI::RuntimeError(code)) with 1 for a refused study or failed output.
void add_study_command(CLI::App& app);

// --memory-limit SIZE on command, into limit (bytes): a size above 0, such as 4G or 512M;
// anything else is a usage error that says what is allowed.
void add_memory_limit_option(CLI::App& command, std::size_t& limit, const std::string& help);

// `proxsim check STUDY.toml`: reads and plans the study as `proxsim study` would, with the
// same memory limit (0: the study's default), without running it; lists what it takes on
// stdout (unless quiet), with the working memory of a run on `threads` threads (0: every
// core, as the run's default may use), then its warnings and the verdict. Returns 0 clean,
// 1 refused, 3 runs with warnings.
int check_study_file(const std::string& file, bool quiet, std::size_t memory_limit = 0, int threads = 0);
