// Pictures of studies: contours against curves known in closed form, the reduction of
// large maps, and pictures that are written whole or not at all.
#include "study_picture.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <utility>

#include "map_picture.h"
#include "output_test_support.h"

namespace {

using namespace study_output_test;
using proxsim_plot::contour_segment;
using proxsim_plot::intensity_map;

intensity_map sampled(int n, double from, double to, double (*f)(double, double)) {
  intensity_map map;
  for (int k = 0; k < n; ++k) {
    const double c = from + (to - from) * k / (n - 1);
    map.x.push_back(c);
    map.y.push_back(c);
  }
  for (const double y : map.y)
    for (const double x : map.x) map.values.push_back(f(x, y));
  return map;
}

// Every end point of a closed contour is shared by exactly two pieces.
bool every_end_shared_twice(const std::vector<contour_segment>& segments) {
  std::map<std::pair<double, double>, int> ends;
  for (const contour_segment& s : segments) {
    ++ends[{s.x0, s.y0}];
    ++ends[{s.x1, s.y1}];
  }
  for (const auto& [point, count] : ends)
    if (count != 2) return false;
  return !ends.empty();
}

TEST(Contours, ALinearFieldGivesItsLineExactlyAndAParaboloidItsCircle) {
  // I = x + 2y is linear along every cell edge: the crossings lie on x + 2y = 0.5.
  const intensity_map plane = sampled(41, -2, 2, [](double x, double y) { return x + 2 * y; });
  const std::vector<contour_segment> line = proxsim_plot::contour_segments(plane, 0.5);
  ASSERT_FALSE(line.empty());
  for (const contour_segment& s : line) {
    EXPECT_NEAR(0.5, s.x0 + 2 * s.y0, 1e-12);
    EXPECT_NEAR(0.5, s.x1 + 2 * s.y1, 1e-12);
  }
  // I = x² + y² at level 4.2 (no grid point on it): the circle of radius √4.2, closed, within the error of linear
  // interpolation across a step h (below h²/(4 r) in radius), its length 2π r within a
  // chord's shortfall.
  const double h = 0.1;
  const intensity_map bowl = sampled(61, -3, 3, [](double x, double y) { return x * x + y * y; });
  const std::vector<contour_segment> circle = proxsim_plot::contour_segments(bowl, 4.2);
  const double r = std::sqrt(4.2);
  EXPECT_TRUE(every_end_shared_twice(circle));
  double length = 0.0;
  for (const contour_segment& s : circle) {
    EXPECT_NEAR(r, std::hypot(s.x0, s.y0), h * h / (4 * r));
    length += std::hypot(s.x1 - s.x0, s.y1 - s.y0);
  }
  EXPECT_NEAR(2 * M_PI * r, length, 0.01);
}

TEST(Contours, ASaddleCellJoinsTheCornersOnTheSideOfItsCentre) {
  // Two diagonal corners high, two low: the centre's mean decides which pair connects.
  for (const double centre_high : {true, false}) {
    intensity_map map;
    map.x = {0, 1};
    map.y = {0, 1};
    const double high = centre_high ? 3.0 : 1.2;
    map.values = {high, 0, 0, high};  // (0,0) and (1,1) high
    const std::vector<contour_segment> s = proxsim_plot::contour_segments(map, 1.0);
    ASSERT_EQ(2u, s.size());
    // Joined high corners through the centre: the pieces cut off the low corners (1,0)
    // and (0,1), so each piece stays near one of them.
    for (const contour_segment& piece : s) {
      const double mx = (piece.x0 + piece.x1) / 2, my = (piece.y0 + piece.y1) / 2;
      const bool near_low_corner = std::fabs(mx - my) > 0.4;
      EXPECT_EQ(centre_high, near_low_corner) << mx << ", " << my;
    }
  }
}

TEST(PictureMap, KeepsSmallMapsAndAveragesBlocksOfLargeOnes) {
  proxsim::StudyResult r = random_result(120, 80, {10, 20}, 2);
  intensity_map kept = proxsim_plot::study_picture_map(r, 1);
  EXPECT_EQ(r.x, kept.x);
  EXPECT_EQ(std::vector<double>(r.intensity.begin() + 120 * 80, r.intensity.end()), kept.values);
  // A plane I = 3x - y averages over a block to the plane at the block's mean point.
  r.x.clear();
  r.y.clear();
  for (int i = 0; i < 2501; ++i) r.x.push_back(-5 + 0.004 * i);
  for (int j = 0; j < 1001; ++j) r.y.push_back(2 - 0.004 * j);
  r.gaps = {30};
  r.intensity.clear();
  for (const double y : r.y)
    for (const double x : r.x) r.intensity.push_back(3 * x - y);
  const intensity_map reduced = proxsim_plot::study_picture_map(r, 0);
  EXPECT_EQ(834u, reduced.x.size());  // blocks of 3, the last one of 2
  EXPECT_EQ(501u, reduced.y.size());  // blocks of 2, the last one of 1
  EXPECT_NEAR(r.x[2499] + 0.002, reduced.x.back(), 1e-12);
  for (std::size_t j = 0; j < reduced.y.size(); j += 50)
    for (std::size_t i = 0; i < reduced.x.size(); i += 70)
      EXPECT_NEAR(3 * reduced.x[i] - reduced.y[j], reduced.value(i, j), 1e-12);
}

TEST(PictureMap, DrawsAGridOfOnePointAlongAnAxisAsAStrip) {
  proxsim::StudyResult column = random_result(1, 6, {30}, 4);
  const intensity_map strip = proxsim_plot::study_picture_map(column, 0);
  EXPECT_EQ((std::vector<double>{-3.15, -2.85}), strip.x);
  for (std::size_t j = 0; j < 6; ++j) {
    EXPECT_EQ(column.intensity[j], strip.value(0, j));
    EXPECT_EQ(column.intensity[j], strip.value(1, j));
  }
  const proxsim::StudyResult point = random_result(1, 1, {30}, 4);
  const intensity_map square = proxsim_plot::study_picture_map(point, 0);
  EXPECT_EQ((std::vector<double>{-3.5, -2.5}), square.x);
  EXPECT_EQ((std::vector<double>{2, 3}), square.y);
  EXPECT_EQ(std::vector<double>(4, point.intensity[0]), square.values);
}

TEST(Subtitle, NamesTheLightTheGapAndTheSource) {
  proxsim::StudyDefinition definition;
  definition.spectrum = {"ghi", {{0.4358, 1}, {0.4047, 1}, {0.365, 1}}};
  definition.source.shape = proxsim::SourceShape::annulus;
  definition.source.inner = 0.01;
  definition.source.outer = 0.03;
  EXPECT_EQ("ghi lines, \xCE\xBB = 0.4358, 0.4047, 0.365 \xC2\xB5m     gap = 30 \xC2\xB5m     annular source, 0.01 to 0.03 rad",
            proxsim_plot::study_subtitle(definition, 30));
  definition.unit = "nm";
  definition.spectrum = {"", {{365, 1}}};
  definition.source.shape = proxsim::SourceShape::sheet;
  definition.source.half_angle = 0.03;
  EXPECT_EQ("\xCE\xBB = 365 nm     gap = 20000 nm     sheet source, half-angle 0.03 rad",
            proxsim_plot::study_subtitle(definition, 20000));
}

class StudyPictures : public ScratchFolder {};

// The colour of pixel (x, y) of a PNG.
std::uint32_t pixel(const std::string& png, int x, int y) {
  cairo_surface_t* s = cairo_image_surface_create_from_png(png.c_str());
  const unsigned char* row = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
  std::uint32_t value;
  std::memcpy(&value, row + 4 * x, 4);
  cairo_surface_destroy(s);
  return value & 0xFFFFFFu;
}

TEST_F(StudyPictures, OnePerGapWithTheContoursDrawnWhereTheLevelIs) {
  proxsim::StudyResult r;
  for (int k = 0; k <= 100; ++k) r.x.push_back(-10 + 0.2 * k);
  for (int k = 0; k <= 60; ++k) r.y.push_back(-6 + 0.2 * k);
  r.gaps = {20, 30};
  // A ramp in x, the same for both gaps: the level 0.5 lies on the line x = 0.
  for (int g = 0; g < 2; ++g)
    for (const double y : r.y)
      for (const double x : r.x) r.intensity.push_back((x + 10) / 20 + 0 * y);
  proxsim::StudyDefinition definition;
  definition.spectrum = proxsim::spectrum_preset("i");
  definition.mask.shapes = {proxsim::Rectangle{-3, 3, -2, 2, {1, 0}}};
  proxsim_plot::study_picture_request request;
  request.name = "ramp";
  request.definition = &definition;
  std::vector<std::string> written;
  std::string reason;
  ASSERT_TRUE(proxsim_plot::write_study_pictures(r, request, path("p"), written, reason)) << reason;
  EXPECT_EQ((std::vector<std::string>{path("p_gap20.png"), path("p_gap30.png")}), written);
  request.contour_levels = {0.5};
  ASSERT_TRUE(proxsim_plot::write_study_pictures(r, request, path("c"), written, reason)) << reason;
  EXPECT_EQ((std::vector<std::string>{"c_gap20.png", "c_gap30.png", "p_gap20.png", "p_gap30.png"}), entries());
  // Plan the same map to find where x = 0 is drawn; only there do the pictures differ.
  const proxsim_plot::intensity_map map = proxsim_plot::study_picture_map(r, 0);
  proxsim_plot::sheet_facts facts;
  proxsim_plot::picture_request plain;
  plain.sheet = &facts;
  const proxsim_plot::picture_layout l = proxsim_plot::plan_picture(map, plain);
  const int x0 = static_cast<int>(std::round(proxsim_plot::map_pixel_x(l, 0.0)));
  const int y = static_cast<int>(std::round(proxsim_plot::map_pixel_y(l, -5.0)));
  EXPECT_NE(pixel(path("p_gap20.png"), x0, y), pixel(path("c_gap20.png"), x0, y));
  const int x_far = static_cast<int>(std::round(proxsim_plot::map_pixel_x(l, 7.0)));
  EXPECT_EQ(pixel(path("p_gap20.png"), x_far, y), pixel(path("c_gap20.png"), x_far, y));
}

TEST_F(StudyPictures, AFailedPictureNamesItsFileAndLeavesNone) {
  const proxsim::StudyResult r = random_result(5, 4, {20, 30}, 9);
  proxsim_plot::study_picture_request request;
  std::vector<std::string> written;
  std::string reason;
  // The second gap's picture cannot replace a folder standing at its path.
  std::filesystem::create_directory(path("p_gap30.png"));
  std::filesystem::create_directory(path("p_gap30.png/inside"));
  EXPECT_FALSE(proxsim_plot::write_study_pictures(r, request, path("p"), written, reason));
  EXPECT_NE(std::string::npos, reason.find(path("p_gap30.png"))) << reason;
  EXPECT_TRUE(written.empty());
  EXPECT_EQ(std::vector<std::string>{"p_gap30.png"}, entries());
}

}  // namespace

