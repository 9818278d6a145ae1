// CD measurements against independent intensity profiles: slits and a wide opening from
// the exact Fresnel integrals, the textbook knife edge, and cosine patterns whose edges
// and process windows are worked out by hand.
#include "resist/resist.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "resist_test_support.h"

namespace {

using namespace resist_test;
using proxsim::CdRow;
using proxsim::CdTable;
using proxsim::EdgeStatus;
using proxsim::Feature;
using proxsim::Tone;
using proxsim::WindowEnd;
using proxsim::WindowRow;

// Checks, on the profile itself, that an edge lies within 1e-6 of a crossing of
// dose x I = threshold: the two sides of it, 1e-6 away, are on opposite sides.
template <typename Profile>
void expect_crossing_within_micro(const Profile& intensity, double edge, double dose,
                                  double threshold, const std::string& where) {
  const double below = dose * intensity(edge - 1e-6) - threshold;
  const double above = dose * intensity(edge + 1e-6) - threshold;
  EXPECT_LE(below * above, 0.0) << where << ": no crossing within 1e-6 of " << edge;
}

// Checks that the stretch between the edges lies on one side of the threshold, the
// side of `inside` (a point of it), by a scan much finer than the engine's samples.
template <typename Profile>
void expect_one_stretch(const Profile& intensity, double left, double right, double inside,
                        double dose, double threshold, const std::string& where) {
  const bool exposed = dose * intensity(inside) >= threshold;
  const double step = std::min(1e-3, (right - left) / 1000.0);
  for (double s = left + 1e-6; s < right - 1e-6; s += step) {
    if ((dose * intensity(s) >= threshold) != exposed) {
      ADD_FAILURE() << where << ": the stretch " << left << " .. " << right << " is crossed at "
                    << s;
      return;
    }
  }
}

// ---- Slits and a wide opening against the exact profile -------------------------------

struct SlitCase {
  const char* name;
  double width, gap, threshold, dose;
};

TEST(ResistCd, OfSlitsAndAWideOpeningLiesOnTheExactProfileWithin1e6) {
  const SlitCase cases[] = {
      {"3 um slit at 10 um", 3.0, 10.0, 0.3, 1.0},
      {"3 um slit at 30 um", 3.0, 30.0, 0.3, 1.2},
      {"3 um slit at 60 um, faint", 3.0, 60.0, 0.3, 0.9},
      {"1 um slit at 20 um", 1.0, 20.0, 0.1, 1.0},
      // A wide opening is bounded by two knife edges; its fringes inside swing around 1.
      {"40 um opening at 10 um", 40.0, 10.0, 0.3, 1.0},
      // Between its fringes near the middle: crossings 0.2 um apart, a test of the sampling.
      {"40 um opening at 10 um, on its fringes", 40.0, 10.0, 1.0, 1.0},
  };
  for (const SlitCase& c : cases) {
    const Slit slit{-c.width / 2.0, c.width / 2.0};
    const auto profile = [&](double x) { return slit.intensity(c.gap, x); };
    // The feature holding the cut's centre: clear where it is exposed there.
    const Feature feature = c.dose * profile(0.0) >= c.threshold ? Feature::clear : Feature::resist;
    const double half = c.width / 2.0 + 5.0;
    const proxsim::StudyDefinition definition = study({c.gap}, resist(Tone::positive, c.threshold, {c.dose}),
                                          {horizontal_cut(c.name, -half, half, feature)});
    const CdTable table = proxsim::measure(
        definition, along_x([&](std::size_t, double x) { return slit.intensity(c.gap, x); }));
    ASSERT_EQ(table.rows.size(), 1u);
    const CdRow& row = table.rows[0];
    ASSERT_EQ(row.status, EdgeStatus::measured) << c.name;
    expect_crossing_within_micro(profile, row.left, c.dose, c.threshold, c.name);
    expect_crossing_within_micro(profile, row.right, c.dose, c.threshold, c.name);
    expect_one_stretch(profile, row.left, row.right, 0.0, c.dose, c.threshold, c.name);
    EXPECT_NEAR(row.left, -row.right, 1e-9) << c.name << ": the slit is symmetric";
    EXPECT_DOUBLE_EQ(row.cd, row.right - row.left);
    // The log-slope against the analytic derivative d|E2 - E1|^2/2 / dx.
    const double slope_left = slit.derivative(c.gap, row.left) / profile(row.left);
    const double slope_right = slit.derivative(c.gap, row.right) / profile(row.right);
    EXPECT_NEAR(row.slope_left, slope_left, 1e-7 * std::fabs(slope_left)) << c.name;
    EXPECT_NEAR(row.slope_right, slope_right, 1e-7 * std::fabs(slope_right)) << c.name;
    EXPECT_NEAR(row.nils, row.cd * (std::fabs(slope_left) + std::fabs(slope_right)) / 2.0,
                1e-6 * row.nils);
  }
}

TEST(ResistCd, OfAWideOpeningEndsNearTheKnifeEdgesThresholdPoints) {
  // Each edge of a 40 um opening at a 10 um gap is nearly a lone knife edge: the far edge
  // adds a tail of about 1 / (pi v) = 0.01 of the field (v = 30 Fresnel units away), which
  // moves the threshold point by a few hundredths of a micrometre.
  const Slit slit{-20.0, 20.0};
  const KnifeEdge knife{-20.0};
  const double gap = 10.0, threshold = 0.3;
  double lo = -21.0, hi = -19.0;  // the knife edge's threshold point, by bisection
  for (int k = 0; k < 80; ++k) {
    const double mid = (lo + hi) / 2.0;
    (knife.intensity(gap, mid) < threshold ? lo : hi) = mid;
  }
  const proxsim::StudyDefinition definition = study({gap}, resist(Tone::positive, threshold, {1.0}),
                                        {horizontal_cut("opening", -25.0, 25.0)});
  const CdTable table = proxsim::measure(
      definition, along_x([&](std::size_t, double x) { return slit.intensity(gap, x); }));
  ASSERT_EQ(table.rows[0].status, EdgeStatus::measured);
  EXPECT_NEAR(table.rows[0].left, lo, 0.05);
  EXPECT_NEAR(table.rows[0].cd, -2.0 * lo, 0.1);
}

// ---- The log-slope against the textbook knife edge ---------------------------------------

TEST(ResistCd, LogSlopeAtAKnifeEdgeMatchesTheAnalyticSlope) {
  const KnifeEdge knife{0.3};
  for (const double gap : {10.0, 30.0, 60.0}) {
    for (const double threshold : {0.05, 0.15, 0.24, 0.3, 0.6}) {
      proxsim::Measurement m = horizontal_cut("edge", -5.0, 5.0);
      m.nearest = 4.0;  // in the light: the edge pair nearest it has only its left edge on the cut
      const proxsim::StudyDefinition definition = study({gap}, resist(Tone::positive, threshold, {1.0}), {m});
      const CdTable table = proxsim::measure(
          definition, along_x([&](std::size_t, double x) { return knife.intensity(gap, x); }));
      const CdRow& row = table.rows[0];
      const std::string where =
          "gap " + std::to_string(gap) + ", threshold " + std::to_string(threshold);
      ASSERT_EQ(row.status, EdgeStatus::reaches_end) << where;
      ASSERT_TRUE(row.has_left && !row.has_right) << where;
      EXPECT_TRUE(std::isnan(row.cd) && std::isnan(row.right) && std::isnan(row.nils)) << where;
      expect_crossing_within_micro([&](double x) { return knife.intensity(gap, x); }, row.left, 1.0,
                                   threshold, where);
      const double slope = knife.derivative(gap, row.left) / knife.intensity(gap, row.left);
      EXPECT_GT(row.slope_left, 0.0) << where << ": the light rises into the opening";
      EXPECT_NEAR(row.slope_left, slope, 1e-8 * slope) << where;
    }
  }
}

// ---- Tone, no edge and merging, on cosine patterns ---------------------------------------

// I(x) = a + b cos(2 pi x / 4): bright stretches around x = 0, +-4, dark ones around +-2.
// Above the level L the stretch around 0 is |x| <= (2 / pi) acos((L - a) / b).
struct Cosine {
  double a, b;
  double operator()(double x) const { return a + b * std::cos(2.0 * pi * x / 4.0); }
  double half_width(double level) const { return 2.0 / pi * std::acos((level - a) / b); }
};

struct FeatureCase {
  const char* name;
  Cosine pattern;
  Tone tone;
  Feature feature;
  double threshold, dose;
  double from, to;
  std::optional<double> nearest;
  bool vertical;
  EdgeStatus status;
  double left, right;  // NaN where there is no edge
};

TEST(ResistCd, FindsTheFeatureForEachToneOrSaysThereIsNoEdge) {
  const double nan = proxsim::no_value;
  const Cosine full{0.5, 0.5};     // cos^2(pi x / 4): at L = 0.5 bright |x| <= 1, dark 1 .. 3
  const Cosine shallow{0.5, 0.4};  // 0.1 .. 0.9
  const double third = full.half_width(0.25);  // 4/3
  // clang-format off
  const FeatureCase cases[] = {
      {"positive, clear", full, Tone::positive, Feature::clear, 0.5, 1.0, -5.5, 5.5, {}, false,
       EdgeStatus::measured, -1.0, 1.0},
      {"negative, resist", full, Tone::negative, Feature::resist, 0.5, 1.0, -5.5, 5.5, {}, false,
       EdgeStatus::measured, -1.0, 1.0},
      {"positive, resist at the bright centre", full, Tone::positive, Feature::resist, 0.5, 1.0, -5.5, 5.5, {},
       false, EdgeStatus::not_printed, nan, nan},
      {"negative, clear at the bright centre", full, Tone::negative, Feature::clear, 0.5, 1.0, -5.5, 5.5, {},
       false, EdgeStatus::not_printed, nan, nan},
      {"positive, resist nearest the dark line", full, Tone::positive, Feature::resist, 0.5, 1.0, -5.5, 5.5,
       2.0, false, EdgeStatus::measured, 1.0, 3.0},
      {"positive, clear nearest 2.4: the right one", full, Tone::positive, Feature::clear, 0.5, 1.0, -5.5, 5.5,
       2.4, false, EdgeStatus::measured, 3.0, 5.0},
      {"positive, clear nearest 1.6: the middle one", full, Tone::positive, Feature::clear, 0.5, 1.0, -5.5, 5.5,
       1.6, false, EdgeStatus::measured, -1.0, 1.0},
      {"positive, clear nearest 2, a tie: the left one", full, Tone::positive, Feature::clear, 0.5, 1.0, -5.5,
       5.5, 2.0, false, EdgeStatus::measured, -1.0, 1.0},
      {"positive, clear at dose 2", full, Tone::positive, Feature::clear, 0.5, 2.0, -5.5, 5.5, {}, false,
       EdgeStatus::measured, -third, third},
      {"negative, resist at dose 2", full, Tone::negative, Feature::resist, 0.5, 2.0, -5.5, 5.5, {}, false,
       EdgeStatus::measured, -third, third},
      {"vertical cut", full, Tone::positive, Feature::clear, 0.5, 2.0, -5.5, 5.5, {}, true,
       EdgeStatus::measured, -third, third},
      {"threshold above the brightest: does not print", full, Tone::positive, Feature::clear, 1.2, 1.0, -5.5,
       5.5, {}, false, EdgeStatus::not_printed, nan, nan},
      {"all exposed: the lines merge", shallow, Tone::positive, Feature::clear, 0.25, 3.0, -5.5, 5.5, {}, false,
       EdgeStatus::reaches_end, nan, nan},
      {"all exposed: no dark line to be nearest", shallow, Tone::positive, Feature::resist, 0.25, 3.0, -5.5, 5.5,
       2.0, false, EdgeStatus::not_printed, nan, nan},
      {"runs past the cut's right end", full, Tone::positive, Feature::clear, 0.5, 1.0, -1.5, 0.5, {}, false,
       EdgeStatus::reaches_end, -1.0, nan},
      {"starts before the cut's left end", full, Tone::positive, Feature::clear, 0.5, 1.0, -0.5, 1.5, {}, false,
       EdgeStatus::reaches_end, nan, 1.0},
  };
  // clang-format on
  for (const FeatureCase& c : cases) {
    proxsim::Measurement m = horizontal_cut(c.name, c.from, c.to, c.feature);
    m.nearest = c.nearest;
    m.cut.horizontal = !c.vertical;
    const proxsim::StudyDefinition definition = study({20.0}, resist(c.tone, c.threshold, {c.dose}), {m});
    const Cosine pattern = c.pattern;
    const bool vertical = c.vertical;
    const proxsim::IntensityAt intensity = [pattern, vertical](std::size_t, const double* x,
                                                               const double* y, std::size_t count,
                                                               double* out) {
      for (std::size_t k = 0; k < count; ++k) out[k] = pattern(vertical ? y[k] : x[k]);
    };
    const CdRow row = proxsim::measure(definition, intensity).rows.at(0);
    EXPECT_EQ(row.status, c.status) << c.name;
    EXPECT_EQ(row.has_left, !std::isnan(c.left)) << c.name;
    EXPECT_EQ(row.has_right, !std::isnan(c.right)) << c.name;
    if (!std::isnan(c.left)) {
      EXPECT_NEAR(row.left, c.left, 1e-9) << c.name;
    }
    if (!std::isnan(c.right)) {
      EXPECT_NEAR(row.right, c.right, 1e-9) << c.name;
    }
    if (c.status == EdgeStatus::measured) {
      EXPECT_NEAR(row.cd, c.right - c.left, 1e-9) << c.name;
      // The slopes point into the exposed side: up into a bright stretch, down into a dark one.
      const bool exposed_feature = (c.feature == Feature::clear) == (c.tone == Tone::positive);
      EXPECT_EQ(row.slope_left > 0.0, exposed_feature) << c.name;
      EXPECT_EQ(row.slope_right < 0.0, exposed_feature) << c.name;
      EXPECT_GT(row.nils, 0.0) << c.name;
    } else {
      EXPECT_TRUE(std::isnan(row.cd) && std::isnan(row.nils)) << c.name;
    }
  }
}

TEST(ResistCd, RefusesAStudyItCannotMeasure) {
  struct Bad {
    const char* name;
    void (*spoil)(proxsim::StudyDefinition&);
  };
  const Bad cases[] = {
      {"no resist table", [](proxsim::StudyDefinition& s) { s.resist.reset(); }},
      {"threshold 0", [](proxsim::StudyDefinition& s) { s.resist->threshold = 0.0; }},
      {"a negative dose",
       [](proxsim::StudyDefinition& s) {
         s.resist->doses = {1.0, -0.5};
       }},
      {"no doses", [](proxsim::StudyDefinition& s) { s.resist->doses.clear(); }},
      {"a cut of no length",
       [](proxsim::StudyDefinition& s) { s.measurements[0].cut.to = s.measurements[0].cut.from; }},
      {"nearest off the cut", [](proxsim::StudyDefinition& s) { s.measurements[0].nearest = 9.0; }},
      {"a tolerance of 100 %", [](proxsim::StudyDefinition& s) { s.measurements[0].tolerance = 1.0; }},
      {"a negative target", [](proxsim::StudyDefinition& s) { s.measurements[0].target = -3.0; }},
      {"no spectrum", [](proxsim::StudyDefinition& s) { s.spectrum.lines.clear(); }},
      {"a negative gap",
       [](proxsim::StudyDefinition& s) {
         s.gaps = {20.0, -1.0};
       }},
      // 2e5 um at a 20 um gap: fringes 7.3e-6 um apart would need 1e11 samples.
      {"a cut too long for its optics",
       [](proxsim::StudyDefinition& s) {
         s.measurements[0].cut = {true, 0.0, -1e5, 1e5};
       }},
  };
  for (const Bad& c : cases) {
    proxsim::StudyDefinition definition =
        study({20.0}, resist(Tone::positive, 0.3, {1.0}), {horizontal_cut("line", -5, 5)});
    definition.origin = "lines.toml";
    c.spoil(definition);
    try {
      proxsim::measure(definition, along_x([](std::size_t, double) { return 1.0; }));
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const proxsim::StudyError& e) {
      EXPECT_EQ(e.kind(), proxsim::StudyError::Kind::input) << c.name;
      EXPECT_EQ(std::string(e.what()).rfind("lines.toml: ", 0), 0u) << c.name << ": " << e.what();
    }
  }
}

// ---- Process windows worked by hand ------------------------------------------------------

const WindowRow& window_of(const proxsim::WindowTable& windows, WindowRow::Kind kind,
                           double gap = 0) {
  for (const WindowRow& row : windows.rows) {
    if (row.kind == kind && (kind == WindowRow::Kind::gap || row.gap == gap)) return row;
  }
  throw std::runtime_error("no such window");
}

TEST(ResistWindow, ExposureLatitudeOfACosineLineByHand) {
  // Above L = threshold / dose, cos^2(pi x / 4) is bright over CD = (8 / pi) acos(sqrt(L)),
  // so the CD reaches c at the dose threshold / cos^2(pi c / 8): with threshold 0.5,
  // target 2 and 10 %, 1.8 at 0.86480 and 2.2 at 1.18536.
  const Cosine line{0.5, 0.5};
  proxsim::Measurement m = horizontal_cut("line", -5.5, 5.5);
  m.target = 2.0;
  const auto dose_for_cd = [](double cd) { return 0.5 / std::pow(std::cos(pi * cd / 8.0), 2); };
  struct Case {
    double tolerance;
    double low, high;
    WindowEnd low_end, high_end;
  };
  const Case cases[] = {
      {0.1, dose_for_cd(1.8), dose_for_cd(2.2), WindowEnd::cd_low, WindowEnd::cd_high},
      // 30 %: 1.4 .. 2.6 would need doses 0.69 .. 1.83, beyond those listed.
      {0.3, 0.8, 1.2, WindowEnd::end_of_list, WindowEnd::end_of_list},
  };
  for (const Case& c : cases) {
    m.tolerance = c.tolerance;
    const proxsim::StudyDefinition definition =
        study({20.0}, resist(Tone::positive, 0.5, {1.2, 0.8, 1.0, 0.9, 1.1}), {m});
    const proxsim::IntensityAt intensity = along_x([&](std::size_t, double x) { return line(x); });
    const CdTable table = proxsim::measure(definition, intensity);
    const proxsim::WindowTable windows = proxsim::process_window(definition, intensity, table);
    ASSERT_EQ(windows.rows.size(), 2u);
    const WindowRow& dose = window_of(windows, WindowRow::Kind::dose, 20.0);
    EXPECT_NEAR(dose.low, c.low, 1e-8);
    EXPECT_NEAR(dose.high, c.high, 1e-8);
    EXPECT_NEAR(dose.range, c.high - c.low, 1e-8);
    EXPECT_EQ(dose.low_end, c.low_end);
    EXPECT_EQ(dose.high_end, c.high_end);
    EXPECT_EQ(dose.windows, 1);
    if (c.low_end == WindowEnd::cd_low) {
      EXPECT_EQ(dose.low_bracket[0], 0.8);
      EXPECT_EQ(dose.low_bracket[1], 0.9);
      EXPECT_EQ(dose.high_bracket[0], 1.1);
      EXPECT_EQ(dose.high_bracket[1], 1.2);
    }
    const WindowRow& gap = window_of(windows, WindowRow::Kind::gap);
    EXPECT_EQ(gap.low, 20.0);  // the one gap, within tolerance at dose 1 (CD 2)
    EXPECT_EQ(gap.high, 20.0);
    EXPECT_EQ(gap.low_end, WindowEnd::end_of_list);
  }
}

TEST(ResistWindow, ExposureLatitudeEndsWhereTheLinesMerge) {
  // 0.5 + 0.4 cos(pi x / 2) with threshold 0.115: below the level 0.1 (dose 1.15) the dark
  // lines between the bright ones are gone. The CD grows towards the pitch, 4, on the way
  // and is within 3.8 +- 10 % from 0.81682 (CD 3.42: level 0.5 + 0.4 cos(3.42 pi / 4))
  // until the lines merge. The dark lines close to zero width on the way, far narrower
  // than the cut's sampling step: the merge is found all the same.
  const Cosine pattern{0.5, 0.4};
  proxsim::Measurement m = horizontal_cut("line", -5.5, 5.5);
  m.target = 3.8;
  const proxsim::StudyDefinition definition =
      study({20.0}, resist(Tone::positive, 0.115, {0.8, 0.9, 1.0, 1.1, 1.2}), {m});
  const proxsim::IntensityAt intensity = along_x([&](std::size_t, double x) { return pattern(x); });
  const CdTable table = proxsim::measure(definition, intensity);
  EXPECT_EQ(table.rows[4].status, EdgeStatus::reaches_end);
  const proxsim::WindowTable windows = proxsim::process_window(definition, intensity, table);
  const WindowRow dose = window_of(windows, WindowRow::Kind::dose, 20.0);
  EXPECT_NEAR(dose.low, 0.115 / (0.5 + 0.4 * std::cos(3.42 * pi / 4.0)), 1e-8);
  EXPECT_EQ(dose.low_end, WindowEnd::cd_low);
  EXPECT_EQ(dose.high_end, WindowEnd::lost_edge);
  EXPECT_NEAR(dose.high, 1.15, 1e-7);
}

TEST(ResistWindow, GapRangeInterpolatesTheCdBetweenListedGaps) {
  // At gap index g the pattern 0.5 + 0.5 m_g cos(pi x / 2) has, above the level 0.3, the
  // CD (4 / pi) acos(-0.4 / m_g). The window at dose 1 is where that is within
  // 2.7 +- 5 %; its ends lie between listed gaps, linearly interpolated in the CD.
  struct Case {
    const char* name;
    std::vector<double> gaps;
    std::vector<double> contrast;  // by gap index
    int windows;
    std::size_t low_in, low_out, high_in, high_out;  // gap indices around each end
  };
  const Case cases[] = {
      // CD 2.524, 2.586, 2.667, 2.775, 2.929: in from 20 to 40.
      {"monotone", {10, 20, 30, 40, 50}, {1.0, 0.9, 0.8, 0.7, 0.6}, 1, 1, 0, 3, 4},
      // Listed out of order: the same window.
      {"unordered", {30, 50, 10, 40, 20}, {0.8, 0.6, 1.0, 0.7, 0.9}, 1, 4, 2, 3, 1},
      // CD 2.667, 2.929, 2.667, 2.586, 2.524: two windows, 10 .. 16.4 and the wider
      // 23.6 .. 43.4, which is kept.
      {"two windows", {10, 20, 30, 40, 50}, {0.8, 0.6, 0.8, 0.9, 1.0}, 2, 2, 1, 3, 4},
  };
  const double target = 2.7, tolerance = 0.05;
  const double low = target * (1 - tolerance), high = target * (1 + tolerance);
  for (const Case& c : cases) {
    proxsim::Measurement m = horizontal_cut("line", -5.5, 5.5);
    m.target = target;
    m.tolerance = tolerance;
    const proxsim::StudyDefinition definition = study(c.gaps, resist(Tone::positive, 0.3, {1.0}), {m});
    const std::vector<double> contrast = c.contrast;
    const proxsim::IntensityAt intensity = along_x([contrast](std::size_t g, double x) {
      return 0.5 + 0.5 * contrast[g] * std::cos(pi * x / 2.0);
    });
    const auto cd = [&](std::size_t g) { return 4.0 / pi * std::acos(-0.4 / contrast[g]); };
    const auto crossing = [&](std::size_t in, std::size_t out) {
      const double limit = cd(out) < low ? low : high;
      return c.gaps[in] + (limit - cd(in)) / (cd(out) - cd(in)) * (c.gaps[out] - c.gaps[in]);
    };
    const CdTable table = proxsim::measure(definition, intensity);
    const proxsim::WindowTable windows = proxsim::process_window(definition, intensity, table);
    const WindowRow gap = window_of(windows, WindowRow::Kind::gap);
    EXPECT_EQ(gap.windows, c.windows) << c.name;
    EXPECT_NEAR(gap.low, crossing(c.low_in, c.low_out), 1e-9) << c.name;
    EXPECT_NEAR(gap.high, crossing(c.high_in, c.high_out), 1e-9) << c.name;
    EXPECT_EQ(gap.high_end, cd(c.high_out) > high ? WindowEnd::cd_high : WindowEnd::cd_low)
        << c.name;
    EXPECT_EQ(gap.high_bracket[0], std::min(c.gaps[c.high_in], c.gaps[c.high_out])) << c.name;
    EXPECT_EQ(gap.high_bracket[1], std::max(c.gaps[c.high_in], c.gaps[c.high_out])) << c.name;
    EXPECT_EQ(gap.dose, 1.0);
  }
}

TEST(ResistWindow, ContourLevelsAreThresholdOverDose) {
  const std::vector<double> levels =
      proxsim::threshold_contour_levels(resist(Tone::positive, 0.3, {0.8, 1.0, 1.5}));
  ASSERT_EQ(levels.size(), 3u);
  EXPECT_DOUBLE_EQ(levels[0], 0.375);
  EXPECT_DOUBLE_EQ(levels[1], 0.3);
  EXPECT_DOUBLE_EQ(levels[2], 0.2);
}

}  // namespace
