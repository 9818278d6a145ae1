// Runs W1 once, as a user's program would: prepare, run with -j N threads (0: the engine's
// choice), and print the wall time of each step and the peak memory. With --dump FILE it
// also writes the map as raw little-endian float64, rows of x fastest, for comparing with
// another implementation.
//
// With --full, the corner matrix's proportional rows are not gathered (the full product).
//
//   study_w1_driver [-j N] [--full] [--exact] [--dump FILE]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "study_w1.h"

int main(int argc, char** argv) {
  int threads = 0;
  const char* dump = nullptr;
  bool exact = false;
  proxsim::PlanOptions plan_options;
  for (int k = 1; k < argc; ++k) {
    if (std::strcmp(argv[k], "-j") == 0 && k + 1 < argc) {
      threads = std::atoi(argv[++k]);
    } else if (std::strcmp(argv[k], "--full") == 0) {
      plan_options.reduce_corners = false;
    } else if (std::strcmp(argv[k], "--exact") == 0) {
      exact = true;
    } else if (std::strcmp(argv[k], "--dump") == 0 && k + 1 < argc) {
      dump = argv[++k];
    } else {
      std::fprintf(stderr, "usage: %s [-j N] [--full] [--exact] [--dump FILE]\n", argv[0]);
      return 2;
    }
  }
  try {
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    const proxsim::StudyPlan plan = proxsim::StudyPlan::prepare(exact ? w1::exact_definition() : w1::definition(), plan_options);
    const auto prepared = clock::now();
    proxsim::RunOptions options;
    options.threads = threads;
    const proxsim::StudyResult result = plan.run(options);
    const auto finished = clock::now();
    if (dump) {
      FILE* file = std::fopen(dump, "wb");
      if (!file ||
          std::fwrite(result.intensity.data(), sizeof(double), result.intensity.size(), file) !=
              result.intensity.size() ||
          std::fclose(file) != 0) {
        std::fprintf(stderr, "%s: cannot write the map\n", dump);
        return 1;
      }
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf(
        "%s\nprepare %.3f s, run %.3f s with %d threads, peak resident %.1f MiB (planned working "
        "memory %.1f MiB)\n",
        plan.summary().c_str(), std::chrono::duration<double>(prepared - start).count(),
        std::chrono::duration<double>(finished - prepared).count(), result.threads,
        static_cast<double>(usage.ru_maxrss) / 1024.0,
        static_cast<double>(plan.working_memory(result.threads)) / 1048576.0);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
