// The exact model's choice of path for maps of few points: a map of few rows at a fine step,
// the direct integral's map on several threads and its stop, and the probes of a one-column
// map, each against a closed form or the other path to the same values.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "proxsim/study.hpp"
#include "resist/resist.h"

namespace {

using namespace proxsim;
constexpr double pi = 3.14159265358979323846;
constexpr double lambda = 0.365;

StudyDefinition disc_study(double radius, double gap, Grid grid) {
  StudyDefinition s;
  s.model = Model::exact;
  s.mask.shapes = {Circle{{0, 0}, radius, 1.0}};
  s.spectrum.lines = {{lambda, 1}};
  s.gaps = {gap};
  s.grid = grid;
  s.tolerance = 1e-2;  // a short margin keeps the test quick
  return s;
}

// On the axis of a clear disc: |1 − (z / r) e^{ik(r − z)}|², r = √(z² + R²).
double disc_on_axis(double radius, double z) {
  const double k = 2 * pi / lambda, r = std::hypot(z, radius);
  return std::norm(1.0 - (z / r) * std::polar(1.0, k * (r - z)));
}

TEST(ExactPath, FewRowsAtAFineStepTakeOneLongTransformAndMeetTheClosedForm) {
  // 11 × 2 points 0.005 apart along x: a transform of at most 4096 would need several offsets
  // (each a fold of every plane wave), and the direct integral's nodes cost more still; the
  // short y transform leaves room for one long x transform.
  const StudyPlan plan = StudyPlan::prepare(disc_study(1.5, 5.0, {{0, 0.05, 11}, {0, 20, 2}}));
  const std::string summary = plan.summary();
  ASSERT_EQ(summary.find("direct integral"), std::string::npos) << summary;
  const std::size_t at = summary.find("transforms ");
  ASSERT_NE(at, std::string::npos) << summary;
  EXPECT_GT(std::stoul(summary.substr(at + 11)), 4096u) << summary;
  const StudyResult map = plan.run();
  EXPECT_NEAR(map.at(0, 0, 0), disc_on_axis(1.5, 5.0), 1e-2);
  // Beside the axis, against the other path (a single point's own sum).
  for (std::size_t i : {3u, 10u}) {
    double x = map.x[i], y = 0, value = 0;
    plan.intensity_at(0, &x, &y, 1, &value);
    EXPECT_NEAR(map.at(0, 0, i), value, 1e-2) << "x " << x;
  }
}

TEST(ExactPath, DirectMapGivesTheSameBitsOnAnyThreadsAndStopsWhenAsked) {
  // A 7 × 7 map of a small opening at a small gap under three directions takes the direct
  // integral; the directions share the threads, and a stop asked at the first report ends
  // the run.
  StudyDefinition s = disc_study(0.5, 0.5, {{-0.5, 0.5, 7}, {-0.5, 0.5, 7}});
  s.tolerance.reset();
  s.source.shape = SourceShape::points;
  s.source.points = {{0, 0, 2}, {0.01, 0, 1}, {-0.005, 0.01, 1}};
  const StudyPlan plan = StudyPlan::prepare(s);
  ASSERT_NE(plan.summary().find("direct integral"), std::string::npos) << plan.summary();
  RunOptions one, four;
  one.threads = 1;
  four.threads = 4;
  const StudyResult a = plan.run(one), b = plan.run(four);
  EXPECT_EQ(a.intensity, b.intensity);
  RunOptions stopping;
  stopping.progress = [](std::size_t, std::size_t) { return false; };
  try {
    plan.run(stopping);
    FAIL() << "the run went on after it was asked to stop";
  } catch (const StudyError& error) {
    EXPECT_EQ(error.kind(), StudyError::Kind::stopped) << error.what();
  }
}

TEST(ExactPath, ProbesOnAOneColumnMapReadTheColumnAsTwoColumnsDo) {
  // A one-column map holds the probes on its column: cubic along it, the values a map of two
  // equal columns gives there, and no point sent to the engine; a probe beside it is.
  StudyResult one, two;
  one.x = {0.5};
  two.x = {0.5, 1.5};
  one.y = two.y = {-2, -1, 0, 1, 2, 3};
  one.gaps = two.gaps = {10};
  one.intensity = {0.1, 0.4, 0.9, 0.7, 0.2, 0.05};
  for (double v : one.intensity) two.intensity.insert(two.intensity.end(), {v, v});
  int sent = 0;
  const IntensityAt off_map = [&sent](std::size_t, const double*, const double*, std::size_t count, double* out) {
    sent += static_cast<int>(count);
    for (std::size_t k = 0; k < count; ++k) out[k] = -1;
  };
  const std::vector<double> x(4, 0.5), y{-2, -0.3, 0.25, 3};
  std::vector<double> from_one(4), from_two(4);
  intensity_of_map(one, off_map)(0, x.data(), y.data(), 4, from_one.data());
  intensity_of_map(two, off_map)(0, x.data(), y.data(), 4, from_two.data());
  EXPECT_EQ(sent, 0);
  EXPECT_EQ(from_one, from_two);
  const double beside_x = 0.75, beside_y = 0;
  double value = 0;
  intensity_of_map(one, off_map)(0, &beside_x, &beside_y, 1, &value);
  EXPECT_EQ(sent, 1);
  EXPECT_EQ(value, -1);
}

}  // namespace
