// The Bossung picture of a known CD table, read back from its PNG: the target band where
// it belongs, a curve through its points, and a break where a gap has no edge.
#include <cairo.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>

#include "bossung_picture.h"
#include "resist_test_support.h"

namespace {

using namespace resist_test;
using proxsim_plot::rgb_colour;

std::array<int, 3> pixel(cairo_surface_t* surface, double x, double y) {
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const std::uint32_t value = *reinterpret_cast<const std::uint32_t*>(
      data + static_cast<int>(std::floor(y)) * cairo_image_surface_get_stride(surface) +
      static_cast<int>(std::floor(x)) * 4);
  return {int((value >> 16) & 0xFF), int((value >> 8) & 0xFF), int(value & 0xFF)};
}

std::array<int, 3> bytes(const rgb_colour& c) {
  return {int(std::lround(c.red * 255)), int(std::lround(c.green * 255)),
          int(std::lround(c.blue * 255))};
}

void expect_colour(const std::array<int, 3>& got, const std::array<int, 3>& want, int slack,
                   const char* where) {
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], slack) << where << ", channel " << c;
}

TEST(BossungPicture, ShadesTheBandAndDrawsEachDoseThroughItsPoints) {
  // CD = 3 + 0.04 gap dose, well above the band 2 +- 10 %; no edge at gap 30 and dose 1.
  proxsim::Measurement line = horizontal_cut("line", -5, 5);
  line.target = 2.0;
  const std::vector<double> gaps{10, 20, 30, 40, 50}, doses{0.8, 1.0, 1.2};
  const proxsim::StudyDefinition definition = study(gaps, resist(proxsim::Tone::positive, 0.3, doses), {line});
  proxsim::CdTable table;
  table.names = {"line"};
  for (std::size_t g = 0; g < gaps.size(); ++g) {
    for (const double dose : doses) {
      proxsim::CdRow row;
      row.gap_index = g;
      row.gap = gaps[g];
      row.dose = dose;
      if (!(gaps[g] == 30 && dose == 1.0)) {
        row.status = proxsim::EdgeStatus::measured;
        row.cd = 3.0 + 0.04 * gaps[g] * dose;
      }
      table.rows.push_back(row);
    }
  }
  const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                     ("proxsim_bossung_" + std::to_string(::getpid()) + ".png");
  std::string reason;
  ASSERT_TRUE(proxsim_plot::write_bossung_png("lines", definition, table, file.string(), reason))
      << reason;
  const proxsim_plot::bossung_layout layout = proxsim_plot::plan_bossung("lines", definition, table);
  cairo_surface_t* png = cairo_image_surface_create_from_png(file.string().c_str());
  std::filesystem::remove(file);
  ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(cairo_image_surface_get_width(png), layout.width);
  EXPECT_EQ(cairo_image_surface_get_height(png), layout.height);
  ASSERT_EQ(layout.panels.size(), 1u);
  const proxsim_plot::bossung_panel& p = layout.panels[0];
  const auto at = [&](double gap, double cd) {
    return pixel(png, bossung_pixel_x(p, gap), bossung_pixel_y(p, cd));
  };

  const std::array<int, 3> white{255, 255, 255};
  const std::array<int, 3> band = at(23.0, 1.9);
  EXPECT_LT(band[2], 230) << "the band is shaded";
  expect_colour(at(23.0, 2.15), band, 0, "inside the band");
  expect_colour(at(23.0, 2.35), white, 0, "above the band");
  expect_colour(at(23.0, 1.6), white, 0, "below the band");
  const std::array<int, 3> nominal = bytes(proxsim_plot::bossung_dose_colour(1, doses.size()));
  expect_colour(at(10.0, 3.4), nominal, 2, "the nominal dose's point at gap 10");
  expect_colour(at(45.0, 3.0 + 0.04 * 45.0), nominal, 12, "the nominal curve from 40 to 50");
  expect_colour(at(27.0, 3.0 + 0.04 * 27.0), white, 0, "the nominal curve breaks at gap 30");
  expect_colour(at(25.0, 3.0 + 0.04 * 25.0 * 1.2),
                bytes(proxsim_plot::bossung_dose_colour(2, doses.size())), 12,
                "the dose 1.2 curve goes on");
  cairo_surface_destroy(png);
}

}  // namespace

