// The pictures of a study as a reader meets them: each measurement named where it measures,
// the keys beside the map rather than over it, and the facts each picture states.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

#include "bossung_picture.h"
#include "contour_picture.h"
#include "layout/gds_writer.h"
#include "map_picture.h"
#include "stack_picture.h"
#include "plot_test_support.h"
#include "study_picture.h"

namespace {

class StudyPicturePlaces : public plot_test::scratch_folder {};

// A dark map of 10 x 10 µm, x and y from -5 to 5 in steps of 0.1, at one gap.
proxsim::StudyResult dark_map() {
  proxsim::StudyResult r;
  for (int k = 0; k <= 100; ++k) r.x.push_back(-5 + 0.1 * k);
  r.y = r.x;
  r.gaps = {10};
  r.intensity.assign(r.x.size() * r.y.size(), 0.0);
  return r;
}

// Where (x, y) of the dark map is drawn.
std::pair<int, int> drawn_at(const proxsim::StudyResult& r, double x, double y) {
  proxsim_plot::sheet_facts facts;
  proxsim_plot::picture_request plain;
  plain.sheet = &facts;
  const proxsim_plot::picture_layout l = proxsim_plot::plan_picture(proxsim_plot::study_picture_map(r, 0), plain);
  return {static_cast<int>(std::round(proxsim_plot::map_pixel_x(l, x))),
          static_cast<int>(std::round(proxsim_plot::map_pixel_y(l, y)))};
}

// How many pixels of a square of 2 half pixels around (px, py) differ between two PNGs.
int differing_near(const std::string& a, const std::string& b, std::pair<int, int> at, int half) {
  cairo_surface_t* sa = cairo_image_surface_create_from_png(a.c_str());
  cairo_surface_t* sb = cairo_image_surface_create_from_png(b.c_str());
  int count = 0;
  for (int y = at.second - half; y <= at.second + half; ++y)
    for (int x = at.first - half; x <= at.first + half; ++x) {
      std::uint32_t va, vb;
      std::memcpy(&va, cairo_image_surface_get_data(sa) + y * cairo_image_surface_get_stride(sa) + 4 * x, 4);
      std::memcpy(&vb, cairo_image_surface_get_data(sb) + y * cairo_image_surface_get_stride(sb) + 4 * x, 4);
      count += (va & 0xFFFFFFu) != (vb & 0xFFFFFFu);
    }
  cairo_surface_destroy(sa);
  cairo_surface_destroy(sb);
  return count;
}

proxsim::Measurement hole_at(double x, double y) {
  proxsim::Measurement m;
  m.name = "hole";
  m.feature = proxsim::Feature::hole;
  m.at = proxsim::Point{x, y};
  return m;
}

proxsim::Measurement edges_of(std::size_t shape) {
  proxsim::Measurement m;
  m.name = "edges";
  m.feature = proxsim::Feature::edges;
  m.shape = shape;
  return m;
}

// A hole is marked and named at its drawn centre, edges at their shape's upper left corner,
// a cut at its start; none of them at the origin, where a hole or edges have no cut.
TEST_F(StudyPicturePlaces, EachMeasurementIsNamedWhereItMeasures) {
  proxsim::StudyDefinition definition;
  definition.spectrum = proxsim::spectrum_preset("i");
  definition.mask.shapes = {proxsim::Rectangle{-4, -3, -4, -3, {1, 0}}, proxsim::Rectangle{1, 4, 2, 3.5, {1, 0}}};
  proxsim::Measurement cut;
  cut.cut = {false, 1.0, -2.0, -4.5};  // x = 1, y from -4.5 to -2
  const struct {
    proxsim::Measurement m;
    double x, y;
  } cases[] = {{hole_at(-2.5, 1.5), -2.5, 1.5}, {edges_of(1), 1, 3.5}, {cut, 1, -4.5}};
  for (const auto& c : cases) {
    const std::optional<proxsim::Point> place = proxsim_plot::measure_place(definition, c.m);
    ASSERT_TRUE(place);
    EXPECT_EQ(c.x, place->x);
    EXPECT_EQ(c.y, place->y);
  }
  EXPECT_FALSE(proxsim_plot::measure_place(definition, edges_of(2)));  // no third shape

  const proxsim::StudyResult r = dark_map();
  proxsim_plot::study_picture_request request;
  request.definition = &definition;
  request.outline = false;
  std::vector<std::string> written;
  std::string reason;
  ASSERT_TRUE(proxsim_plot::write_study_pictures(r, request, path("plain"), written, reason)) << reason;
  definition.measurements = {hole_at(-2.5, 1.5), edges_of(1)};
  ASSERT_TRUE(proxsim_plot::write_study_pictures(r, request, path("named"), written, reason)) << reason;
  EXPECT_GT(differing_near(path("plain.png"), path("named.png"), drawn_at(r, -2.5, 1.5), 4), 10);
  EXPECT_GT(differing_near(path("plain.png"), path("named.png"), drawn_at(r, 1.6, 3.8), 6), 10);
  EXPECT_EQ(0, differing_near(path("plain.png"), path("named.png"), drawn_at(r, 0.3, 0.17), 6));
}

// The doses' key of the printed contours stands under the map, where it covers nothing: the
// map's upper left corner, where it once stood, is the map's own colour; neighbouring doses
// differ in colour and in dash.
TEST_F(StudyPicturePlaces, TheContoursKeyStandsUnderTheMap) {
  proxsim::StudyDefinition definition;
  definition.spectrum = proxsim::spectrum_preset("i");
  definition.gaps = {10};
  definition.mask.shapes = {proxsim::Rectangle{1, 3, 1, 3, {1, 0}}};
  proxsim::Resist resist;
  resist.threshold = 0.3;
  resist.doses = {0.9, 1.0, 1.1};
  definition.resist = resist;
  proxsim::ContourTable contours;
  for (const double dose : resist.doses) {
    contours.gap_index.push_back(0);
    contours.dose.push_back(dose);
    contours.contours.emplace_back();
  }
  const proxsim::StudyResult r = dark_map();
  std::string reason;
  ASSERT_TRUE(proxsim_plot::write_contour_picture(r, definition, contours, 0, "dark", path("c.png"), reason)) << reason;
  cairo_surface_t* png = cairo_image_surface_create_from_png(path("c.png").c_str());
  const auto colour = [&](std::pair<int, int> at) {
    std::uint32_t v;
    std::memcpy(&v, cairo_image_surface_get_data(png) + at.second * cairo_image_surface_get_stride(png) + 4 * at.first, 4);
    return v & 0xFFFFFFu;
  };
  const std::uint32_t map_colour = colour(drawn_at(r, 0.0, -2.0));
  int covered = 0;
  for (double x = -4.9; x < -2.5; x += 0.05)
    for (double y = 3.2; y < 4.9; y += 0.05) covered += colour(drawn_at(r, x, y)) != map_colour;
  EXPECT_EQ(0, covered);
  // The key's rows lie below the map's x axis.
  EXPECT_GT(cairo_image_surface_get_height(png), drawn_at(r, 0.0, -5.05).second + 60);
  cairo_surface_destroy(png);
  for (std::size_t k = 0; k + 1 < 6; ++k) {
    const proxsim_plot::contour_style a = proxsim_plot::contour_style_of(k), b = proxsim_plot::contour_style_of(k + 1);
    EXPECT_NE(a.dash, b.dash) << k;
  }
}

// A layout's shapes are drawn as the study paints them, in the map pictures and under the
// printed contours, as listed shapes are: a square and a triangle of layer 1/0 written to
// a GDS file, beside a shape of layer 2/0 that the study does not list.
TEST_F(StudyPicturePlaces, ALayoutsShapesAreOutlinedWhereTheyLie) {
  proxsim::layout::GdsWriter gds;
  gds.begin_library();
  gds.begin_cell("TOP");
  gds.boundary(1, 0, {1000, 1000, 3000, 1000, 3000, 3000, 1000, 3000, 1000, 1000});
  gds.boundary(1, 0, {-4000, -4000, -1000, -4000, -4000, -1000, -4000, -4000});
  gds.boundary(2, 0, {-4000, 1000, -2000, 1000, -2000, 3000, -4000, 3000, -4000, 1000});
  gds.end_cell();
  gds.end_library();
  write("mask.gds", std::string(gds.bytes().begin(), gds.bytes().end()));
  proxsim::StudyDefinition drawn;
  drawn.spectrum = proxsim::spectrum_preset("i");
  drawn.gaps = {10};
  drawn.model = proxsim::Model::exact;  // which takes the triangle's oblique edge as it is
  drawn.grid = {{-5, 5, 101}, {-5, 5, 101}};
  proxsim::LayoutSource source;
  source.path = path("mask.gds");
  source.layers = {proxsim::LayoutLayer{1, 0, {1, 0}}};
  drawn.mask.layout = source;
  EXPECT_EQ(2u, proxsim_plot::outlined_shapes(drawn).size());
  proxsim::StudyDefinition bare = drawn;
  bare.mask.layout.reset();
  const proxsim::StudyResult r = dark_map();
  proxsim_plot::study_picture_request request;
  std::vector<std::string> written;
  std::string reason;
  for (const auto& [definition, name] : {std::pair{&bare, "bare"}, std::pair{&drawn, "drawn"}}) {
    request.definition = definition;
    ASSERT_TRUE(proxsim_plot::write_study_pictures(r, request, path(name), written, reason)) << reason;
    proxsim::ContourTable contours;
    ASSERT_TRUE(proxsim_plot::write_contour_picture(r, *definition, contours, 0, "dark", path(std::string(name) + "_c.png"),
                                                    reason))
        << reason;
  }
  // The square's left edge, the triangle's slanted edge; nothing where the unlisted layer lies.
  for (const std::string& picture : {std::string(""), std::string("_c")}) {
    EXPECT_GT(differing_near(path("bare" + picture + ".png"), path("drawn" + picture + ".png"), drawn_at(r, 1, 2), 3), 3)
        << picture;
    EXPECT_GT(differing_near(path("bare" + picture + ".png"), path("drawn" + picture + ".png"), drawn_at(r, -2.5, -2.5), 3), 3)
        << picture;
    EXPECT_EQ(0, differing_near(path("bare" + picture + ".png"), path("drawn" + picture + ".png"), drawn_at(r, -3, 2), 3))
        << picture;
  }
}

proxsim::StudyDefinition resist_on_silicon() {
  proxsim::StudyDefinition d;
  d.spectrum = proxsim::spectrum_preset("i");
  d.gaps = {20};
  d.model = proxsim::Model::exact;
  proxsim::FilmStack s;
  s.layers = {proxsim::StackLayer{"resist", 1.5, {"", {{0, {1.72, 0.02}}}}}};
  s.substrate = proxsim::index_preset("silicon");
  d.stack = s;
  d.sections = {proxsim::Section{"lines", proxsim::Cut{true, 0, -4, 4}, 81, 31}};
  return d;
}

// How many pixels of surface are within 2 of colour in every channel.
int pixels_of(cairo_surface_t* surface, const proxsim_plot::rgb_colour& colour) {
  cairo_surface_flush(surface);
  int count = 0;
  for (int y = 0; y < cairo_image_surface_get_height(surface); ++y)
    for (int x = 0; x < cairo_image_surface_get_width(surface); ++x) {
      const unsigned char* p = cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface) + 4 * x;
      count += std::abs(p[2] - 255 * colour.red) <= 2 && std::abs(p[1] - 255 * colour.green) <= 2 &&
               std::abs(p[0] - 255 * colour.blue) <= 2;
    }
  return count;
}

