// Speed of the study engine on W1 (study_w1.h: 10⁴ holes, a 1001 × 1001 grid, the sheet's
// 81 directions), beside two yardsticks measured in the same run:
//
// - the floor: the bare complex products of the engine's shapes through OpenBLAS's
//   cblas_zgemm, one (1001 × K)·(K × 1001) per direction, K = 200 distinct corners;
// - the sheet path's per-rectangle method on the same grid: per rectangle and direction the
//   x and y Fresnel differences per column and row, and their product summed per grid
//   point, register-blocked as the sheet's AVX2 field kernel does it. The whole of W1 that
//   way takes minutes, so it runs 100 of the 10⁴ rectangles, and the counter
//   w1_seconds scales the time to all of them (every part of it is linear in the count).
//
// Planning (StudyPlan::prepare) and running are timed apart, with the product's depth K
// that the engine takes by default (1: W1's corner rows are all proportional) and the
// full one (200), each beside the floor of that depth; and the full product phase alone
// (the engine's fused kernel on tables of W1's shapes). Arguments: threads, 0 for every
// core; K.
#include <benchmark/benchmark.h>
#include <cblas.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fresnel/fresnel_full_precision.h"
#include "fresnel_model/intensity_kernel.h"
#include "study_w1.h"

namespace {

using proxsim::study::intensity_kernel;

int thread_count(const benchmark::State& state) {
  return state.range(0) > 0 ? static_cast<int>(state.range(0))
                            : static_cast<int>(std::thread::hardware_concurrency());
}

// Each timed once per repetition, wall time, three repetitions (their median is the figure):
// one thread, then every core.
void one_thread_and_all_cores(benchmark::internal::Benchmark* b) {
  b->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);
}

// The same with the product's depth K as the second argument: 1, the one class of
// proportional corner rows W1's array gathers into (the engine's default), and 200, its
// distinct corners per axis (the full product, PlanOptions::reduce_corners off).
void by_threads_and_depth(benchmark::internal::Benchmark* b) {
  for (int depth : {1, 200}) b->Args({1, depth})->Args({0, depth});
  b->ArgNames({"threads", "K"})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
  b->Repetitions(3);
}

proxsim::PlanOptions plan_options(const benchmark::State& state) {
  proxsim::PlanOptions options;
  options.reduce_corners = state.range(1) == 1;
  return options;
}

// The depth the plan's product has, as its summary tells it ("… in N classes …").
int plan_depth(const proxsim::StudyPlan& plan) {
  // "… corners in K classes" (or "in 1 class").
  const std::string summary = plan.summary();
  const std::size_t at = summary.find(" class");
  if (at == std::string::npos) return -1;
  const std::size_t from = summary.rfind(' ', at - 1) + 1;
  return std::atoi(summary.c_str() + from);
}

// The sheet's disc: (i, j) in −5 … 5 with i² + j² ≤ 25, shift ((i z) α) / 5.
struct Shift {
  int i, j;
};
std::vector<Shift> sheet_directions() {
  std::vector<Shift> directions;
  for (int i = -5; i <= 5; ++i)
    for (int j = -5; j <= 5; ++j)
      if (i * i + j * j <= 25) directions.push_back({i, j});
  return directions;
}
double sheet_shift(int i) { return ((i * w1::gap) * w1::half_angle) / 5.0; }