// A panel whose feature never gives a CD says why, in its middle, instead of standing empty.
TEST(BossungPicture, APanelWithoutACdSaysWhy) {
  const std::vector<double> gaps{10, 20}, doses{0.9, 1.1};
  proxsim::Measurement dark = horizontal_cut("dark", -5, 5);
  proxsim::Measurement wide = horizontal_cut("wide", -5, 5);
  wide.feature = proxsim::Feature::resist;
  proxsim::Measurement mixed = horizontal_cut("mixed", -5, 5);
  proxsim::Measurement fine = horizontal_cut("fine", -5, 5);
  const proxsim::StudyDefinition definition =
      study(gaps, resist(proxsim::Tone::positive, 0.3, doses), {dark, wide, mixed, fine});
  proxsim::CdTable table;
  table.names = {"dark", "wide", "mixed", "fine"};
  for (std::size_t m = 0; m < 4; ++m)
    for (std::size_t g = 0; g < gaps.size(); ++g)
      for (const double dose : doses) {
        proxsim::CdRow row;
        row.measurement = m;
        row.gap_index = g;
        row.gap = gaps[g];
        row.dose = dose;
        const proxsim::EdgeStatus statuses[] = {proxsim::EdgeStatus::not_printed, proxsim::EdgeStatus::reaches_end,
                                                g == 0 ? proxsim::EdgeStatus::not_printed : proxsim::EdgeStatus::reaches_end,
                                                proxsim::EdgeStatus::measured};
        row.status = statuses[m];
        if (row.status == proxsim::EdgeStatus::measured) row.cd = 2.0;
        table.rows.push_back(row);
      }
  const proxsim_plot::bossung_layout layout = proxsim_plot::plan_bossung("cuts", definition, table);
  ASSERT_EQ(4u, layout.panels.size());
  EXPECT_EQ("no CD at any gap and dose: the clear region does not print at the cut's centre", layout.panels[0].note);
  EXPECT_EQ("no CD at any gap and dose: the resist runs to an end of the cut (it merges, or the cut is too short)",
            layout.panels[1].note);
  EXPECT_EQ("no CD at any gap and dose: the clear region does not print at the cut's centre (2) or runs to an end "
            "of the cut (2)",
            layout.panels[2].note);
  EXPECT_EQ("", layout.panels[3].note);
  // The note is drawn: dark text in the middle of the empty panel, none in the measured one.
  cairo_surface_t* surface = proxsim_plot::render_bossung(definition, table, layout);
  const auto dark_pixels = [&](const proxsim_plot::bossung_panel& p) {
    int count = 0;
    for (double x = p.area.left + 20; x < p.area.left + p.area.width - 20; x += 1.0) {
      const std::array<int, 3> c = pixel(surface, x, p.area.top + p.area.height / 2.0 - 10.0);
      count += c[0] < 128 && c[1] < 128 && c[2] < 128;
    }
    return count;
  };
  EXPECT_GT(dark_pixels(layout.panels[0]), 20);
  EXPECT_EQ(0, dark_pixels(layout.panels[3]));
  cairo_surface_destroy(surface);
}

