#include <cstdio>
#include <string>

#include "run/run.h"

int main(int argc, char** argv) {
  std::string folder = argc > 2 ? argv[2] : ".";
  std::string sheet = folder + "/IN_FM.txt";
  std::string map = folder + "/OUT_M.xls";
  run_options options = {};
  options.sheet_path = sheet.c_str();
  options.map_path = map.c_str();
  const run_status status = run_exposure(&options);
  if (status != run_ok) {
    std::fprintf(stderr, "proxsim: run refused (status %d)\n", static_cast<int>(status));
    return 1;
  }
  std::printf("wrote %s\n", map.c_str());
  return 0;
}
