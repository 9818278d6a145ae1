// The fast field against its straightforward twin, bit for bit, over randomized states
// with the cases where a shortcut could go wrong: reversed and zero-width edges, offsets
// of exactly 0, of exactly +-20 Fresnel units and just below 20, far-away apertures,
// signed zero, subnormal, infinite and NaN values, gap 0, every grid shape, and every
// kernel and thread count.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "field/field.h"
#include "fresnel/fresnel_tables.h"
#include "run/run.h"
#include "run/sim_state.h"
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
  for (const int mode : {fresnel_mode_tables, fresnel_mode_exact})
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
                    << (mode == fresnel_mode_exact ? "exact mode, " : "") << c.name << ", kernel "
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
  for (const std::string& sheet : sheets) {
    test_support::write_file(sheet_path, sheet);
    run_options options = {};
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