namespace {

// Two gaps whose maps differ by a factor of two: u(x) = (x + 10) / 20 and 2 u(x).
proxsim::StudyResult doubled_ramps() {
  proxsim::StudyResult r;
  for (int k = 0; k <= 100; ++k) r.x.push_back(-10 + 0.2 * k);
  for (int k = 0; k <= 60; ++k) r.y.push_back(-6 + 0.2 * k);
  r.gaps = {20, 30};
  for (int g = 0; g < 2; ++g)
    for (std::size_t j = 0; j < r.y.size(); ++j)
      for (const double x : r.x) r.intensity.push_back((g + 1) * (x + 10) / 20);
  return r;
}

// Where (x, y) of the ramps' maps is drawn.
std::pair<int, int> ramp_pixel(const proxsim::StudyResult& r, double x, double y) {
  const proxsim_plot::intensity_map map = proxsim_plot::study_picture_map(r, 0);
  proxsim_plot::sheet_facts facts;
  proxsim_plot::picture_request plain;
  plain.sheet = &facts;
  const proxsim_plot::picture_layout l = proxsim_plot::plan_picture(map, plain);
  return {static_cast<int>(std::round(proxsim_plot::map_pixel_x(l, x))),
          static_cast<int>(std::round(proxsim_plot::map_pixel_y(l, y)))};
}

}  // namespace