// A study of one gap has no curve against gap: its panels give the value against dose, on
// an axis that spans the doses (not a few µm about the gap), the key naming the gap; and
// a line end's panel says "pullback" in the title, its axis and its note, never "CD".
TEST(BossungPicture, OneGapIsDrawnAgainstDoseAndALineEndSaysPullback) {
  proxsim::Measurement end = horizontal_cut("end", -5, 5);
  end.feature = proxsim::Feature::line_end;
  end.end = 2.0;
  const std::vector<double> doses{0.8, 1.0, 1.2};
  const proxsim::StudyDefinition definition = study({20}, resist(proxsim::Tone::positive, 0.3, doses), {end});
  proxsim::CdTable table;
  table.names = {"end"};
  for (const double dose : doses) {
    proxsim::CdRow row;
    row.gap = 20;
    row.dose = dose;
    row.status = proxsim::EdgeStatus::measured;
    row.cd = 0.5 * dose;  // the pullback shrinks as the dose falls
    table.rows.push_back(row);
  }
  const proxsim_plot::bossung_layout layout = proxsim_plot::plan_bossung("ends", definition, table);
  EXPECT_TRUE(layout.against_dose);
  EXPECT_EQ("Pullback against dose at gap 20 \xC2\xB5m: ends \xE2\x80\x94 Fresnel model", layout.title);
  EXPECT_EQ("dose", layout.along_label);
  ASSERT_EQ(1u, layout.panels.size());
  const proxsim_plot::bossung_panel& p = layout.panels[0];
  EXPECT_LT(p.along_low, 0.8);
  EXPECT_GT(p.along_low, 0.7);
  EXPECT_GT(p.along_high, 1.2);
  EXPECT_LT(p.along_high, 1.3);
  EXPECT_EQ(std::string::npos, layout.footnote.find("CD")) << layout.footnote;
  // Each dose's point on the one curve, in the curve's colour.
  cairo_surface_t* surface = proxsim_plot::render_bossung(definition, table, layout);
  for (const double dose : doses)
    expect_colour(pixel(surface, bossung_pixel_x(p, dose), bossung_pixel_y(p, 0.5 * dose)),
                  bytes(proxsim_plot::bossung_dose_colour(0, 1)), 2, "a dose's point");
  cairo_surface_destroy(surface);

  // Where no gap and dose gives a pullback, the note says so in the measure's own word.
  for (proxsim::CdRow& row : table.rows) {
    row.status = proxsim::EdgeStatus::not_printed;
    row.cd = std::nan("");
  }
  const proxsim_plot::bossung_layout empty = proxsim_plot::plan_bossung("ends", definition, table);
  EXPECT_EQ(0u, empty.panels[0].note.rfind("no pullback at any gap and dose: ", 0)) << empty.panels[0].note;
}

// Several gaps keep the gap axis, padded a little beyond the gaps; a film stack's depth
// and stack are named under the title.
TEST(BossungPicture, SeveralGapsSpanTheGapsAndAStackIsNamed) {
  proxsim::StudyDefinition definition =
      study({10, 30}, resist(proxsim::Tone::positive, 0.3, {1.0}), {horizontal_cut("line", -5, 5)});
  proxsim::FilmStack stack;
  stack.layers = {proxsim::StackLayer{"resist", 1.5, {"", {{0, {1.72, 0.02}}}}}};
  stack.substrate = proxsim::index_preset("silicon");
  definition.stack = stack;
  definition.depths = {0.75};
  const proxsim_plot::bossung_layout layout = proxsim_plot::plan_bossung("lines", definition, {});
  EXPECT_FALSE(layout.against_dose);
  EXPECT_EQ(0u, layout.title.rfind("CD against gap: lines", 0)) << layout.title;
  EXPECT_EQ("gap (\xC2\xB5m)", layout.along_label);
  EXPECT_NEAR(10 - 0.8, layout.panels.at(0).along_low, 1e-12);
  EXPECT_NEAR(30 + 0.8, layout.panels.at(0).along_high, 1e-12);
  EXPECT_NE(std::string::npos, layout.subtitle.find("measured at depth 0.75 \xC2\xB5m into resist 1.5 \xC2\xB5m on silicon"))
      << layout.subtitle;
}
