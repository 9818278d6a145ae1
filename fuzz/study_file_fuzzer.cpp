// Fuzzes the study file: any bytes are written as study.toml into a folder that holds one
// small layout, mask.gds (two layers, an array and a path), read as a study file and, when
// they read, prepared under a memory limit of 32 MiB: the mask painted, the source sampled,
// the work sized. A StudyError is the expected refusal; anything else thrown, a crash, a
// hang or undefined behaviour (the build has UBSan) is a finding. It replays the text
// that made toml++ 3.3 reach __builtin_unreachable (fuzz/regressions/study_file).
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "layout/gds_writer.h"
#include "proxsim/study.hpp"

namespace {

std::string write_file(const std::string& path, const void* data, std::size_t size) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0) {
    std::fprintf(stderr, "study file fuzzer: cannot write %s\n", path.c_str());
    std::abort();
  }
  return path;
}

// The folder, made once per process, with its layout; it lives to the end of the process
// (never destroyed, so that the clean-up at exit can still name it).
const std::string& folder() {
  static const std::string* const made = new std::string([] {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/proxsim-study-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data())) {
      std::perror("study file fuzzer: mkdtemp");
      std::abort();
    }
    proxsim::layout::GdsWriter w;
    w.begin_library();
    w.begin_cell("HOLE");
    w.boundary(1, 0, {0, 0, 2000, 0, 2000, 2000, 0, 2000, 0, 0});
    w.boundary(2, 0, {500, 500, 1500, 500, 1500, 1500, 500, 1500, 500, 500});
    w.end_cell();
    w.begin_cell("TOP");
    w.array("HOLE", 4, 3, -8000, -6000, 4000, 4000);
    w.record(proxsim::layout::GdsWriter::PATH, 0);
    w.int16s(proxsim::layout::GdsWriter::LAYER, {1});
    w.int16s(proxsim::layout::GdsWriter::DATATYPE, {0});
    w.int16s(proxsim::layout::GdsWriter::PATHTYPE, {2});
    w.int32s(proxsim::layout::GdsWriter::WIDTH, {500});
    w.int32s(proxsim::layout::GdsWriter::XY, {-9000, 7000, 9000, 7000, 9000, 9000});
    w.record(proxsim::layout::GdsWriter::ENDEL, 0);
    w.end_cell();
    w.end_library();
    write_file(pattern + "/mask.gds", w.bytes().data(), w.bytes().size());
    std::atexit([] {
      const std::string& f = folder();
      std::remove((f + "/mask.gds").c_str());
      std::remove((f + "/study.toml").c_str());
      rmdir(f.c_str());
    });
    return pattern;
  }());
  return *made;
}

// Sources of directions 1 rad or more off the axis are left unprepared: sampling them
// takes minutes before the size of the work is checked, which the engine is to bound;
// the file's reading is fuzzed all the same.
bool samples_quickly(const proxsim::StudyDefinition& study) {
  const proxsim::Source& s = study.source;
  const double angle = std::fmax(std::fmax(s.half_angle, s.outer), std::fmax(s.centre + s.radius, 3 * s.sigma));
  if (!(angle < 1)) return false;
  for (const proxsim::SourcePoint& p : s.points) {
    if (!(std::hypot(p.theta_x, p.theta_y) < 1)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = write_file(folder() + "/study.toml", data, size);
  try {
    proxsim::StudyDefinition study = proxsim::read_study_file(path);
    if (!samples_quickly(study)) return 0;
    proxsim::PlanOptions options;
    options.memory_limit = std::size_t{32} << 20;
    proxsim::StudyPlan plan = proxsim::StudyPlan::prepare(std::move(study), options);
    if (plan.summary().empty()) std::abort();
  } catch (const proxsim::StudyError&) {
  } catch (const std::exception& error) {
    std::fprintf(stderr, "study file fuzzer: unexpected exception: %s\n", error.what());
    std::abort();
  }
  return 0;
}
