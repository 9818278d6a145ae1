// The peak memory of one big map under the exact model, in a process of its own: a P × P
// map at 0.1 µm steps over an array of 2 µm holes at 4 µm pitch that covers it (10⁶ holes
// at P = 20001, 250 000 at 10001), one direction, i-line, gap 10 µm, tolerance 1e-2. The
// engine cuts the map into tiles, each planned with only the shapes in its reach, so beyond
// the map itself (P² doubles) and the list of shapes the memory is one tile's work, the
// same for any P.
//
//   exact_memory_driver [--points P] [-j N]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "proxsim/study.hpp"

int main(int argc, char** argv) {
  int points = 20001, threads = 1;
  for (int k = 1; k < argc; ++k) {
    if (std::strcmp(argv[k], "--points") == 0 && k + 1 < argc) {
      points = std::atoi(argv[++k]);
    } else if (std::strcmp(argv[k], "-j") == 0 && k + 1 < argc) {
      threads = std::atoi(argv[++k]);
    } else {
      std::fprintf(stderr, "usage: %s [--points P] [-j N]\n", argv[0]);
      return 2;
    }
  }
  if (points < 101) {
    std::fprintf(stderr, "--points: at least 101\n");
    return 2;
  }
  const double half = 0.05 * (points - 1);
  proxsim::StudyDefinition s;
  s.model = proxsim::Model::exact;
  const int holes = static_cast<int>(half / 2);  // per half side, 4 µm pitch
  for (int j = -holes; j < holes; ++j)
    for (int i = -holes; i < holes; ++i)
      s.mask.shapes.emplace_back(proxsim::Rectangle{4.0 * i + 1, 4.0 * i + 3, 4.0 * j + 1, 4.0 * j + 3, {1, 0}});
  s.mask.background = 0;
  s.spectrum.lines = {{0.365, 1}};
  s.source.shape = proxsim::SourceShape::sheet;
  s.source.half_angle = 0;
  s.source.tolerance = 1e-2;
  s.gaps = {10.0};
  s.grid.x = {-half, half, points};
  s.grid.y = {-half, half, points};
  try {
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    const proxsim::StudyPlan plan = proxsim::StudyPlan::prepare(s);
    proxsim::RunOptions options;
    options.threads = threads;
    const proxsim::StudyResult result = plan.run(options);
    const double seconds = std::chrono::duration<double>(clock::now() - start).count();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double peak = static_cast<double>(usage.ru_maxrss) / 1024.0;  // MiB
    const double map = static_cast<double>(result.intensity.size() * sizeof(double)) / 1048576.0;
    std::printf("%s\n%d x %d exact map, %zu holes, %d thread%s: %.1f s; peak resident %.1f MiB = the map %.1f MiB + "
                "%.1f MiB (planned working memory beyond the map %.1f MiB)\n",
                plan.summary().c_str(), points, points, s.mask.shapes.size(), result.threads,
                result.threads == 1 ? "" : "s", seconds, peak, map, peak - map,
                static_cast<double>(plan.working_memory(result.threads)) / 1048576.0 - map);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
