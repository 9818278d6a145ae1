// Loading layouts: a 1000 × 1000 AREF of 2 µm holes at 4 µm pitch (10^6 rectangles once
// flattened) read, flattened and converted into the study's shapes, whole and through a
// window of a tenth of it; and a study of it prepared (the mask painted into its corner
// matrix), ready to run.
//
//   build/layout_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "layout/gds_writer.h"
#include "layout/layout.h"
#include "proxsim/study.hpp"

namespace {

std::string write_hole_array(int columns, int rows) {
  proxsim::layout::GdsWriter w;
  w.begin_library();
  w.begin_cell("HOLE");
  w.boundary(1, 0, {0, 0, 2000, 0, 2000, 2000, 0, 2000, 0, 0});
  w.end_cell();
  w.begin_cell("TOP");
  w.array("HOLE", columns, rows, 0, 0, 4000, 4000);
  w.end_cell();
  w.end_library();
  char name[] = "/tmp/proxsim_layout_bench_XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0 || write(fd, w.bytes().data(), w.bytes().size()) != static_cast<ssize_t>(w.bytes().size())) {
    std::perror("layout_bench: cannot write the layout");
    std::exit(1);
  }
  close(fd);
  return name;
}

const std::string& hole_array() {
  static const std::string path = write_hole_array(1000, 1000);
  return path;
}

proxsim::LayoutSource source_for(double window_side) {
  proxsim::LayoutSource source;
  source.path = hole_array();
  source.layers = {{1, 0, {1, 0}}};
  source.window = proxsim::Window{0, window_side, 0, window_side};
  source.margin = 0;
  return source;
}

void report(benchmark::State& state, std::size_t shapes) {
  state.counters["shapes"] = static_cast<double>(shapes);
  state.counters["shapes_per_s"] =
      benchmark::Counter(static_cast<double>(shapes), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["bytes_per_shape"] = static_cast<double>(sizeof(proxsim::Shape));
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024;
}

// The whole array (window 4000 µm a side) or a tenth of its area (1265 µm a side).
void BM_LoadLayout(benchmark::State& state) {
  const proxsim::LayoutSource source = source_for(static_cast<double>(state.range(0)));
  proxsim::Grid grid;
  std::size_t shapes = 0;
  for (auto _ : state) {
    const proxsim::layout::LayoutShapes loaded = proxsim::layout::load_layout_shapes(source, 1.0, grid, {});
    shapes = loaded.shapes.size();
    benchmark::DoNotOptimize(loaded.shapes.data());
  }
  report(state, shapes);
}
BENCHMARK(BM_LoadLayout)->Arg(4000)->Arg(1265)->Unit(benchmark::kMillisecond);

// Read, flattened, painted into the corner matrix and sized: everything before the run.
void BM_PrepareLayoutStudy(benchmark::State& state) {
  proxsim::StudyDefinition definition;
  definition.mask.layout = source_for(4000);
  definition.spectrum = proxsim::spectrum_preset("i");
  definition.source.shape = proxsim::SourceShape::sheet;
  definition.source.half_angle = 0.03;
  definition.gaps = {30};
  definition.grid.x = {0, 4000, 101};
  definition.grid.y = {0, 4000, 101};
  for (auto _ : state) {
    proxsim::StudyPlan plan = proxsim::StudyPlan::prepare(definition);
    benchmark::DoNotOptimize(&plan);
  }
  report(state, 1000000);
}
BENCHMARK(BM_PrepareLayoutStudy)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