// The gaps of one study share a colour scale: 0.5 has one colour in both pictures. Per map,
// each picture runs from 0 to its own brightest, so that the same fraction of it has one.
TEST_F(StudyPictures, TheGapsShareAColourScaleUnlessAskedPerMap) {
  const proxsim::StudyResult r = doubled_ramps();
  proxsim_plot::study_picture_request request;
  std::vector<std::string> written;
  std::string reason;
  ASSERT_TRUE(proxsim_plot::write_study_pictures(r, request, path("s"), written, reason)) << reason;
  request.shared_scale = false;
  ASSERT_TRUE(proxsim_plot::write_study_pictures(r, request, path("m"), written, reason)) << reason;
  const auto [x_half, y] = ramp_pixel(r, 0.0, 2.0);      // u = 0.5
  const auto [x_quarter, y2] = ramp_pixel(r, -5.0, 2.0);  // u = 0.25, 2u = 0.5
  EXPECT_EQ(pixel(path("s_gap20.png"), x_half, y), pixel(path("s_gap30.png"), x_quarter, y2));
  EXPECT_NE(pixel(path("s_gap20.png"), x_quarter, y2), pixel(path("s_gap30.png"), x_quarter, y2));
  EXPECT_EQ(pixel(path("m_gap20.png"), x_quarter, y2), pixel(path("m_gap30.png"), x_quarter, y2));
  EXPECT_NE(pixel(path("m_gap20.png"), x_half, y), pixel(path("m_gap30.png"), x_quarter, y2));
}