void BM_W1Prepare(benchmark::State& state) {
  for (auto _ : state) {
    proxsim::StudyPlan plan = proxsim::StudyPlan::prepare(w1::definition(), plan_options(state));
    benchmark::DoNotOptimize(plan);
  }
}
BENCHMARK(BM_W1Prepare)
    ->Args({0, 1})
    ->Args({0, 200})
    ->ArgNames({"", "K"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_W1Run(benchmark::State& state) {
  const proxsim::StudyPlan plan = proxsim::StudyPlan::prepare(w1::definition(), plan_options(state));
  if (plan_depth(plan) != state.range(1)) {
    state.SkipWithError(("the plan's depth is not K: " + plan.summary()).c_str());
    return;
  }
  proxsim::RunOptions options;
  options.threads = thread_count(state);
  for (auto _ : state) {
    proxsim::StudyResult result = plan.run(options);
    benchmark::DoNotOptimize(result.intensity.data());
  }
  state.counters["threads"] = options.threads;
}
BENCHMARK(BM_W1Run)->Apply(by_threads_and_depth);

// As many one-thread runs of one plan at once as there are cores, each from its own
// thread (the engine is reentrant): the throughput that BM_W1Run/threads:0 is held to.
// study_seconds is the wall time over the number of studies.
void BM_W1ManyStudies(benchmark::State& state) {
  const proxsim::StudyPlan plan = proxsim::StudyPlan::prepare(w1::definition(), plan_options(state));
  const int studies = static_cast<int>(std::thread::hardware_concurrency());
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> team;
    for (int k = 0; k < studies; ++k)
      team.emplace_back([&plan] {
        proxsim::RunOptions options;
        options.threads = 1;
        proxsim::StudyResult result = plan.run(options);
        benchmark::DoNotOptimize(result.intensity.data());
      });
    for (std::thread& t : team) t.join();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["studies"] = studies;
  state.counters["study_seconds"] = seconds / static_cast<double>(state.iterations()) / studies;
}
BENCHMARK(BM_W1ManyStudies)
    ->Args({0, 1})
    ->Args({0, 200})
    ->ArgNames({"", "K"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3);

// The floor: 81 products C = A · B of A (1001 × K) and B (K × 1001), complex double,
// row-major, as the engine's per-direction product has them.
void BM_W1ZgemmFloor(benchmark::State& state) {
  const int n = w1::grid_points, depth = static_cast<int>(state.range(1));
  const int products = static_cast<int>(sheet_directions().size());
  std::mt19937_64 random(11);
  std::uniform_real_distribution<double> uniform(-0.5, 0.5);
  std::vector<std::complex<double>> a(static_cast<std::size_t>(n) * depth), b(a.size()),
      c(static_cast<std::size_t>(n) * n);
  for (auto& v : a) v = {uniform(random), uniform(random)};
  for (auto& v : b) v = {uniform(random), uniform(random)};
  const int threads = thread_count(state);
  openblas_set_num_threads(threads);
  const std::complex<double> one(1, 0), zero(0, 0);
  for (auto _ : state) {
    for (int k = 0; k < products; ++k)
      cblas_zgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, n, n, depth, &one, a.data(), depth,
                  b.data(), n, &zero, c.data(), n);
    benchmark::DoNotOptimize(c.data());
  }
  state.counters["threads"] = threads;
  state.counters["products"] = products;
}
BENCHMARK(BM_W1ZgemmFloor)->Apply(by_threads_and_depth);

// ---- The sheet path's per-rectangle method ---------------------------------------------

typedef double v4 __attribute__((vector_size(32)));

constexpr int rows_padded = 1004;  // a multiple of the four lanes

struct SheetTables {
  int rectangles = 0;
  // Per distinct x shift: C and S differences of rectangle p at column i, [i][p].
  std::vector<std::vector<double>> x_c, x_s;
  // Per distinct y shift: the same at row j, [p][j], rows padded.
  std::vector<std::vector<double>> y_c, y_s;
};

// C(v2) − C(v1), S(v2) − S(v1) with v = s ((edge − point) − shift), as the sheet forms them,
// times factor (½ for the x tables, which folds in the field's 1/2).
void edge_differences(double first, double second, const double* points, int count, double shift,
                      double scale, double factor, double* c, double* s, int stride) {
  std::vector<double> v1(count), v2(count), c1(count), s1(count), c2(count), s2(count);
  for (int k = 0; k < count; ++k) {
    v1[k] = scale * ((first - points[k]) - shift);
    v2[k] = scale * ((second - points[k]) - shift);
  }
  fresnel_full_precision_batch(v1.data(), count, c1.data(), s1.data());
  fresnel_full_precision_batch(v2.data(), count, c2.data(), s2.data());
  for (int k = 0; k < count; ++k) {
    c[static_cast<std::size_t>(k) * stride] = (c2[k] - c1[k]) * factor;
    s[static_cast<std::size_t>(k) * stride] = (s2[k] - s1[k]) * factor;
  }
}

// Two columns by four rows held in registers over every rectangle, the sheet's AVX2 block
// on its cheapest exact path for real transmissions (x tables halved, t = 1 here):
//   w = (Cx + i Sx)(Cy + i Sy) / (2i),  field += t w.
__attribute__((target("avx2"))) void sheet_block(const double* x_c0, const double* x_s0,
                                                 const double* x_c1, const double* x_s1,
                                                 const double* y_c, const double* y_s,
                                                 int rectangles, double* out) {
  v4 re0 = {0, 0, 0, 0}, im0 = re0, re1 = re0, im1 = re0;
  const v4 ar = {1, 1, 1, 1};
  for (int p = 0; p < rectangles; ++p) {
    v4 cy, sy;
    std::memcpy(&cy, y_c + static_cast<std::size_t>(p) * rows_padded, sizeof cy);
    std::memcpy(&sy, y_s + static_cast<std::size_t>(p) * rows_padded, sizeof sy);
    const v4 cx0 = x_c0[p] - v4{}, sx0 = x_s0[p] - v4{}, cx1 = x_c1[p] - v4{}, sx1 = x_s1[p] - v4{};
    re0 = ar * (cx0 * sy + sx0 * cy) + re0;
    im0 = ar * (sx0 * sy - cx0 * cy) + im0;
    re1 = ar * (cx1 * sy + sx1 * cy) + re1;
    im1 = ar * (sx1 * sy - cx1 * cy) + im1;
  }
  const v4 i0 = re0 * re0 + im0 * im0, i1 = re1 * re1 + im1 * im1;
  std::memcpy(out, &i0, sizeof i0);
  std::memcpy(out + 4, &i1, sizeof i1);
}

void BM_W1SheetMethod(benchmark::State& state) {
  const int rectangles = 100;
  const std::vector<proxsim::Rectangle> all = w1::holes();
  const std::vector<proxsim::Rectangle> some(all.begin(), all.begin() + rectangles);
  const int n = w1::grid_points;
  std::vector<double> grid(n);
  for (int k = 0; k < n; ++k)
    grid[k] = k * ((w1::grid_to - w1::grid_from) / (n - 1)) + w1::grid_from;
  const std::vector<Shift> directions = sheet_directions();
  const double scale = std::sqrt(2 / (w1::wavelength * w1::gap));
  const int threads = thread_count(state);
  std::vector<double> map(static_cast<std::size_t>(n) * n);  // by column: threads own columns

  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    std::fill(map.begin(), map.end(), 0.0);
    // Tables per distinct shift (11 of each), shared by the directions that have it.
    SheetTables t;
    t.rectangles = rectangles;
    t.x_c.assign(11, std::vector<double>(static_cast<std::size_t>(n + 1) * rectangles));
    t.x_s = t.x_c;
    t.y_c.assign(11, std::vector<double>(static_cast<std::size_t>(rectangles) * rows_padded));
    t.y_s = t.y_c;
    auto tabulate = [&](int part) {
      for (int slot = part; slot < 22; slot += threads) {
        const bool along_x = slot < 11;
        const int k = slot % 11;
        const double shift = sheet_shift(k - 5);
        for (int p = 0; p < rectangles; ++p) {
          if (along_x)
            edge_differences(some[p].x1, some[p].x2, grid.data(), n, shift, scale, 0.5,
                             t.x_c[k].data() + p, t.x_s[k].data() + p, rectangles);
          else
            edge_differences(some[p].y1, some[p].y2, grid.data(), n, shift, scale, 1.0,
                             t.y_c[k].data() + static_cast<std::size_t>(p) * rows_padded,
                             t.y_s[k].data() + static_cast<std::size_t>(p) * rows_padded, 1);
        }
      }
    };
    // Per direction, pairs of columns over blocks of four rows; threads take column pairs.
    auto field = [&](int part) {
      double block[8];
      for (const Shift& d : directions) {
        const std::vector<double>&xc = t.x_c[d.i + 5], &xs = t.x_s[d.i + 5];
        const std::vector<double>&yc = t.y_c[d.j + 5], &ys = t.y_s[d.j + 5];
        for (int i = 2 * part; i < n; i += 2 * threads) {
          const std::size_t c0 = static_cast<std::size_t>(i) * rectangles, c1 = c0 + rectangles;
          for (int j = 0; j < n; j += 4) {
            sheet_block(xc.data() + c0, xs.data() + c0, xc.data() + c1, xs.data() + c1,
                        yc.data() + j, ys.data() + j, rectangles, block);
            for (int r = 0; r < 4 && j + r < n; ++r) {
              map[static_cast<std::size_t>(i) * n + j + r] += block[r] / 81.0;
              if (i + 1 < n)
                map[static_cast<std::size_t>(i + 1) * n + j + r] += block[4 + r] / 81.0;
            }
          }
        }
      }
    };
    std::vector<std::thread> team;
    for (int w = 0; w < threads; ++w) team.emplace_back(tabulate, w);
    for (std::thread& w : team) w.join();
    team.clear();
    for (int w = 0; w < threads; ++w) team.emplace_back(field, w);
    for (std::thread& w : team) w.join();
    benchmark::DoNotOptimize(map.data());
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  seconds /= static_cast<double>(state.iterations());
  // The same 100 holes as a study: the two methods' maps agree to rounding.
  proxsim::StudyDefinition part = w1::definition();
  part.mask.shapes.assign(some.begin(), some.end());
  const proxsim::StudyResult study = proxsim::StudyPlan::prepare(part).run();
  double largest = 0;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i)
      largest = std::max(largest,
                         std::fabs(study.at(0, j, i) - map[static_cast<std::size_t>(i) * n + j]));
  state.counters["largest_difference"] = largest;
  const double point_rectangles =
      rectangles * static_cast<double>(n) * n * static_cast<double>(directions.size());
  state.counters["threads"] = threads;
  state.counters["rectangles"] = rectangles;
  // Seconds for all of W1's rectangles: the measured time × 10⁴ / 100.
  state.counters["w1_seconds"] = seconds * static_cast<double>(all.size()) / rectangles;
  // Wall ns per rectangle, grid point and direction, to set beside the sheet's own kernel.
  state.counters["ns_per_point_rectangle"] = seconds * 1e9 / point_rectangles;
}
BENCHMARK(BM_W1SheetMethod)->Apply(one_thread_and_all_cores);

// ---- The product phase alone ------------------------------------------------------------
//
// The engine's own fused kernel over W1's product (81 directions × 1001 × 1001 points,
// depth 200) in the engine's order, with tables of 11 shifts per axis packed as the engine
// packs them and the intensity added into a map: the run without its tables.

struct ProductTables {
  static constexpr int shifts = 11;
  std::size_t depth = 200, pairs = 501, panels = 126;
  std::vector<double> p[2], q[2];  // re, im; per shift, pair or panel, packed
  ProductTables() {
    std::mt19937_64 random(3);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    for (int part = 0; part < 2; ++part) {
      p[part].resize(shifts * pairs * 2 * depth);
      q[part].resize(shifts * panels * 8 * depth);
      for (double& v : p[part]) v = uniform(random);
      for (double& v : q[part]) v = 0.1 * uniform(random);
    }
  }
};

// The engine's tile loop: tiles of 80 × 80 points (40 pairs by 10 panels, the engine's side
// for depth 200), every direction over each tile.
void product_phase(const ProductTables& t, std::vector<double>& map) {
  const intensity_kernel kernel = proxsim::study::fastest_intensity_kernel();
  const std::vector<Shift> directions = sheet_directions();
  const std::size_t n = w1::grid_points, depth = t.depth;
  double block[16];
  for (std::size_t pa0 = 0; pa0 < t.pairs; pa0 += 40)
    for (std::size_t pn0 = 0; pn0 < t.panels; pn0 += 10)
      for (const Shift& d : directions) {
        const std::size_t pb = static_cast<std::size_t>(d.j + 5) * t.pairs * 2 * depth;
        const std::size_t qb = static_cast<std::size_t>(d.i + 5) * t.panels * 8 * depth;
        for (std::size_t pn = pn0; pn < std::min(t.panels, pn0 + 10); ++pn)
          for (std::size_t pa = pa0; pa < std::min(t.pairs, pa0 + 40); ++pa) {
            const std::size_t po = pb + pa * 2 * depth, qo = qb + pn * 8 * depth;
            kernel(t.p[0].data() + po, t.p[1].data() + po, t.q[0].data() + qo, t.q[1].data() + qo,
                   depth, 0, 0, block);
            for (std::size_t r = 0; r < 2 && 2 * pa + r < n; ++r)
              for (std::size_t c = 0; c < 8 && 8 * pn + c < n; ++c)
                map[(2 * pa + r) * n + 8 * pn + c] += block[8 * r + c] / 81.0;
          }
      }
}

void BM_W1ProductPhase(benchmark::State& state) {
  static const ProductTables tables;
  std::vector<double> map(static_cast<std::size_t>(w1::grid_points) * w1::grid_points);
  for (auto _ : state) {
    std::fill(map.begin(), map.end(), 0.0);
    product_phase(tables, map);
    benchmark::DoNotOptimize(map.data());
  }
}
BENCHMARK(BM_W1ProductPhase)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3);

