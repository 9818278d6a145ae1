// `proxsim run`: one simulation from a sheet to a map, with the sheet's warnings, a
// progress bar and a summary.
#pragma once

#include <string>

struct run_request {
  std::string target;  // sheet file or folder; empty: the current folder
  std::string output;  // map file or folder; empty: beside the sheet
  int threads = 1;        // at most; a small problem runs on fewer (useful_field_threads)
  bool quiet = false;     // no progress bar and no summary
  bool no_warnings = false;  // without the warnings of `proxsim check` on stderr before the run
  bool full_precision = false;  // --full-precision (alias --exact): C and S to double precision
};

// The result of one run for the program: the exit code (0 done, 1 refused or not
// written, 130 interrupted) and the paths used.
struct run_outcome {
  int exit_code;
  std::string sheet_path;
  std::string map_path;
};

run_outcome run_simulation(const run_request& request);
