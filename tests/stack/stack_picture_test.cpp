// Pictures of the film stack: the swing curve and a section, written whole, with the
// resist's boundaries where the depth axis puts them.
#include "stack_picture.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <string>

#include "stack/film_stack.h"

namespace {

proxsim::StudyDefinition resist_on_silicon() {
  proxsim::StudyDefinition d;
  d.spectrum = proxsim::spectrum_preset("i");
  d.gaps = {20};
  proxsim::FilmStack s;
  s.layers = {proxsim::StackLayer{"resist", 1.5, {"", {{0, {1.72, 0.02}}}}}};
  s.substrate = proxsim::index_preset("silicon");
  d.stack = s;
  d.sections = {proxsim::Section{"lines", proxsim::Cut{true, 0, -4, 4}, 161, 61}};
  return d;
}

// Where the environment names a folder, the pictures are kept there to be looked at.
void keep(cairo_surface_t* surface, const char* name) {
  if (const char* folder = std::getenv("PROXSIM_PICTURE_DIR"))
    cairo_surface_write_to_png(surface, (std::string(folder) + "/" + name).c_str());
}

TEST(StackPictures, SwingCurveIsDrawn) {
  proxsim::StudyDefinition d = resist_on_silicon();
  d.swing = proxsim::SwingCurve{1.0, 1.6, 121};
  const proxsim::SwingResult swing = proxsim::stack::study_swing(d, {});
  ASSERT_EQ(swing.thickness.size(), 121u);
  cairo_surface_t* surface = proxsim_plot::render_swing("example", d, swing);
  ASSERT_EQ(cairo_surface_status(surface), CAIRO_STATUS_SUCCESS);
  EXPECT_GT(cairo_image_surface_get_width(surface), 600);
  keep(surface, "swing.png");
  cairo_surface_destroy(surface);
}

// A section of a line/space whose lateral profile is cos² and whose depth profile is the
// clear field's standing wave: the white boundary lines run along the rows of depth 0 and
// of the resist's bottom.
TEST(StackPictures, SectionDrawsTheResistsBoundaries) {
  const proxsim::StudyDefinition d = resist_on_silicon();
  proxsim::SectionResult section;
  section.name = "lines";
  for (int i = 0; i < 161; ++i) section.along.push_back(-4 + 8.0 * i / 160);
  for (int j = 0; j < 61; ++j) section.depth.push_back(1.5 * j / 60);
  for (const double z : section.depth) {
    const double standing =
        proxsim::stack::clear_field_intensity(*d.stack, d.spectrum.lines, {{0, 0, 1}}, z, "");
    for (const double x : section.along) section.intensity.push_back(standing * std::pow(std::cos(M_PI * x / 2), 2));
  }
  cairo_surface_t* surface = proxsim_plot::render_section("example", d, section, 0, {0.3});
  ASSERT_EQ(cairo_surface_status(surface), CAIRO_STATUS_SUCCESS);
  keep(surface, "section.png");
  // Down the map's middle column: the pale band of air just above depth 0, the map's own
  // colours inside, the slate band of the substrate just below the resist's bottom.
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const auto pixel = [&](int column, int row) {
    const unsigned char* p = data + row * stride + column * 4;  // B, G, R in memory
    return std::array<int, 3>{p[2], p[1], p[0]};
  };
  const int column = 78 + 310;
  const proxsim_plot::section_layout layout = proxsim_plot::plan_section(d, section);
  const auto top = static_cast<int>(layout.map_top), bottom = static_cast<int>(layout.map_top + layout.map_height);
  const auto near = [](std::array<int, 3> a, std::array<double, 3> b) {
    for (int k = 0; k < 3; ++k)
      if (std::abs(a[k] - 255 * b[k]) > 1.5) return false;
    return true;
  };
  EXPECT_TRUE(near(pixel(column, top - 6), {0.86, 0.92, 0.97})) << "air above";
  EXPECT_TRUE(near(pixel(column, bottom + 6), {0.45, 0.45, 0.5})) << "substrate below";
  const auto inside = pixel(column, top + 3);
  EXPECT_NE(inside, pixel(column, top - 6));
  EXPECT_NE(inside, pixel(column, bottom + 6));
  cairo_surface_destroy(surface);
}

}  // namespace