// ---- The corner sums of the tables -------------------------------------------------------
//
// P[j][a] = Σ_b M_ab E(s ((Y_b − y_j) − O_y)) for every row j and each of the 11 y shifts,
// eight rows at a time, through the engine's sparse sums: W1's M is dense (every one of its
// 200 x corners meets every one of its 200 y corners), the sums' hardest case.

void BM_W1CornerSums(benchmark::State& state) {
  const std::size_t corners = 2 * w1::holes_per_side, groups = (w1::grid_points + 7) / 8;
  const int shifts = 11;
  // M_ab = σ_a σ_b / (2i), σ alternating −1, +1 along the sorted edges; rows by x corner.
  std::vector<std::size_t> row_start(corners + 1);
  std::vector<int> column;
  std::vector<double> value_re, value_im;
  for (std::size_t a = 0; a < corners; ++a) {
    row_start[a] = column.size();
    for (std::size_t b = 0; b < corners; ++b) {
      const double sign = ((a + b) % 2 == 0 ? 1.0 : -1.0);
      column.push_back(static_cast<int>(b));
      value_re.push_back(0);
      value_im.push_back(-0.5 * sign);
    }
  }
  row_start[corners] = column.size();
  std::mt19937_64 random(5);
  std::uniform_real_distribution<double> uniform(-0.5, 0.5);
  std::vector<double> e_re(8 * corners), e_im(8 * corners), out_re(8 * corners),
      out_im(8 * corners);
  for (double& v : e_re) v = uniform(random);
  for (double& v : e_im) v = uniform(random);
  const proxsim::study::corner_sums_kernel sparse = proxsim::study::fastest_corner_sums();
  for (auto _ : state) {
    for (std::size_t item = 0; item < shifts * groups; ++item) {
      sparse(row_start.data(), column.data(), value_re.data(), value_im.data(), corners,
             e_re.data(), e_im.data(), out_re.data(), out_im.data());
      benchmark::DoNotOptimize(out_re.data());
    }
  }
}
BENCHMARK(BM_W1CornerSums)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();
