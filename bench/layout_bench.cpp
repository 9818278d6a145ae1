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

#include "layout/layout.h"
#include "proxsim/study.hpp"

namespace {

// A few GDSII records, enough for cells of boundaries and arrays.
class StreamWriter {
 public:
  void record(int type, int data_type, const std::vector<std::uint8_t>& data = {}) {
    const std::size_t length = 4 + data.size();
    bytes_.push_back(static_cast<std::uint8_t>(length >> 8));
    bytes_.push_back(static_cast<std::uint8_t>(length));
    bytes_.push_back(static_cast<std::uint8_t>(type));
    bytes_.push_back(static_cast<std::uint8_t>(data_type));
    bytes_.insert(bytes_.end(), data.begin(), data.end());
  }
  static std::vector<std::uint8_t> int16s(std::vector<int> values) {
    std::vector<std::uint8_t> data;
    for (int v : values) {
      data.push_back(static_cast<std::uint8_t>((v >> 8) & 0xff));
      data.push_back(static_cast<std::uint8_t>(v & 0xff));
    }
    return data;
  }
  static std::vector<std::uint8_t> int32s(std::vector<std::int32_t> values) {
    std::vector<std::uint8_t> data;
    for (std::int32_t v : values) {
      const auto u = static_cast<std::uint32_t>(v);
      for (int shift = 24; shift >= 0; shift -= 8) data.push_back(static_cast<std::uint8_t>(u >> shift));
    }
    return data;
  }
  static std::vector<std::uint8_t> text(const std::string& s) {
    std::vector<std::uint8_t> data(s.begin(), s.end());
    if (data.size() % 2) data.push_back(0);
    return data;
  }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

// UNITS of 1e-3 user units (µm) and 1e-9 m per database unit, as excess-64 reals.
const std::vector<std::uint8_t> units_1nm = {0x3e, 0x41, 0x89, 0x37, 0x4b, 0xc6, 0xa7, 0xf0,
                                             0x39, 0x44, 0xb8, 0x2f, 0xa0, 0x9b, 0x5a, 0x54};

std::string write_hole_array(int columns, int rows) {
  StreamWriter w;
  w.record(0x00, 2, StreamWriter::int16s({600}));
  w.record(0x01, 2, StreamWriter::int16s(std::vector<int>(12, 1)));
  w.record(0x02, 6, StreamWriter::text("BENCH"));
  w.record(0x03, 5, units_1nm);
  w.record(0x05, 2, StreamWriter::int16s(std::vector<int>(12, 1)));
  w.record(0x06, 6, StreamWriter::text("HOLE"));
  w.record(0x08, 0);
  w.record(0x0d, 2, StreamWriter::int16s({1}));
  w.record(0x0e, 2, StreamWriter::int16s({0}));
  w.record(0x10, 3, StreamWriter::int32s({0, 0, 2000, 0, 2000, 2000, 0, 2000, 0, 0}));
  w.record(0x11, 0);
  w.record(0x07, 0);
  w.record(0x05, 2, StreamWriter::int16s(std::vector<int>(12, 1)));
  w.record(0x06, 6, StreamWriter::text("TOP"));
  w.record(0x0b, 0);
  w.record(0x12, 6, StreamWriter::text("HOLE"));
  w.record(0x13, 2, StreamWriter::int16s({columns, rows}));
  w.record(0x10, 3, StreamWriter::int32s({0, 0, 4000 * columns, 0, 0, 4000 * rows}));
  w.record(0x11, 0);
  w.record(0x07, 0);
  w.record(0x04, 0);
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
  proxsim::StudySpec spec;
  spec.mask.layout = source_for(4000);
  spec.spectrum = proxsim::spectrum_preset("i");
  spec.source.shape = proxsim::SourceShape::sheet;
  spec.source.half_angle = 0.03;
  spec.gaps = {30};
  spec.grid.x = {0, 4000, 101};
  spec.grid.y = {0, 4000, 101};
  for (auto _ : state) {
    proxsim::StudyPlan plan = proxsim::StudyPlan::prepare(spec);
    benchmark::DoNotOptimize(&plan);
  }
  report(state, 1000000);
}
BENCHMARK(BM_PrepareLayoutStudy)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
