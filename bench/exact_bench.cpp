// Speed of the exact scalar model, each beside its yardstick measured in the same run:
//
// - W1 (study_w1.h) under the exact model, one thread and every core, beside the FFT floor:
//   the bare FFTW transforms the engine's method needs for W1, timed alone. Per direction
//   of the source the engine folds the plane waves onto an N × N grid and transforms it
//   backward, every row along x and then only the map's columns along y; the floor does
//   exactly those transforms (sizes read from the plan's summary, FFTW_ESTIMATE plans as the
//   engine makes them) on a buffer of random values, once per direction.
// - A periodic cell of ten holes under the same source: a 1001 × 1001 map on one thread.
// - Plan, then execute: a second run of a prepared W1 (and of W1 with round holes, whose
//   spectra cost Bessel functions) beside preparing and running it, every core: what the
//   plan keeps (mask contents, spectra, FFTW plans) is no longer made by each run.
//
// - The few-point paths: a single point at a small gap, and a 41 × 41 map beside a 65 × 65.
//
// The peak memory of a big map is measured apart, in a process of its own
// (exact_memory_driver.cpp), and the numpy peer by exact_numpy_peer.py.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <complex>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "prepare_and_run.h"
#include "study_w1.h"

namespace {

int thread_count(const benchmark::State& state) {
  return state.range(0) > 0 ? static_cast<int>(state.range(0)) : static_cast<int>(std::thread::hardware_concurrency());
}

// Six threads too: the most a developer takes of a machine shared by several (15 vCPUs, up
// to seven developers), where every core is not ours to time.
void one_thread_and_all_cores(benchmark::internal::Benchmark* b) {
  b->Arg(1)->Arg(6)->Arg(0)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);
}

// The transform's size as the plan's summary gives it ("… transforms NX × NY, …").
bool transform_size(const std::string& summary, int& nx, int& ny) {
  const std::size_t at = summary.find("transforms ");
  if (at == std::string::npos) return false;
  const char* text = summary.c_str() + at + 11;
  char* end = nullptr;
  nx = static_cast<int>(std::strtol(text, &end, 10));
  while (*end && (*end < '0' || *end > '9')) ++end;  // " × "
  ny = static_cast<int>(std::strtol(end, nullptr, 10));
  return nx > 0 && ny > 0;
}

// Runs of a prepared plan, timed; the plan's summary is the label.
void time_runs(benchmark::State& state, const proxsim::StudyPlan& plan, const proxsim::RunOptions& options = {}) {
  for (auto _ : state) {
    proxsim::StudyResult result = plan.run(options);
    benchmark::DoNotOptimize(result.intensity.data());
  }
  state.SetLabel(plan.summary());
}

void BM_ExactW1Run(benchmark::State& state) {
  const proxsim::StudyPlan plan = proxsim::StudyPlan::prepare(w1::exact_definition());
  proxsim::RunOptions options;
  options.threads = thread_count(state);
  time_runs(state, plan, options);
  state.counters["threads"] = options.threads;
}
BENCHMARK(BM_ExactW1Run)->Apply(one_thread_and_all_cores);

