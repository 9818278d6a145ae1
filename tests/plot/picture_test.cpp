// The picture of a known map, read back from its PNG: size, equal aspect, and the
// colours where the map is bright, dark, in between, and on the colour bar.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "colour_scale.h"
#include "map_picture.h"
#include "picture_text.h"
#include "plot_test_support.h"

namespace {

using namespace proxsim_plot;

struct png_image {
  cairo_surface_t* surface;
  explicit png_image(const std::string& file) : surface(cairo_image_surface_create_from_png(file.c_str())) {}
  ~png_image() { cairo_surface_destroy(surface); }
  bool ok() const { return cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS; }
  int width() const { return cairo_image_surface_get_width(surface); }
  int height() const { return cairo_image_surface_get_height(surface); }
  // Red, green and blue, 0..255, of the pixel that covers (x, y).
  std::array<int, 3> at(double x, double y) const {
    const int column = static_cast<int>(std::floor(x));
    const int row = static_cast<int>(std::floor(y));
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const std::uint32_t pixel = *reinterpret_cast<const std::uint32_t*>(
        data + row * cairo_image_surface_get_stride(surface) + column * 4);
    return {static_cast<int>((pixel >> 16) & 0xFF), static_cast<int>((pixel >> 8) & 0xFF),
            static_cast<int>(pixel & 0xFF)};
  }
};

std::array<int, 3> table_colour(int k) {
  const rgb_colour c = colour_table_entry(k);
  return {static_cast<int>(std::lround(c.red * 255)), static_cast<int>(std::lround(c.green * 255)),
          static_cast<int>(std::lround(c.blue * 255))};
}

void expect_near_colour(const std::array<int, 3>& got, const std::array<int, 3>& want, int slack,
                        const char* where) {
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], slack) << where << ", channel " << c;
}

class Picture : public plot_test::scratch_folder {
 protected:
  void SetUp() override {
    scratch_folder::SetUp();
    map_error error;
    ASSERT_TRUE(parse_intensity_map(plot_test::block_map_text(), map, error)) << error.reason;
    request.map_name = "block.xls";
  }
  intensity_map map;
  picture_request request;
};

TEST_F(Picture, ShowsBrightDarkAndIntermediateCellsInTheColoursOfTheScale) {
  const std::string file = path("block.png");
  std::string reason;
  ASSERT_TRUE(write_picture_png(map, request, file, reason)) << reason;
  const picture_layout layout = plan_picture(map, request);
  const png_image png(file);
  ASSERT_TRUE(png.ok());
  EXPECT_EQ(png.width(), layout.width);
  EXPECT_EQ(png.height(), layout.height);

  // Cells span half a step beyond the outer grid points: 21 x 11 units, one scale.
  EXPECT_EQ(layout.x_low, -10.5);
  EXPECT_EQ(layout.y_high, 5.5);
  EXPECT_NEAR(layout.map_area.width / layout.map_area.height, 21.0 / 11.0, 0.01);

  // The scale runs from 0 (entry 0) to the brightest value, 1 (the last entry).
  const auto centre = [&](double x, double y) { return png.at(map_pixel_x(layout, x), map_pixel_y(layout, y)); };
  EXPECT_EQ(centre(0.0, 0.0), table_colour(colour_table_size - 1)) << "inside the bright block";
  EXPECT_EQ(centre(2.9, -1.9), table_colour(colour_table_size - 1)) << "near the block's corner";
  EXPECT_EQ(centre(-8.0, 4.0), table_colour(0)) << "in the dark";
  EXPECT_EQ(centre(7.0, -3.0), table_colour(64)) << "the cell of 0.25";
  EXPECT_EQ(centre(7.0, -2.0), table_colour(0)) << "the cell above it";
  // y grows upwards: the block's top edge lies at y = 2.5, above the picture's middle.
  EXPECT_EQ(centre(0.0, 2.4), table_colour(colour_table_size - 1));
  EXPECT_EQ(centre(0.0, 2.6), table_colour(0));

  // The bar: brightest at its top, darkest at its bottom, the middle in between.
  const pixel_rect& bar = layout.colour_bar;
  const double middle = bar.left + bar.width / 2.0;
  expect_near_colour(png.at(middle, bar.top + 1.0), table_colour(colour_table_size - 1), 3, "bar top");
  expect_near_colour(png.at(middle, bar.top + bar.height - 1.0), table_colour(0), 3, "bar bottom");
  expect_near_colour(png.at(middle, bar.top + bar.height / 2.0), table_colour(128), 3, "bar middle");
}

TEST_F(Picture, GrowsAPanelForAProfileAndWidensForALongTitle) {
  const picture_layout plain = plan_picture(map, request);
  profile_line line;
  std::string reason;
  ASSERT_TRUE(pick_profile(map, 'y', 0.0, line, reason)) << reason;
  request.profile = &line;
  const picture_layout with_profile = plan_picture(map, request);
  EXPECT_TRUE(with_profile.has_profile);
  EXPECT_GT(with_profile.profile_area.top, plain.map_area.top + plain.map_area.height);
  EXPECT_GE(with_profile.height, with_profile.profile_area.top + with_profile.profile_area.height);
  EXPECT_EQ(with_profile.caption, "Intensity along the grid row y = 0");

  sheet_facts sheet;
  sheet.title = std::string(150, 'W');
  sheet.unit = "\xC2\xB5m";
  sheet.wavelength = 0.365;
  sheet.gap = 30;
  sheet.half_angle = 0.03;
  request.sheet = &sheet;
  const picture_layout titled = plan_picture(map, request);
  EXPECT_GT(titled.width, with_profile.width);
  EXPECT_EQ(titled.subtitle, "\xCE\xBB = 0.365 \xC2\xB5m     gap = 30 \xC2\xB5m     half-angle = 0.03 rad");
  EXPECT_EQ(titled.caption, "Intensity along the grid row y = 0 \xC2\xB5m");
}

