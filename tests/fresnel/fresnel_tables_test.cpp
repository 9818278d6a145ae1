// The tabulated Fresnel integrals of the default mode: their documented errors against
// the exact integrals, and the properties of the two difference functions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "fresnel/fresnel_full_precision.h"
#include "fresnel/fresnel_tables.h"
#include "state/sim_state.h"

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

double exact_c(double x) {
  double c, s;
  fresnel_full_precision(x, &c, &s);
  return c;
}

double exact_s(double x) {
  double c, s;
  fresnel_full_precision(x, &c, &s);
  return s;
}

// The table value of one operand, F(v) = F(v) - F(0).
double table_c(double v) {
  const double zero = 0.0;
  return fresnel_c_diff(&zero, &v);
}

double table_s(double v) {
  const double zero = 0.0;
  return fresnel_s_diff(&zero, &v);
}

typedef double (*diff_fn)(const double*, const double*);

struct both_tables {
  const char* name;
  diff_fn diff;
  const double* table;
};

class FresnelTables : public ::testing::Test {
 protected:
  void SetUp() override { build_fresnel_tables(); }
  const both_tables tables[2] = {{"C", fresnel_c_diff, sim_state.fresnel_c},
                                 {"S", fresnel_s_diff, sim_state.fresnel_s}};
};

TEST_F(FresnelTables, BuildSetsStepAndEnds) {
  EXPECT_EQ(sim_state.fresnel_step, 0.02);
  EXPECT_TRUE(same_bits(sim_state.fresnel_c[0], 0.0));
  EXPECT_TRUE(same_bits(sim_state.fresnel_s[0], 0.0));
  // Entry 50 is Simpson's rule up to 1, good to 2e-9.
  EXPECT_NEAR(sim_state.fresnel_c[50], exact_c(1.0), 2e-9);
  EXPECT_NEAR(sim_state.fresnel_s[50], exact_s(1.0), 2e-9);
  // Entry 1000 is the last one read: at 20 the lookup jumps from it to the limit 1/2,
  // by about 1.3e-5 for C and 0.016 for S.
  EXPECT_NEAR(0.5 - sim_state.fresnel_c[1000], 1.3e-5, 0.05e-5);
  EXPECT_NEAR(0.5 - sim_state.fresnel_s[1000], 0.016, 0.0005);
}

// The entries against the exact integrals, range by range: within the documented bound,
// and not far inside it, since tables much closer to the exact values are other tables.
TEST_F(FresnelTables, EntriesHaveTheDocumentedErrors) {
  struct range_bound {
    int last_entry;  // entries (previous last, last_entry], at k * 0.02
    double bound;    // documented largest error
    double reached;  // an error at least this large occurs in the range
  };
  const range_bound ranges[] = {
      {50, 2e-9, 1e-10}, {250, 2.2e-7, 5e-8}, {500, 1.8e-6, 4e-7}, {1000, 1.5e-5, 4e-6}};
  int first = 1;
  for (const range_bound& r : ranges) {
    double worst = 0;
    for (int k = first; k <= r.last_entry; ++k) {
      const double x = k * 0.02;
      worst = std::max(worst, std::fabs(sim_state.fresnel_c[k] - exact_c(x)));
      worst = std::max(worst, std::fabs(sim_state.fresnel_s[k] - exact_s(x)));
    }
    EXPECT_LE(worst, r.bound) << "entries " << first << ".." << r.last_entry;
    EXPECT_GE(worst, r.reached) << "entries " << first << ".." << r.last_entry;
    first = r.last_entry + 1;
  }
}

// Lookups between the nodes: linear interpolation dominates the error.
TEST_F(FresnelTables, LookupsHaveTheDocumentedErrors) {
  struct range_bound {
    double hi;
    double bound;
  };
  const range_bound ranges[] = {{1.0, 1.6e-4}, {5.0, 8e-4}, {10.0, 1.6e-3}, {20.0, 3e-3}};
  double lo = 0.0;
  for (const range_bound& r : ranges) {
    double worst = 0;
    const int samples = 4000;
    for (int i = 0; i < samples; ++i) {
      const double v = lo + (r.hi - lo) * (i + 0.5) / samples;
      worst = std::max(worst, std::fabs(table_c(v) - exact_c(v)));
      worst = std::max(worst, std::fabs(table_s(v) - exact_s(v)));
    }
    EXPECT_LE(worst, r.bound) << "below " << r.hi;
    EXPECT_GE(worst, r.bound / 4) << "below " << r.hi;
    lo = r.hi;
  }
}

