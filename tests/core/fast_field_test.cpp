// The fast field against its straightforward twin, bit for bit, over randomized states
// with the cases where a shortcut could go wrong: reversed and zero-width edges, offsets
// of exactly 0, of exactly +-20 Fresnel units and just below 20, far-away apertures,
// signed zero, subnormal, infinite and NaN values, gap 0, every grid shape, and every
// kernel and thread count.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "field/field.h"
#include "fresnel/fresnel_tables.h"
#include "run/run.h"
#include "state/sim_state.h"
#include "sheet_builder.h"

namespace {

struct random_case {
  const char* name;
  int x_steps, y_steps, aperture_count;
  double gap;           // 16 with wavelength 0.5 makes 20 Fresnel units 40 length units
  const char* special;  // "", "nan-amp", "inf-amp", "nan-edge", "nan-grid", "inf-wavelength"
};

double pick(std::mt19937_64& random, const std::vector<double>& choices) {
  return choices[random() % choices.size()];
}

// Grid coordinates as the field computes them, so that edges can sit exactly on them.
double grid_x(int i) {
  return i * ((sim_state.x_max - sim_state.x_min) / sim_state.x_steps) + sim_state.x_min;
}
double grid_y(int j) {
  return j * ((sim_state.y_max - sim_state.y_min) / sim_state.y_steps) + sim_state.y_min;
}

void fill_state(const random_case& c, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  sim_state.wavelength = 0.5;
  sim_state.gap = c.gap;
  sim_state.x_min = -30 + 10 * uniform(random);
  sim_state.x_max = 30 + 10 * uniform(random);
  sim_state.y_min = -25;
  sim_state.y_max = 25;
  sim_state.x_steps = c.x_steps;
  sim_state.y_steps = c.y_steps;
  sim_state.aperture_count = c.aperture_count;
  const double largest_below_20 = std::nextafter(20.0, 0.0);
  aperture_columns& t = sim_state.aperture_table;
  for (int p = 0; p < c.aperture_count && p < aperture_capacity; ++p) {
    const double centre_x = 40 * uniform(random), centre_y = 35 * uniform(random);
    const double half_w = 0.1 + 15 * std::fabs(uniform(random)),
                 half_h = 0.1 + 15 * std::fabs(uniform(random));
    t.x1[p] = centre_x - half_w;
    t.x2[p] = centre_x + half_w;
    t.y1[p] = centre_y - half_h;
    t.y2[p] = centre_y + half_h;
    const int i = c.x_steps > 0 ? static_cast<int>(random() % (c.x_steps + 1)) : 0;
    const int j = c.y_steps > 0 ? static_cast<int>(random() % (c.y_steps + 1)) : 0;
    switch (random() % 10) {
      case 0:
        std::swap(t.x1[p], t.x2[p]);
        break;  // reversed
      case 1:
        t.y2[p] = t.y1[p];
        break;  // zero width
      case 2:
        t.x1[p] = grid_x(i);
        t.y2[p] = grid_y(j);
        break;  // offsets of exactly 0
      case 3:
        t.x2[p] = grid_x(i) + 40;
        t.y1[p] = grid_y(j) - 40;
        break;  // exactly +-20 units
      case 4:
        t.x1[p] = grid_x(i) + 2 * largest_below_20;
        break;  // just below 20 units
      case 5:
        t.x1[p] = 300;
        t.x2[p] = 400;
        break;  // far away
      case 6:
        t.x2[p] = grid_x(i) + 1e-310;
        break;  // subnormal offset
      default:
        break;
    }
    t.amp_re[p] =
        pick(random, {uniform(random), 1.0, -1.0, 0.0, -0.0, 5e-324, -2e-310, uniform(random)});
    t.amp_im[p] = pick(random, {uniform(random), 0.0, -0.0, 0.0, 1e-320, uniform(random)});
  }
  const std::string special = c.special;
  if (c.aperture_count > 0) {
    const int p = c.aperture_count / 2;
    if (special == "nan-amp") t.amp_im[p] = NAN;
    if (special == "inf-amp") t.amp_re[p] = -INFINITY;
    if (special.find("nan-edge") != std::string::npos) t.y1[p] = NAN;
  }
  if (special.rfind("real-amps", 0) == 0)
    for (int p = 0; p < c.aperture_count; ++p) t.amp_im[p] = p % 3 ? 0.0 : -0.0;
  if (special == "nan-grid") sim_state.x_min = NAN;
  if (special == "inf-wavelength") sim_state.wavelength = INFINITY;
  build_fresnel_tables();
}

// Equal as a map would print them: the same bits, except that a zero's sign may differ
// (the intensity squares it away) and NaNs need only agree in sign.
bool same_for_the_map(double expected, double got) {
  if (std::isnan(expected) || std::isnan(got))
    return std::isnan(expected) && std::isnan(got) && std::signbit(expected) == std::signbit(got);
  if (expected == 0 && got == 0) return true;
  std::uint64_t a, b;
  std::memcpy(&a, &expected, 8);
  std::memcpy(&b, &got, 8);
  return a == b;
}

TEST(FastField, MatchesTheReferenceBitForBit) {
  const random_case cases[] = {
      {"one point", 1, 1, 3, 16, ""},
      {"full grid", 140, 140, 4, 16, ""},
      {"odd narrow grid", 17, 3, 40, 16, ""},
      {"widths off the vector size", 9, 33, 25, 16, ""},
      {"no apertures", 12, 12, 0, 16, ""},
      {"one aperture", 5, 47, 1, 16, ""},
      {"a full sheet", 20, 13, 686, 16, ""},
      {"a full table", 6, 4, 1001, 16, ""},
      {"gap 0", 24, 24, 30, 0, ""},
      {"real transmissions", 33, 21, 40, 16, "real-amps"},
      {"real transmissions and a NaN", 8, 9, 6, 16, "real-amps nan-edge"},
      {"NaN transmission", 10, 11, 12, 16, "nan-amp"},
      {"infinite transmission", 10, 11, 12, 16, "inf-amp"},
      {"NaN edge", 10, 11, 12, 16, "nan-edge"},
      {"NaN grid", 6, 7, 5, 16, "nan-grid"},
      {"infinite wavelength", 6, 7, 5, 16, "inf-wavelength"},
      {"x_steps 0", 0, 9, 5, 16, ""},
      {"negative steps", -1, 9, 5, 16, ""},
  };
  const double shifts[][2] = {{0, 0},     {1.5, 0},     {1.5, -0.75},
                              {0, -0.75}, {1.5, -0.75}, {-0.0, 2e-300}};
  const field_kernel_kind kernels[] = {field_kernel_portable, field_kernel_avx2,
                                       field_kernel_avx512};
  std::uint64_t seed = 1;
  for (const int mode : {fresnel_mode_tables, fresnel_mode_full_precision})
    for (const auto& c : cases) {
      fill_state(c, seed++);
      begin_field_run(mode, 1);  // the reference reads the mode too
      // The reference for every shift, first.
      std::vector<std::vector<double>> expected;
      for (const auto& shift : shifts) {
        compute_field_reference(&shift[0], &shift[1]);
        std::vector<double> grids;
        for (int i = 0; i < grid_capacity; ++i)
          for (int j = 0; j < grid_capacity; ++j) {
            grids.push_back(sim_state.field_re[i][j]);
            grids.push_back(sim_state.field_im[i][j]);
          }
        expected.push_back(grids);
      }
      for (field_kernel_kind kernel : kernels) {
        if (!select_field_kernel(kernel)) continue;
        for (int threads : {1, 2, 7}) {
          begin_field_run(mode, threads);
          for (std::size_t s = 0; s < sizeof shifts / sizeof shifts[0]; ++s) {
            // Poison the used corner: the fast path must write all of it.
            for (int i = 0; i <= c.x_steps; ++i)
              for (int j = 0; j <= c.y_steps; ++j)
                sim_state.field_re[i][j] = sim_state.field_im[i][j] = 99.0;
            compute_field(&shifts[s][0], &shifts[s][1]);
            for (int i = 0; i <= (c.x_steps < 0 ? -1 : c.x_steps); ++i)
              for (int j = 0; j <= c.y_steps; ++j) {
                const double* want = &expected[s][2 * (i * grid_capacity + j)];
                ASSERT_TRUE(same_for_the_map(want[0], sim_state.field_re[i][j]) &&
                            same_for_the_map(want[1], sim_state.field_im[i][j]))
                    << (mode == fresnel_mode_full_precision ? "exact mode, " : "") << c.name << ", kernel "
                    << kernel << ", " << threads << " threads, shift " << s << ", point (" << i
                    << ", " << j << "): " << want[0] << " + " << want[1] << "i vs "
                    << sim_state.field_re[i][j] << " + " << sim_state.field_im[i][j] << "i";
              }
          }
          end_field_run();
        }
      }
    }
  select_field_kernel(field_kernel_automatic);
}

// The 81 shifts of the illumination disc for the state's gap and half-angle, in run order.
int disc_shifts(double half_angle, double* Ox, double* Oy) {
  int count = 0;
  for (int i = -5; i <= 5; ++i)
    for (int j = -5; j <= 5; ++j) {
      if (i * i + j * j > 25) continue;
      Ox[count] = ((i * sim_state.gap) * half_angle) / 5;
      Oy[count] = ((j * sim_state.gap) * half_angle) / 5;
      ++count;
    }
  return count;
}

// The straightforward sequence: the reference field and accumulate_intensity per shift.
std::vector<double> reference_disc_intensity(int mode, const double* Ox, const double* Oy, int count) {
  begin_field_run(mode, 1);
  clear_intensity();
  for (int s = 0; s < count; ++s) {
    compute_field_reference(&Ox[s], &Oy[s]);
    accumulate_intensity();
  }
  end_field_run();
  return std::vector<double>(&sim_state.intensity[0][0],
                             &sim_state.intensity[0][0] + grid_capacity * grid_capacity);
}

bool count_progress(int done, int total, void* context) {
  std::vector<int>* calls = static_cast<std::vector<int>*>(context);
  calls->push_back(done);
  return total == 81;
}

// The run's sequence, all shifts through each piece, against the straightforward one,
// reference field then accumulate_intensity per shift, over the same randomized states:
// the intensity bit for bit (a NaN's sign may differ between kernels' zero paths only
// through the field, which squaring keeps), for every kernel and 1, 2 and 7 threads.
TEST(FastRun, AccumulatesTheDiscAsTheReferenceSequence) {
  // Exact mode for the first three; the rest share its tables code.
  const random_case cases[] = {
      {"odd narrow grid", 17, 3, 40, 16, ""},
      {"widths off the pieces", 9, 33, 25, 16, ""},
      {"NaN transmission", 10, 11, 12, 16, "nan-amp"},
      {"full grid", 140, 140, 1, 16, ""},
      {"a full sheet", 6, 4, 686, 16, ""},
      {"gap 0", 24, 24, 30, 0, ""},
      {"real transmissions", 33, 21, 40, 16, "real-amps"},
      {"real transmissions and a NaN", 8, 9, 6, 16, "real-amps nan-edge"},
      {"no apertures", 12, 12, 0, 16, ""},
  };
  const field_kernel_kind kernels[] = {field_kernel_portable, field_kernel_avx2,
                                       field_kernel_avx512};
  std::uint64_t seed = 100;
  for (const int mode : {fresnel_mode_tables, fresnel_mode_full_precision})
    for (const auto& c : cases) {
      if (mode == fresnel_mode_full_precision && &c - cases >= 3) break;
      fill_state(c, seed++);
      double Ox[81], Oy[81];
      const int count = disc_shifts(mode == fresnel_mode_full_precision ? 0.05 : 0.03, Ox, Oy);
      const std::vector<double> expected = reference_disc_intensity(mode, Ox, Oy, count);
      for (field_kernel_kind kernel : kernels) {
        if (!select_field_kernel(kernel)) continue;
        for (int threads : {1, 2, 7}) {
          begin_field_run(mode, threads);
          clear_intensity();
          std::vector<int> calls;
          ASSERT_TRUE(accumulate_field_intensity(Ox, Oy, count, count_progress, &calls));
          end_field_run();
          std::vector<int> in_order(count);
          for (int s = 0; s < count; ++s) in_order[s] = s + 1;
          EXPECT_EQ(calls, in_order) << c.name << ", " << threads << " threads";
          for (int i = 0; i <= c.x_steps; ++i)
            for (int j = 0; j <= c.y_steps; ++j)
              ASSERT_TRUE(same_for_the_map(expected[i * grid_capacity + j], sim_state.intensity[i][j]))
                  << (mode == fresnel_mode_full_precision ? "exact mode, " : "") << c.name << ", kernel "
                  << kernel << ", " << threads << " threads, point (" << i << ", " << j
                  << "): " << expected[i * grid_capacity + j] << " vs " << sim_state.intensity[i][j];
        }
      }
    }
  select_field_kernel(field_kernel_automatic);
}

// The tiny-value case, where no x table may be halved, over a whole disc: an aperture
// about 1e-160 wide and high at column 8, row 10 (both at 0) has Cx Cy near 1e-320 there, a
// subnormal product whose rounding the halving would change, and a transmission of
// 1e300 carries that into a normal intensity.
TEST(FastRun, TinyTableValuesKeepTheFullStep) {
  const random_case c = {"tiny", 30, 20, 2, 16, ""};
  fill_state(c, 7);
  sim_state.x_min = -8;
  sim_state.x_max = 22;
  aperture_columns& t = sim_state.aperture_table;
  t.x1[1] = grid_x(8);
  t.x2[1] = grid_x(8) + 2e-160;
  t.y1[1] = grid_y(10);
  t.y2[1] = grid_y(10) + 3.3e-160;
  t.amp_re[1] = 1e300;
  t.amp_im[1] = 0.7e300;
  t.amp_re[0] = t.amp_im[0] = 0;
  double Ox[81], Oy[81];
  const int count = disc_shifts(0.0, Ox, Oy);  // every shift 0: the offsets stay tiny
  const std::vector<double> expected = reference_disc_intensity(fresnel_mode_tables, Ox, Oy, count);
  ASSERT_GT(expected[8 * grid_capacity + 10], 1e-100);
  for (int threads : {1, 3}) {
    begin_field_run(fresnel_mode_tables, threads);
    clear_intensity();
    ASSERT_TRUE(accumulate_field_intensity(Ox, Oy, count, nullptr, nullptr));
    end_field_run();
    for (int i = 0; i <= c.x_steps; ++i)
      for (int j = 0; j <= c.y_steps; ++j)
        ASSERT_TRUE(same_for_the_map(expected[i * grid_capacity + j], sim_state.intensity[i][j]))
            << threads << " threads, point (" << i << ", " << j << "): "
            << expected[i * grid_capacity + j] << " vs " << sim_state.intensity[i][j];
  }
}

// Whole runs, sheet to map bytes, against the same run with the reference field: the
// shortcuts of the run itself (a repeated shift reuses its field) included.
TEST(FastRun, MapsEqualTheStraightforwardRun) {
  using test_support::sheet_parameters;
  sheet_parameters tilted;
  tilted.half_angle = "0.04";
  tilted.x_steps = "37";
  tilted.y_steps = "21";
  sheet_parameters normal = tilted;
  normal.half_angle = "0";
  sheet_parameters shadow = tilted;
  shadow.gap = "0";
  const std::vector<test_support::sheet_aperture> mask = {{"1", "0", "-4", "4", "-6", "6"},
                                                          {"0.6", "-0.8", "2", "9", "-3", "5"},
                                                          {"-1", "0", "-9", "-5", "8", "2"}};
  const std::string folder = test_support::make_scratch_folder();
  const std::string sheets[] = {
      test_support::make_sheet(tilted, mask), test_support::make_sheet(normal, mask),
      test_support::make_sheet(shadow, mask),
      test_support::read_file(std::string(PROXSIM_EXAMPLES_DIR) + "/phase_pair/IN_FM.txt")};
  const std::string sheet_path = folder + "/IN_FM.txt", map_path = folder + "/OUT_M.xls";
  for (const int mode : {fresnel_mode_tables, fresnel_mode_full_precision})
  for (const std::string& sheet : sheets) {
    test_support::write_file(sheet_path, sheet);
    run_options options = {};
    options.fresnel_mode = mode;
    options.sheet_path = sheet_path.c_str();
    options.map_path = map_path.c_str();
    options.field_function = compute_field_reference;
    ASSERT_EQ(run_ok, run_exposure(&options));
    const std::string expected = test_support::read_file(map_path);
    options.field_function = nullptr;
    for (int threads : {1, 2, 7}) {
      options.threads = threads;
      ASSERT_EQ(run_ok, run_exposure(&options));
      EXPECT_EQ(expected, test_support::read_file(map_path)) << threads << " threads";
    }
  }
}

}  // namespace