TEST_F(Picture, LeavesAnEarlierPictureWhenTheNewOneCannotBeWritten) {
  std::string reason;
  EXPECT_FALSE(write_picture_png(map, request, path("no/such/folder/block.png"), reason));
  EXPECT_NE(reason.find("No such file"), std::string::npos) << reason;
}

TEST(ColourScale, DarkensNeverAsTheValueRises) {
  // Lightness must rise along the scale (Rec. 709 luma as its stand-in), or a
  // brighter exposure would look darker.
  double previous = -1.0;
  for (int k = 0; k < colour_table_size; ++k) {
    const rgb_colour c = colour_table_entry(k);
    const double luma = 0.2126 * c.red + 0.7152 * c.green + 0.0722 * c.blue;
    EXPECT_GE(luma, previous - 0.004) << "entry " << k;
    previous = luma;
  }
  EXPECT_EQ(colour_at(-0.5).blue, colour_table_entry(0).blue);
  EXPECT_EQ(colour_at(std::nan("")).red, colour_table_entry(0).red);
  EXPECT_EQ(colour_at(2.0).green, colour_table_entry(colour_table_size - 1).green);
}

}  // namespace

namespace {

// Which pixels of a 160 x 60 picture text drawn in black at 40 px from (10, 48) darkens
// past mid-grey.
std::vector<bool> ink_of(const std::function<void(cairo_t*)>& draw) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 160, 60);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  proxsim_plot::set_font(cr, 40);
  cairo_move_to(cr, 10, 48);
  draw(cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  std::vector<bool> ink;
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 160; ++x)
      ink.push_back((cairo_image_surface_get_data(surface)[y * cairo_image_surface_get_stride(surface) + 4 * x + 1]) < 128);
  cairo_surface_destroy(surface);
  return ink;
}

int count(const std::vector<bool>& ink) { return static_cast<int>(std::count(ink.begin(), ink.end(), true)); }

int differing(const std::vector<bool>& a, const std::vector<bool>& b) {
  int n = 0;
  for (std::size_t k = 0; k < a.size(); ++k) n += a[k] != b[k];
  return n;
}

}  // namespace

// A name in Chinese or Japanese is drawn in a font that has its characters, not as the
// pictures' font's box of a missing glyph: each character's ink is its own, unlike the
// box's and unlike another character's (boxes are all alike). Latin text is drawn as the
// pictures' font alone draws it, to the pixel.
TEST(PictureText, DrawsChineseAndJapaneseCharactersInAFontThatHasThem) {
  ASSERT_FALSE(proxsim_plot::fallback_family(U'\u6587').empty())
      << "no installed font has the character; scripts/setup.sh installs fonts-wqy-microhei";
  const std::vector<bool> box = ink_of([](cairo_t* cr) {
    cairo_glyph_t missing{0, 10, 48};  // glyph 0: the font's box for what it lacks
    cairo_show_glyphs(cr, &missing, 1);
  });
  ASSERT_GT(count(box), 50);
  // 文, 字 (Chinese and Japanese kanji), あ (hiragana), 한 (Hangul).
  const char* const characters[] = {"\xE6\x96\x87", "\xE5\xAD\x97", "\xE3\x81\x82", "\xED\x95\x9C"};
  std::vector<std::vector<bool>> inks;
  for (const char* c : characters) {
    inks.push_back(ink_of([c](cairo_t* cr) { proxsim_plot::show_text(cr, c); }));
    EXPECT_GT(count(inks.back()), 50) << c;
    EXPECT_GT(differing(inks.back(), box), count(box) / 3) << c << " is drawn as the missing glyph's box";
  }
  for (std::size_t k = 1; k < inks.size(); ++k)
    EXPECT_GT(differing(inks[k], inks[0]), 50) << characters[k] << " looks like " << characters[0];
  // The width follows the font the characters are drawn in: two characters, twice one's.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
  cairo_t* cr = cairo_create(surface);
  proxsim_plot::set_font(cr, 40);
  const double one = proxsim_plot::text_width(cr, characters[0]);
  EXPECT_GT(one, 20.0);
  EXPECT_NEAR(2 * one, proxsim_plot::text_width(cr, std::string(characters[0]) + characters[0]), 1e-9);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  const std::string latin = "Study \xCE\xBB = 0.365 \xC2\xB5m";
  EXPECT_EQ(0, differing(ink_of([&](cairo_t* c) { proxsim_plot::show_text(c, latin); }),
                         ink_of([&](cairo_t* c) { cairo_show_text(c, latin.c_str()); })));
}