// A section's contours of three doses are drawn in the three styles of the maps' contours,
// and its colour bar is labelled: dark text right of the bar's numbers, where there was none.
TEST(SectionPicture, ContoursDifferPerDoseAndTheBarIsLabelled) {
  const proxsim::StudyDefinition d = resist_on_silicon();
  proxsim::SectionResult section;
  section.name = "lines";
  for (int i = 0; i < 81; ++i) section.along.push_back(-4 + 0.1 * i);
  for (int j = 0; j < 31; ++j) section.depth.push_back(0.05 * j);
  for (const double z : section.depth)
    for (const double x : section.along) section.intensity.push_back((1 + std::cos(M_PI * x / 2)) * (1 + 0.5 * std::cos(40 * z)));
  cairo_surface_t* surface = proxsim_plot::render_section("lines", d, section, 0, {0.5, 1.0, 2.0});
  ASSERT_EQ(CAIRO_STATUS_SUCCESS, cairo_surface_status(surface));
  for (std::size_t k = 0; k < 3; ++k) EXPECT_GT(pixels_of(surface, proxsim_plot::contour_style_of(k).colour), 20) << k;
  const proxsim_plot::section_layout l = proxsim_plot::plan_section(d, section);
  // Right of the bar its numbers darken a few rows each; the rotated label runs down most
  // of the bar's height.
  const int column_from = static_cast<int>(l.map_left + l.map_width + 24 + 18 + 4);
  int dark_rows = 0;
  for (int y = static_cast<int>(l.map_top); y < static_cast<int>(l.map_top + l.map_height); ++y) {
    bool dark = false;
    for (int x = column_from; x < cairo_image_surface_get_width(surface); ++x) {
      const unsigned char* p = cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface) + 4 * x;
      dark = dark || (p[0] < 128 && p[1] < 128 && p[2] < 128);
    }
    dark_rows += dark;
  }
  EXPECT_GT(dark_rows, l.map_height / 2);
  cairo_surface_destroy(surface);
}

