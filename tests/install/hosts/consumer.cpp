// A C++ program against an installed proxsim: runs sheets to maps on all cores, with a
// progress callback, through the C API as a C++ host would, and where the study engine's
// C++ header is installed, throws and catches its error type across the library
// boundary (its constructor, vtable and type information must be exported). Built
// outside the source tree with find_package (against the shared and against the static
// library) and with pkg-config.
//   usage: consumer SHEET MAP [SHEET MAP ...]
#include <proxsim.h>

#include <cstdio>
#include <cstring>
#include <thread>

#if __has_include(<proxsim/study.hpp>)
#include <proxsim/study.hpp>
#define PROXSIM_CONSUMER_HAS_STUDY 1
#endif

namespace {

int count_source(int, int, void* context) {
  ++*static_cast<int*>(context);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc % 2 == 0) {
    std::fprintf(stderr, "usage: consumer SHEET MAP [SHEET MAP ...]\n");
    return 2;
  }
#ifdef PROXSIM_CONSUMER_HAS_STUDY
  try {
    throw proxsim::StudyError(proxsim::StudyError::Kind::input, "consumer: a study error");
  } catch (const std::exception& error) {
    const auto* study_error = dynamic_cast<const proxsim::StudyError*>(&error);
    if (study_error == nullptr || study_error->kind() != proxsim::StudyError::Kind::input ||
        std::strcmp(error.what(), "consumer: a study error") != 0) {
      std::fprintf(stderr, "consumer: proxsim::StudyError does not survive a throw\n");
      return 1;
    }
  }
#endif
  proxsim_options options;
  proxsim_options_init(&options);
  options.threads = static_cast<int>(std::thread::hardware_concurrency());
  int sources = 0;
  options.progress = count_source;
  options.progress_context = &sources;
  for (int i = 1; i + 1 < argc; i += 2) {
    proxsim_result result;
    sources = 0;
    if (proxsim_run(argv[i], argv[i + 1], &options, &result) != PROXSIM_OK) {
      std::fprintf(stderr, "consumer: %s\n", result.message);
      return 1;
    }
    if (sources != PROXSIM_SOURCE_POINTS) {
      std::fprintf(stderr, "consumer: %s: %d progress calls, not %d\n", argv[i], sources, PROXSIM_SOURCE_POINTS);
      return 1;
    }
    std::printf("consumer: %s (proxsim %s)\n", argv[i + 1], proxsim_version());
  }
  return 0;
}