namespace {

struct stop_after {
  int limit;
  std::vector<int> calls;
  bool on_caller = true;
  pthread_t caller;
};

bool stop_at_limit(int done, int total, void* context) {
  stop_after* stop = static_cast<stop_after*>(context);
  stop->calls.push_back(done);
  stop->on_caller = stop->on_caller && pthread_equal(pthread_self(), stop->caller) && total == 81;
  return done < stop->limit;
}

// Progress comes from the calling thread, 1 to 81 in order, however many threads share
// the pieces; a stop after any of them ends the run with no map, and an earlier map at
// the path is gone.
TEST(FastRun, ProgressIsInOrderOnTheCallerAndAStopLeavesNoMap) {
  test_support::sheet_parameters p;
  p.half_angle = "0.03";
  p.x_steps = "60";
  p.y_steps = "45";
  const std::string folder = test_support::make_scratch_folder();
  const std::string sheet_path = folder + "/IN_FM.txt", map_path = folder + "/OUT_M.xls";
  test_support::write_file(sheet_path, test_support::make_sheet(p, {{"1", "0", "-4", "4", "-6", "6"},
                                                                    {"0.5", "0.5", "2", "9", "-3", "5"}}));
  for (int threads : {1, 2, 7})
    for (int limit : {1, 40, 81, 82}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, stop after " + std::to_string(limit));
      test_support::write_file(map_path, "an earlier run's map");
      stop_after stop = {limit, {}, true, pthread_self()};
      run_options options = {};
      options.sheet_path = sheet_path.c_str();
      options.map_path = map_path.c_str();
      options.threads = threads;
      options.progress = stop_at_limit;
      options.progress_context = &stop;
      const run_status status = run_exposure(&options);
      const int expected_calls = limit < 81 ? limit : 81;
      std::vector<int> in_order(expected_calls);
      for (int n = 0; n < expected_calls; ++n) in_order[n] = n + 1;
      EXPECT_EQ(stop.calls, in_order);
      EXPECT_TRUE(stop.on_caller);
      EXPECT_EQ(status, limit <= 81 ? run_stopped : run_ok);
      EXPECT_EQ(test_support::file_exists(map_path), limit > 81);
    }
}

}  // namespace