// The swing curve says the wavelength and the resist's index it is computed with.
TEST(SwingPicture, SaysTheWavelengthAndTheResistsIndex) {
  proxsim::StudyDefinition d = resist_on_silicon();
  EXPECT_EQ("\xCE\xBB = 0.365 \xC2\xB5m: resist n = 1.72, k = 0.02", proxsim_plot::swing_optics(d));
  d.spectrum = proxsim::spectrum_preset("ghi");
  d.stack->layers[0].index = proxsim::RefractiveIndex{"", {{0.3, {1.8, 0.04}}, {0.5, {1.6, 0.0}}}};
  // n and k interpolated linearly between 0.3 and 0.5, to four figures.
  EXPECT_EQ("\xCE\xBB = 0.4358 \xC2\xB5m: resist n = 1.664, k = 0.01284;  \xCE\xBB = 0.4047 \xC2\xB5m: resist n = 1.695, "
            "k = 0.01906;  \xCE\xBB = 0.365 \xC2\xB5m: resist n = 1.735, k = 0.027",
            proxsim_plot::swing_optics(d));
}

// A section, a swing curve or printed contours holding NaN or an infinity are refused with
// where it is, instead of drawn with a dark cell or a broken curve; no file is written.
TEST_F(StudyPicturePlaces, PicturesOfValuesThatAreNotFiniteAreRefused) {
  const proxsim::StudyDefinition d = resist_on_silicon();
  proxsim::SectionResult section;
  section.name = "lines";
  section.along = {-1, 0, 1};
  section.depth = {0, 0.5};
  section.intensity = {1, 1, 1, 1, std::nan(""), 1};
  proxsim::SwingResult swing;
  swing.thickness = {1.0, 1.1};
  swing.mean_intensity = {0.5, 0.5};
  swing.absorbed = {0.2, HUGE_VAL};
  swing.reflected = {0.1, 0.1};
  proxsim::StudyResult map = dark_map();
  map.intensity[5] = -HUGE_VAL;
  std::string reason;
  EXPECT_FALSE(proxsim_plot::write_section_png("s", d, section, 0, {}, path("section.png"), reason));
  EXPECT_EQ("section lines holds NaN at 0 along it, depth 0.5 of gap 20; a picture of it would show no value there", reason);
  EXPECT_FALSE(proxsim_plot::write_swing_png("s", d, swing, path("swing.png"), reason));
  EXPECT_EQ("the swing curve's absorbed fraction is +Inf at thickness 1.1; a picture of it would show no value there", reason);
  EXPECT_FALSE(proxsim_plot::write_contour_picture(map, d, {}, 0, "s", path("contours.png"), reason));
  EXPECT_EQ("the map holds -Inf at x = -4.5, y = -5 of gap 10; a picture of it would show no value there", reason);
  for (const char* file : {"section.png", "swing.png", "contours.png"}) EXPECT_FALSE(std::filesystem::exists(path(file))) << file;
}

// A Bossung panel's value axis says what it measures: a line end's pullback is no CD.
TEST(BossungPicture, EachPanelsAxisNamesWhatItMeasures) {
  EXPECT_EQ("CD", proxsim_plot::bossung_value_label(proxsim::Feature::clear));
  EXPECT_EQ("CD", proxsim_plot::bossung_value_label(proxsim::Feature::resist));
  EXPECT_EQ("hole size", proxsim_plot::bossung_value_label(proxsim::Feature::hole));
  EXPECT_EQ("pullback", proxsim_plot::bossung_value_label(proxsim::Feature::line_end));
  EXPECT_EQ("largest edge placement error", proxsim_plot::bossung_value_label(proxsim::Feature::edges));
}

}  // namespace