TEST_F(FresnelTables, DifferencesOfEqualOrSwappedOperands) {
  const double operands[][2] = {{0.0, 0.0},  {1.23, 1.23},  {-7.0, -7.0}, {25.0, 25.0},
                                {0.3, 4.7},  {-2.5, 19.99}, {-30.0, 1.1}, {0.013, -0.017}};
  for (const both_tables& t : tables) {
    for (const auto& o : operands) {
      const double ab = t.diff(&o[0], &o[1]);
      const double ba = t.diff(&o[1], &o[0]);
      EXPECT_TRUE(same_bits(ba, -ab) || (ab == 0 && ba == 0)) << t.name << " " << o[0] << " " << o[1];
      if (o[0] == o[1]) {
        EXPECT_EQ(ab, 0.0) << t.name << " " << o[0];
      }
    }
  }
}

TEST_F(FresnelTables, OddSymmetryAndNegativeZero) {
  const double values[] = {0.01, 0.37, 1.0, 4.321, 19.5};
  for (const both_tables& t : tables) {
    const double zero = 0.0;
    const double minus_zero = -0.0;
    for (double v : values) {
      const double minus_v = -v;
      // (-v, v) is exactly twice F(v).
      EXPECT_EQ(t.diff(&minus_v, &v), 2.0 * t.diff(&zero, &v)) << t.name << " " << v;
      // -0 reads as +0.
      EXPECT_TRUE(same_bits(t.diff(&minus_zero, &v), t.diff(&zero, &v))) << t.name << " " << v;
    }
    EXPECT_EQ(t.diff(&zero, &minus_zero), 0.0) << t.name;
    // 0.01 is half a step: exactly half of entry 1.
    const double half_step = 0.01;
    EXPECT_EQ(t.diff(&zero, &half_step), t.table[1] * 0.5) << t.name;
  }
}

TEST_F(FresnelTables, SaturationAtTwenty) {
  const double zero = 0.0;
  const double below_20 = std::nextafter(20.0, 0.0);
  struct limit_case {
    double a, b, expected;
  };
  const limit_case cases[] = {
      {0.0, 20.0, 0.5},    {0.0, -20.0, -0.5}, {-25.0, 25.0, 1.0}, {-1e8, 1e8, 1.0},
      {-inf, inf, 1.0},    {inf, -inf, -1.0},  {25.0, -25.0, -1.0}, {25.0, 1e8, 0.0},
      {-20.0, -inf, 0.0},  {0.0, 1e300, 0.5},
  };
  for (const both_tables& t : tables) {
    for (const limit_case& k : cases)
      EXPECT_TRUE(same_bits(t.diff(&k.a, &k.b), k.expected)) << t.name << " " << k.a << " " << k.b;
    // The largest double below 20 is still interpolated, next to entry 1000.
    const double last = t.diff(&zero, &below_20);
    EXPECT_NE(last, 0.5) << t.name;
    EXPECT_NEAR(last, t.table[1000], 1e-12) << t.name;
  }
}

TEST_F(FresnelTables, NanOperandGivesNan) {
  const double one = 1.0;
  const double big = 30.0;
  for (const both_tables& t : tables) {
    EXPECT_TRUE(std::isnan(t.diff(&nan_value, &one))) << t.name;
    EXPECT_TRUE(std::isnan(t.diff(&one, &nan_value))) << t.name;
    EXPECT_TRUE(std::isnan(t.diff(&big, &nan_value))) << t.name;
    EXPECT_TRUE(std::isnan(t.diff(&nan_value, &nan_value))) << t.name;
  }
}

}  // namespace
