// Runs a study file's resist measurements through the study engine and writes their
// tables and Bossung picture, as `proxsim study` does beside the maps; for the pictures in
// docs/resist.md:
//
//   build-dir/resist_example examples/line_space_resist/study.toml docs/images/line_space
//
// writes PREFIX_cd.csv, PREFIX_window.csv and PREFIX_bossung.png.
#include <cstdio>
#include <filesystem>
#include <string>

#include "bossung_picture.h"
#include "resist/resist_output.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: resist_example STUDY_FILE PREFIX\n");
    return 2;
  }
  try {
    const proxsim::StudyPlan plan = proxsim::StudyPlan::prepare(proxsim::read_study_file(argv[1]));
    const proxsim::ResistResults results = proxsim::measure_study(plan);
    proxsim::write_resist_outputs(plan.definition(), results, argv[2]);
    std::string reason;
    // The study's name as proxsim study gives it: the folder of a file called study.toml.
    const std::filesystem::path file = std::filesystem::absolute(argv[1]).lexically_normal();
    const std::string name =
        file.stem() == "study" ? file.parent_path().filename().string() : file.stem().string();
    if (!proxsim_plot::write_bossung_png(name, plan.definition(), results.cd,
                                         std::string(argv[2]) + "_bossung.png", reason)) {
      std::fprintf(stderr, "resist_example: %s\n", reason.c_str());
      return 1;
    }
  } catch (const proxsim::StudyError& e) {
    std::fprintf(stderr, "resist_example: %s\n", e.what());
    return 1;
  }
  return 0;
}