// The contours' key names the doses and sits under the picture, never over the map; the
// contours of neighbouring levels differ in colour and dash; the cuts of [[measure]] are
// drawn where they lie.
TEST_F(StudyPictures, TheKeyNamesDosesBelowTheMapAndTheCutsAreDrawn) {
  proxsim_plot::study_picture_request request;
  request.contour_levels = {0.375, 0.3, 0.25};
  request.contour_doses = {0.8, 1.0, 1.2};
  EXPECT_EQ("dose 0.8: I = 0.375", proxsim_plot::contour_key_text(request, 0));
  EXPECT_EQ("dose 1.2: I = 0.25", proxsim_plot::contour_key_text(request, 2));
  request.contour_doses.clear();
  EXPECT_EQ("I = 0.3", proxsim_plot::contour_key_text(request, 1));
  for (std::size_t k = 0; k + 1 < 24; ++k) {
    const proxsim_plot::contour_style a = proxsim_plot::contour_style_of(k), b = proxsim_plot::contour_style_of(k + 1);
    EXPECT_FALSE(a.colour.red == b.colour.red && a.colour.green == b.colour.green && a.colour.blue == b.colour.blue) << k;
    for (std::size_t m = k + 1; m < 24; ++m) {
      const proxsim_plot::contour_style c = proxsim_plot::contour_style_of(m);
      EXPECT_FALSE(a.dash == c.dash && a.colour.red == c.colour.red && a.colour.green == c.colour.green &&
                   a.colour.blue == c.colour.blue)
          << k << " and " << m;
    }
  }

  const proxsim::StudyResult r = doubled_ramps();
  proxsim::StudyDefinition definition;
  definition.spectrum = proxsim::spectrum_preset("i");
  request.definition = &definition;
  request.outline = false;
  request.contour_levels.clear();
  std::vector<std::string> written;
  std::string reason;
  ASSERT_TRUE(proxsim_plot::write_study_pictures(r, request, path("plain"), written, reason)) << reason;
  request.contour_levels = {0.5};
  request.contour_doses = {1.0};
  proxsim::Measurement cut;
  cut.name = "cd";
  cut.cut = {true, -4.0, -8.0, -2.0};
  definition.measurements = {cut};
  ASSERT_TRUE(proxsim_plot::write_study_pictures(r, request, path("keyed"), written, reason)) << reason;
  // The map's upper left corner, where a key once stood, is the map's own colour.
  const auto [x_corner, y_corner] = ramp_pixel(r, -9.0, 5.0);
  EXPECT_EQ(pixel(path("plain_gap20.png"), x_corner, y_corner), pixel(path("keyed_gap20.png"), x_corner, y_corner));
  // The keyed picture is taller by its key.
  cairo_surface_t* plain = cairo_image_surface_create_from_png(path("plain_gap20.png").c_str());
  cairo_surface_t* keyed = cairo_image_surface_create_from_png(path("keyed_gap20.png").c_str());
  EXPECT_GT(cairo_image_surface_get_height(keyed), cairo_image_surface_get_height(plain));
  cairo_surface_destroy(plain);
  cairo_surface_destroy(keyed);
  // Along the cut (y = -4, x from -8 to -2) the pictures differ; away from it they do not.
  int differing = 0, far_differing = 0;
  for (double x = -7.5; x <= -2.5; x += 0.1) {
    const auto [px, py] = ramp_pixel(r, x, -4.0);
    const auto [fx, fy] = ramp_pixel(r, x, 3.0);
    differing += pixel(path("plain_gap20.png"), px, py) != pixel(path("keyed_gap20.png"), px, py);
    far_differing += pixel(path("plain_gap20.png"), fx, fy) != pixel(path("keyed_gap20.png"), fx, fy);
  }
  EXPECT_GT(differing, 20);
  EXPECT_EQ(0, far_differing);
}
