// Writes the resist tables and the Bossung picture of the line/space example from the
// rectangle-by-rectangle intensity (line_space_reference.h), for docs/resist.md:
//
//   build-dir/line_space_example PREFIX    -> PREFIX_cd.csv, PREFIX_window.csv, PREFIX_bossung.png
#include <cstdio>
#include <string>

#include "bossung_picture.h"
#include "line_space_reference.h"
#include "resist/resist_output.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: line_space_example PREFIX\n");
    return 2;
  }
  const std::string prefix = argv[1];
  const proxsim::StudySpec spec = resist_test::line_space_study();
  const proxsim::IntensityAt intensity = resist_test::rectangle_by_rectangle(spec);
  proxsim::ResistResults results;
  results.cd = proxsim::measure(spec, intensity);
  results.window = proxsim::process_window(spec, intensity, results.cd);
  proxsim::write_resist_outputs(spec, results, prefix);
  std::string reason;
  if (!proxsim_plot::write_bossung_png(spec, results.cd, prefix + "_bossung.png", reason)) {
    std::fprintf(stderr, "line_space_example: %s\n", reason.c_str());
    return 1;
  }
  return 0;
}
