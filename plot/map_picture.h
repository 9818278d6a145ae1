// The picture of a map: heat map with axes, colour bar and title, an optional profile
// panel below it, drawn with Cairo.
#pragma once

#include <cairo.h>

#include <string>

#include "map_file.h"
#include "profile.h"
#include "sheet_facts.h"

namespace proxsim_plot {

struct picture_request {
  std::string map_name;              // shown in the title when no sheet is known
  const sheet_facts* sheet = nullptr;  // optional: title, unit, outlines
  bool outline = false;              // draw the sheet's apertures over the map
  const profile_line* profile = nullptr;  // optional
  // The colour scale's ends; without them, 0 (or the lowest value) to the brightest. Several
  // maps drawn to be compared share them.
  bool fixed_colours = false;
  double colour_low = 0, colour_high = 1;
};

struct pixel_rect {
  double left, top, width, height;
};

// Where everything goes, in pixels of the picture (y down) and units of the data.
struct picture_layout {
  int width = 0;
  int height = 0;
  pixel_rect map_area{};
  double x_low = 0, x_high = 0, y_low = 0, y_high = 0;  // data extent of map_area
  pixel_rect colour_bar{};
  double colour_low = 0, colour_high = 1;  // intensities at the bar's bottom and top
  bool has_profile = false;
  pixel_rect profile_area{};
  double along_low = 0, along_high = 0, level_low = 0, level_high = 1;
  double title_baseline = 0, subtitle_baseline = 0, caption_baseline = 0;
  std::string title, subtitle, caption;
};

picture_layout plan_picture(const intensity_map& map, const picture_request& request);

// Pixel position of a data point in the map area.
double map_pixel_x(const picture_layout& layout, double x);
double map_pixel_y(const picture_layout& layout, double y);

// Draws the picture into a new image surface (the caller destroys it).
cairo_surface_t* render_picture(const intensity_map& map, const picture_request& request,
                                const picture_layout& layout);

// Draws and writes the PNG at png_path, replacing any earlier file only once the new one
// is complete. False, with reason filled in, on failure.
bool write_picture_png(const intensity_map& map, const picture_request& request,
                       const std::string& png_path, std::string& reason);

// Writes text to path the same way (for the profile's CSV).
bool write_text_file(const std::string& path, const std::string& text, std::string& reason);

}  // namespace proxsim_plot
