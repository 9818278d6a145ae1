// The study engine against fields worked out independently: each rectangle's textbook
// Fresnel field from the exact integrals, painted by hand into disjoint pieces.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "fresnel/fresnel_full_precision.h"
#include "proxsim/study.hpp"
#include "fresnel_model/intensity_kernel.h"

namespace {

using proxsim::complex;
using proxsim::Rectangle;
using proxsim::StudyPlan;
using proxsim::StudyDefinition;

constexpr double wavelength = 0.365, gap = 20;
const double infinity = std::numeric_limits<double>::infinity();

complex fresnel_e(double v) {
  double c, s;
  fresnel_full_precision(v, &c, &s);
  return {c, s};
}

// The field at (x, y) of the rectangle [x1, x2] × [y1, y2] of transmission 1, for a normally
// incident unit plane wave: (E(v2x) − E(v1x)) (E(v2y) − E(v1y)) / (2i).
complex rectangle_field(const Rectangle& r, double x, double y, double lambda = wavelength, double z = gap) {
  const double s = std::sqrt(2 / (lambda * z));
  const complex ex = fresnel_e(s * (r.x2 - x)) - fresnel_e(s * (r.x1 - x));
  const complex ey = fresnel_e(s * (r.y2 - y)) - fresnel_e(s * (r.y1 - y));
  return ex * ey / complex(0, 2);
}

// A study with one normally incident direction, so that intensities are |field|².
StudyDefinition one_direction_study(std::vector<proxsim::Shape> shapes, complex background = 0) {
  StudyDefinition definition;
  definition.mask.shapes = std::move(shapes);
  definition.mask.background = background;
  definition.spectrum.lines = {{wavelength, 1}};
  definition.source.shape = proxsim::SourceShape::points;
  definition.source.points = {{0, 0, 1}};
  definition.gaps = {gap};
  definition.grid.x = {-9, 9, 37};
  definition.grid.y = {-7, 8, 23};
  return definition;
}

using FieldFunction = std::function<complex(double, double)>;

void expect_map(const proxsim::StudyResult& result, const FieldFunction& field, double tolerance = 1e-12) {
  for (std::size_t j = 0; j < result.ny(); ++j)
    for (std::size_t i = 0; i < result.nx(); ++i) {
      const double expected = std::norm(field(result.x[i], result.y[j]));
      ASSERT_NEAR(result.at(0, j, i), expected, tolerance) << "at x = " << result.x[i] << ", y = " << result.y[j];
    }
}

proxsim::StudyResult run(const StudyDefinition& definition, int threads = 3) {
  proxsim::RunOptions options;
  options.threads = threads;
  return StudyPlan::prepare(definition).run(options);
}

TEST(StudyPainting, FollowsHandPaintedMasks) {
  const Rectangle a{-4, 3, -5, 2, {1, 0}};
  const Rectangle b{0, 6, -1, 6, {-1, 0.5}};  // overlaps a in [0, 3] × [−1, 2]
  struct Case {
    const char* name;
    std::vector<proxsim::Shape> shapes;
    proxsim::Stacking stacking;
    FieldFunction field;
  };
  const std::vector<Case> cases = {
      {"one rectangle", {a}, proxsim::Stacking::paint, [&](double x, double y) { return rectangle_field(a, x, y); }},
      {"the same rectangle twice", {a, a}, proxsim::Stacking::paint,
       [&](double x, double y) { return rectangle_field(a, x, y); }},
      {"a rectangle cut into pieces that share edges",
       {Rectangle{-4, -1, -5, 2, {1, 0}}, Rectangle{-1, 3, -5, -2, {1, 0}}, Rectangle{-1, 3, -2, 2, {1, 0}}},
       proxsim::Stacking::paint, [&](double x, double y) { return rectangle_field(a, x, y); }},
      {"a later shape replaces an earlier one", {a, b}, proxsim::Stacking::paint,
       [&](double x, double y) {
         // a without the overlap, then all of b.
         return rectangle_field({-4, 0, -5, 2}, x, y) + rectangle_field({0, 3, -5, -1}, x, y) +
                b.transmission * rectangle_field(b, x, y);
       }},
      {"add stacking adds the fields", {a, b}, proxsim::Stacking::add,
       [&](double x, double y) { return rectangle_field(a, x, y) + b.transmission * rectangle_field(b, x, y); }},
      {"add stacking keeps the sign of decreasing edges", {Rectangle{3, -4, -5, 2, {1, 0}}}, proxsim::Stacking::add,
       [&](double x, double y) { return -rectangle_field(a, x, y); }},
      {"an L-shaped polygon is its two rectangles",
       {proxsim::Polygon{{{-4, -5}, {3, -5}, {3, -2}, {0, -2}, {0, 4}, {-4, 4}}, {0, 1}}}, proxsim::Stacking::paint,
       [&](double x, double y) {
         return complex(0, 1) * (rectangle_field({-4, 3, -5, -2}, x, y) + rectangle_field({-4, 0, -2, 4}, x, y));
       }},
      {"a clockwise polygon adds as a counter-clockwise one",
       {proxsim::Polygon{{{-4, 4}, {0, 4}, {0, -2}, {3, -2}, {3, -5}, {-4, -5}, {-4, 4}}, {1, 0}}},
       proxsim::Stacking::add,
       [&](double x, double y) { return rectangle_field({-4, 3, -5, -2}, x, y) + rectangle_field({-4, 0, -2, 4}, x, y); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StudyDefinition definition = one_direction_study(c.shapes);
    definition.mask.stacking = c.stacking;
    expect_map(run(definition), c.field);
  }
}

TEST(StudyPainting, ClearFieldIsTheUnobstructedWaveLessTheOpenings) {
  // Babinet: opaque features on a clear mask give 1 − (the same features as openings).
  const std::vector<proxsim::Shape> features = {Rectangle{-3, -1, -6, 6, {0, 0}}, Rectangle{1, 3, -6, 6, {0, 0}}};
  const StudyDefinition clear = one_direction_study(features, 1);
  expect_map(run(clear), [](double x, double y) {
    return 1.0 - rectangle_field({-3, -1, -6, 6}, x, y) - rectangle_field({1, 3, -6, 6}, x, y);
  });
}

TEST(StudyLight, SpectrumIsTheWeightedMeanOfItsLinesAndGapsAreStudiesEach) {
  StudyDefinition definition = one_direction_study({Rectangle{-2, 2, -3, 3, {1, 0}}});
  definition.source.shape = proxsim::SourceShape::sheet;
  definition.source.half_angle = 0.03;
  definition.spectrum.lines = {{0.3650, 1}, {0.4047, 2}, {0.4358, 0.5}};
  definition.gaps = {15, 40};
  const proxsim::StudyResult whole = run(definition);
  ASSERT_EQ(whole.intensity.size(), 2 * whole.nx() * whole.ny());
  for (std::size_t g = 0; g < 2; ++g) {
    std::vector<double> mean(whole.nx() * whole.ny(), 0.0);
    for (const proxsim::SpectralLine& line : definition.spectrum.lines) {
      StudyDefinition single = definition;
      single.spectrum.lines = {{line.wavelength, 1}};
      single.gaps = {definition.gaps[g]};
      const proxsim::StudyResult part = run(single, 1);
      for (std::size_t k = 0; k < mean.size(); ++k) mean[k] += line.weight / 3.5 * part.intensity[k];
    }
    for (std::size_t k = 0; k < mean.size(); ++k)
      ASSERT_NEAR(whole.intensity[g * mean.size() + k], mean[k], 1e-13) << "gap " << definition.gaps[g] << " point " << k;
  }
}

// The continuous source's knife-edge image by a quadrature of its own: polar rings over
// the source, the edge's field at each shifted point from the exact integrals.
double knife_edge_image(double x, double inner, double outer, double lambda, double z) {
  const int rings = 400, spokes = 256;
  const double s = std::sqrt(2 / (lambda * z));
  double sum = 0, weight = 0;
  for (int r = 0; r < rings; ++r) {
    const double rho = inner + (outer - inner) * (r + 0.5) / rings;
    for (int k = 0; k < spokes; ++k) {
      const double phi = 2 * M_PI * (k + 0.5) / spokes;
      const double shift = z * rho * std::cos(phi);
      const complex u = (complex(0.5, 0.5) - fresnel_e(s * ((0 - x) - shift))) * complex(1, 1) / complex(0, 2);
      sum += rho * std::norm(u);
      weight += rho;
    }
  }
  return sum / weight;
}

TEST(StudySource, DiscAndAnnulusMatchTheContinuousSourceAtAKnifeEdge) {
  struct Case {
    const char* name;
    proxsim::Source source;
    double inner, outer;
  };
  proxsim::Source disc;
  disc.shape = proxsim::SourceShape::disc;
  disc.half_angle = 0.03;
  proxsim::Source annulus;
  annulus.shape = proxsim::SourceShape::annulus;
  annulus.inner = 0.015;
  annulus.outer = 0.03;
  for (const Case& c : {Case{"disc", disc, 0, 0.03}, Case{"annulus", annulus, 0.015, 0.03}}) {
    SCOPED_TRACE(c.name);
    StudyDefinition definition = one_direction_study({Rectangle{0, infinity, -infinity, infinity, {1, 0}}});
    definition.source = c.source;
    definition.grid.x = {-4, 12, 33};
    definition.grid.y = {0, 0, 1};
    const StudyPlan plan = StudyPlan::prepare(definition);
    const proxsim::StudyResult result = plan.run();
    for (std::size_t i = 0; i < result.nx(); ++i)
      EXPECT_NEAR(result.at(0, 0, i), knife_edge_image(result.x[i], c.inner, c.outer, wavelength, gap),
                  definition.source.tolerance)
          << "x = " << result.x[i];
  }
}

TEST(StudySource, DiscMatchesTheContinuousSourceOnASmallSquare) {
  // A 6 µm square at 35 µm: the fringes of its four edges meet in the middle (I ≈ 2.8), where
  // a lattice sized on a knife edge alone falls short. Against a polar quadrature of the
  // continuous disc, each direction's field from the exact integrals.
  const Rectangle square{-3, 3, -3, 3, {1, 0}};
  StudyDefinition definition = one_direction_study({square});
  definition.source = proxsim::Source{};
  definition.source.shape = proxsim::SourceShape::disc;
  definition.source.half_angle = 0.02;
  definition.gaps = {35};
  definition.grid.x = {-4, 4, 5};
  definition.grid.y = {0, 2, 2};
  const proxsim::StudyResult result = StudyPlan::prepare(definition).run();
  const int rings = 80, spokes = 240;
  for (std::size_t j = 0; j < result.ny(); ++j)
    for (std::size_t i = 0; i < result.nx(); ++i) {
      double sum = 0, weight = 0;
      for (int r = 0; r < rings; ++r) {
        const double rho = 0.02 * (r + 0.5) / rings;
        for (int k = 0; k < spokes; ++k) {
          const double phi = 2 * M_PI * (k + 0.5) / spokes;
          const double shift_x = 35 * rho * std::cos(phi), shift_y = 35 * rho * std::sin(phi);
          sum += rho * std::norm(rectangle_field(square, result.x[i] + shift_x, result.y[j] + shift_y, wavelength, 35));
          weight += rho;
        }
      }
      EXPECT_NEAR(result.at(0, j, i), sum / weight, definition.source.tolerance) << "x = " << result.x[i] << ", y = " << result.y[j];
    }
}

TEST(StudyRun, FastProductEqualsTheDirectCornerSumAtAnyThreadCount) {
  // 30 rectangles in seeded random places, overlapping, with a phase background.
  std::mt19937_64 random(20261220);
  std::uniform_real_distribution<double> place(-10, 10), size(0.5, 6), phase(-1, 1);
  std::vector<proxsim::Shape> shapes;
  for (int k = 0; k < 30; ++k) {
    const double x = place(random), y = place(random);
    shapes.push_back(Rectangle{x, x + size(random), y, y + size(random), {phase(random), phase(random)}});
  }
  StudyDefinition definition = one_direction_study(shapes, {0.1, -0.2});
  definition.source.shape = proxsim::SourceShape::sheet;
  definition.source.half_angle = 0.02;
  definition.grid.x = {-12, 13, 53};
  definition.grid.y = {-11, 11, 19};
  const StudyPlan plan = StudyPlan::prepare(definition);
  proxsim::RunOptions one;
  one.threads = 1;
  const proxsim::StudyResult reference = plan.run(one);
  for (int threads : {2, 5}) {
    proxsim::RunOptions options;
    options.threads = threads;
    EXPECT_EQ(plan.run(options).intensity, reference.intensity) << threads << " threads";
  }
  std::vector<double> xs, ys;
  for (double y : reference.y)
    for (double x : reference.x) {
      xs.push_back(x);
      ys.push_back(y);
    }
  std::vector<double> direct(xs.size());
  plan.intensity_at(0, xs.data(), ys.data(), xs.size(), direct.data());
  for (std::size_t k = 0; k < direct.size(); ++k) ASSERT_NEAR(reference.intensity[k], direct[k], 1e-12) << k;
}

TEST(StudyRun, BlocksOfALargeMapJoinIntoTheWholeMap) {
  // Tables small enough that the grid is done in several blocks along both axes, for the
  // product's depth along x and, with the mask turned, along y.
  for (bool turned : {false, true}) {
    std::vector<proxsim::Shape> shapes;
    for (int k = 0; k < 5; ++k) {
      Rectangle r{-9.0 + 4 * k, -7.5 + 4 * k, -3, 3, {1, 0}};
      if (turned) r = {r.y1, r.y2, r.x1, r.x2, r.transmission};
      shapes.push_back(r);
    }
    StudyDefinition definition = one_direction_study(shapes);
    definition.source.shape = proxsim::SourceShape::sheet;
    definition.source.half_angle = 0.01;
    definition.grid.x = {-10, 10, 203};
    definition.grid.y = {-10, 10, 149};
    const proxsim::StudyResult whole = StudyPlan::prepare(definition).run();
    proxsim::PlanOptions small;
    small.block_bytes = 1;
    const proxsim::StudyResult blocks = StudyPlan::prepare(definition, small).run();
    ASSERT_EQ(blocks.intensity.size(), whole.intensity.size());
    for (std::size_t k = 0; k < whole.intensity.size(); ++k)
      ASSERT_NEAR(blocks.intensity[k], whole.intensity[k], 1e-14) << (turned ? "turned, " : "") << "point " << k;
  }
}

TEST(StudyRun, GatheredCornerClassesGiveTheFullProduct) {
  // A hole array (one class along either axis), a grating with a phase layer over part of
  // it, and seeded random rectangles (no two rows alike): the product over classes equals
  // the product over every corner.
  std::vector<std::vector<proxsim::Shape>> masks(3);
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 5; ++j) masks[0].push_back(Rectangle{-9.0 + 3 * i, -8.0 + 3 * i, -7.0 + 3 * j, -5.5 + 3 * j});
  for (int i = 0; i < 7; ++i) masks[1].push_back(Rectangle{-10.0 + 3 * i, -8.5 + 3 * i, -8, 8, {1, 0}});
  masks[1].push_back(Rectangle{-4, 4, -2, 3, {0, -1}});
  std::mt19937_64 random(11);
  std::uniform_real_distribution<double> place(-9, 9), size(0.5, 4);
  for (int k = 0; k < 20; ++k) {
    const double x = place(random), y = place(random);
    masks[2].push_back(Rectangle{x, x + size(random), y, y + size(random), {0.5, 0.25}});
  }
  for (const auto& shapes : masks) {
    StudyDefinition definition = one_direction_study(shapes, {0, 0.1});
    definition.source.shape = proxsim::SourceShape::sheet;
    definition.source.half_angle = 0.02;
    proxsim::PlanOptions full;
    full.reduce_corners = false;
    const proxsim::StudyResult gathered = StudyPlan::prepare(definition).run();
    const proxsim::StudyResult every = StudyPlan::prepare(definition, full).run();
    for (std::size_t k = 0; k < every.intensity.size(); ++k)
      ASSERT_NEAR(gathered.intensity[k], every.intensity[k], 1e-13) << "mask of " << shapes.size() << " shapes, point " << k;
  }
}

TEST(StudyKernel, VectorKernelGivesTheTwinsBits) {
  const proxsim::study::intensity_kernel avx2 = proxsim::study::intensity_kernel_named("avx2");
  if (!avx2) GTEST_SKIP() << "this CPU has no AVX2 with FMA";
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> value(-1, 1);
  for (std::size_t depth : {0u, 1u, 3u, 64u, 517u}) {
    std::vector<double> p_re(2 * depth), p_im(2 * depth), q_re(8 * depth), q_im(8 * depth);
    for (auto* v : {&p_re, &p_im, &q_re, &q_im})
      for (double& x : *v) x = value(random) * std::pow(10.0, value(random) * 3);
    double twin[16], fast[16];
    proxsim::study::intensity_block_portable(p_re.data(), p_im.data(), q_re.data(), q_im.data(), depth, 0.25, -1,
                                             twin);
    avx2(p_re.data(), p_im.data(), q_re.data(), q_im.data(), depth, 0.25, -1, fast);
    for (int k = 0; k < 16; ++k)
      EXPECT_EQ(std::memcmp(&twin[k], &fast[k], sizeof(double)), 0) << "depth " << depth << " entry " << k;
  }
  // The sparse sums of the broadcast tables, over a seeded random corner matrix.
  const std::size_t rows = 37, columns = 23;
  std::vector<std::size_t> row_start{0};
  std::vector<int> column;
  std::vector<double> m_re, m_im, e_re(8 * columns), e_im(8 * columns);
  for (std::size_t a = 0; a < rows; ++a) {
    for (std::size_t b = 0; b < columns; ++b)
      if (value(random) > 0.3) {
        column.push_back(static_cast<int>(b));
        m_re.push_back(value(random));
        m_im.push_back(value(random));
      }
    row_start.push_back(column.size());
  }
  for (double& x : e_re) x = value(random);
  for (double& x : e_im) x = value(random);
  std::vector<double> twin_re(8 * rows), twin_im(8 * rows), fast_re(8 * rows), fast_im(8 * rows);
  proxsim::study::corner_sums_portable(row_start.data(), column.data(), m_re.data(), m_im.data(), rows, e_re.data(),
                                       e_im.data(), twin_re.data(), twin_im.data());
  proxsim::study::corner_sums_avx2(row_start.data(), column.data(), m_re.data(), m_im.data(), rows, e_re.data(),
                                   e_im.data(), fast_re.data(), fast_im.data());
  EXPECT_EQ(std::memcmp(twin_re.data(), fast_re.data(), twin_re.size() * sizeof(double)), 0);
  EXPECT_EQ(std::memcmp(twin_im.data(), fast_im.data(), twin_im.size() * sizeof(double)), 0);
}

TEST(StudyPlanning, RefusesAStudyOverItsMemoryLimitWithTheFigure) {
  StudyDefinition definition = one_direction_study({Rectangle{-1, 1, -1, 1, {1, 0}}});
  definition.grid.x = {-10, 10, 20001};
  definition.grid.y = {-10, 10, 20001};
  proxsim::PlanOptions options;
  options.memory_limit = std::size_t(1) << 30;
  try {
    StudyPlan::prepare(definition, options);
    FAIL() << "a 20001 x 20001 map in 1 GiB was planned";
  } catch (const proxsim::StudyError& error) {
    EXPECT_EQ(error.kind(), proxsim::StudyError::Kind::memory);
    EXPECT_NE(std::string(error.what()).find("needs 2.98 GiB"), std::string::npos) << error.what();
  }
}

TEST(StudyRun, StopsWhenTheProgressCallbackSaysSo) {
  StudyDefinition definition = one_direction_study({Rectangle{-1, 1, -1, 1, {1, 0}}});
  definition.source.shape = proxsim::SourceShape::sheet;
  definition.source.half_angle = 0.03;
  const StudyPlan plan = StudyPlan::prepare(definition);
  proxsim::RunOptions options;
  std::size_t calls = 0;
  options.progress = [&](std::size_t done, std::size_t total) {
    EXPECT_LE(done, total);
    ++calls;
    return false;
  };
  try {
    plan.run(options);
    FAIL() << "the run was not stopped";
  } catch (const proxsim::StudyError& error) {
    EXPECT_EQ(error.kind(), proxsim::StudyError::Kind::stopped);
  }
  EXPECT_GE(calls, 1u);
}

}  // namespace
