// `proxsim run` on the maximal sheet as a user starts it, for the benchmarks that time whole
// processes: PROXSIM_PROGRAM is the program built beside them.
#ifndef PROXSIM_BENCH_SHEET_RUN_H
#define PROXSIM_BENCH_SHEET_RUN_H

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "maximal_sheet.h"

extern char** environ;

// Starts `proxsim run SHEET -o MAP -q --no-warnings [-j N]` (N 0: the default) on the
// maximal sheet with its output thrown away; -1 when it could not be started.
inline pid_t start_sheet_run(int threads, const std::string& map) {
  const std::string sheet = maximal_sheet_folder() + "/IN_FM.txt";
  std::vector<std::string> args = {PROXSIM_PROGRAM, "run", sheet, "-o", map, "-q", "--no-warnings"};
  if (threads > 0) {
    args.push_back("-j");
    args.push_back(std::to_string(threads));
  }
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t child = -1;
  if (posix_spawn(&child, PROXSIM_PROGRAM, &actions, nullptr, argv.data(), environ) != 0) child = -1;
  posix_spawn_file_actions_destroy(&actions);
  return child;
}

// Waits for a started run: whether it exited 0.
inline bool sheet_run_succeeded(pid_t child) {
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

#endif