// The engine's transforms for W1: per direction, NY rows of NX along x, then the map's
// 1001 columns of NY along y. W1's transform (N ≤ 4096) takes every map point, so the map's
// columns are the transform's first 1001. The engine gathers them into contiguous blocks
// before transforming them (FFTW's estimated plans for strided columns run several times
// slower); the floor takes them already contiguous, and leaves the gathering out.
void BM_ExactW1FftFloor(benchmark::State& state) {
  const proxsim::StudyPlan plan = proxsim::StudyPlan::prepare(w1::exact_definition());
  int nx = 0, ny = 0;
  if (!transform_size(plan.summary(), nx, ny) || nx < w1::grid_points || ny < w1::grid_points) {
    state.SkipWithError(("no single transform per direction in the plan: " + plan.summary()).c_str());
    return;
  }
  const int directions = 81, columns = w1::grid_points;
  const int threads = thread_count(state);
  const std::size_t grid = static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny);
  const std::size_t points = grid + static_cast<std::size_t>(columns) * static_cast<std::size_t>(ny);
  std::vector<fftw_complex*> buffers(static_cast<std::size_t>(threads));
  std::mt19937_64 random(3);
  // Small values: each direction's transforms multiply their size by about √(NX NY), and
  // the 81 of them must stay far from overflow.
  std::uniform_real_distribution<double> uniform(-1e-140, 1e-140);
  for (fftw_complex*& buffer : buffers) {
    buffer = fftw_alloc_complex(points);
    for (std::size_t k = 0; k < points; ++k) buffer[k][0] = uniform(random), buffer[k][1] = uniform(random);
  }
  // As the engine plans them: one row of NX, one column of NY, FFTW_ESTIMATE, any alignment
  // where rows do not keep the buffer's.
  auto flags = [](int n) { return FFTW_ESTIMATE | (n % 4 == 0 ? 0u : static_cast<unsigned>(FFTW_UNALIGNED)); };
  fftw_plan rows = fftw_plan_dft_1d(nx, buffers[0], buffers[0], FFTW_BACKWARD, flags(nx));
  fftw_plan cols = fftw_plan_dft_1d(ny, buffers[0], buffers[0], FFTW_BACKWARD, flags(ny));
  auto transform = [&](fftw_complex* buffer) {
    for (int r = 0; r < ny; ++r) fftw_execute_dft(rows, buffer + static_cast<std::size_t>(r) * nx, buffer + static_cast<std::size_t>(r) * nx);
    fftw_complex* gathered = buffer + grid;
    for (int c = 0; c < columns; ++c)
      fftw_execute_dft(cols, gathered + static_cast<std::size_t>(c) * ny, gathered + static_cast<std::size_t>(c) * ny);
  };
  for (auto _ : state) {
    std::vector<std::thread> team;
    for (int t = 0; t < threads; ++t)
      team.emplace_back([&, t] {
        for (int d = t; d < directions; d += threads) transform(buffers[static_cast<std::size_t>(t)]);
      });
    for (std::thread& worker : team) worker.join();
    benchmark::DoNotOptimize(buffers[0][0][0]);
  }
  fftw_destroy_plan(rows);
  fftw_destroy_plan(cols);
  for (fftw_complex* buffer : buffers) fftw_free(buffer);
  state.SetLabel(std::to_string(directions) + " × (" + std::to_string(ny) + " rows of " + std::to_string(nx) + ", " +
                 std::to_string(columns) + " columns of " + std::to_string(ny) + ")");
  state.counters["threads"] = threads;
}
BENCHMARK(BM_ExactW1FftFloor)->Apply(one_thread_and_all_cores);

void BM_ExactPeriodicCell(benchmark::State& state) {
  proxsim::RunOptions options;
  options.threads = 1;
  time_prepare_and_run(state, w1::periodic_cell(), options);
}
BENCHMARK(BM_ExactPeriodicCell)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);

// W1's holes as squares (painted corners) or as circles of diameter 2 µm, the squares' side
// (a Bessel function per plane wave and hole group).
proxsim::StudyDefinition w1_with_holes(bool round) {
  proxsim::StudyDefinition s = w1::exact_definition();
  if (!round) return s;
  s.mask.shapes.clear();
  for (const proxsim::Rectangle& r : w1::holes())
    s.mask.shapes.emplace_back(proxsim::Circle{{0.5 * (r.x1 + r.x2), 0.5 * (r.y1 + r.y2)}, w1::hole / 2, {1, 0}});
  return s;
}

void round_holes_or_not(benchmark::internal::Benchmark* b) {
  b->Arg(0)->Arg(1)->ArgName("round")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);
}

void BM_ExactPrepareAndRun(benchmark::State& state) {
  time_prepare_and_run(state, w1_with_holes(state.range(0) != 0));
}
BENCHMARK(BM_ExactPrepareAndRun)->Apply(round_holes_or_not);

void BM_ExactSecondRun(benchmark::State& state) {
  const proxsim::StudyPlan plan = proxsim::StudyPlan::prepare(w1_with_holes(state.range(0) != 0));
  benchmark::DoNotOptimize(plan.run().intensity.data());  // the first run, untimed
  time_runs(state, plan);
}
BENCHMARK(BM_ExactSecondRun)->Apply(round_holes_or_not);

// The few-point paths: a 2 µm circle at a gap of half a µm as one point (intensity_at,
// as the resist's edge finding asks) and as a 41 × 41 map over 8 µm, planned and run,
// each beside the same map of 65 × 65 points, which always takes the tiles.
proxsim::StudyDefinition small_gap_circle(int points, double gap) {
  proxsim::StudyDefinition s;
  s.model = proxsim::Model::exact;
  s.mask.shapes = {proxsim::Circle{{0, 0}, 2, {1, 0}}};
  s.mask.background = 0;
  s.spectrum.lines = {{0.365, 1}};
  s.gaps = {gap};
  const double half = points > 1 ? 4 : 0;
  s.grid = {{-half, half, points}, {-half, half, points}};
  return s;
}

void BM_ExactSmallGapPoint(benchmark::State& state) {
  const proxsim::StudyPlan plan = proxsim::StudyPlan::prepare(small_gap_circle(1, 0.5));
  for (auto _ : state) {
    double x = 0, y = 0, value = 0;
    plan.intensity_at(0, &x, &y, 1, &value);
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_ExactSmallGapPoint)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);

void BM_ExactSmallMap(benchmark::State& state) {
  time_prepare_and_run(state, small_gap_circle(static_cast<int>(state.range(0)), 10));
}
BENCHMARK(BM_ExactSmallMap)->Arg(41)->Arg(65)->ArgName("points")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();
