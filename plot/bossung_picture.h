// The Bossung picture of a study's resist measurements: for each measurement a panel of
// its CD against gap, one curve per dose, with the target band shaded, drawn with Cairo.
// In proximity printing the gap plays the part that focus plays in projection printing.
// A study of one gap has no curve against gap: its panels give the value against dose
// at that gap instead, one curve through the doses.
#pragma once

#include <cairo.h>

#include <string>
#include <vector>

#include "colour_scale.h"
#include "map_picture.h"
#include "proxsim/study.hpp"
#include "resist/resist.h"

namespace proxsim_plot {

// Where one measurement's panel goes, in pixels of the picture (y down) and data units.
struct bossung_panel {
  std::size_t measurement = 0;
  pixel_rect area{};
  // The x axis, gaps (or doses × dose_scale when against_dose), and the value axis.
  double along_low = 0, along_high = 1, cd_low = 0, cd_high = 1;
  bool has_band = false;
  double band_low = 0, band_high = 0, target = 0;  // the CD band target × (1 ± tolerance)
  double caption_baseline = 0;
  std::string caption;
  std::string note;  // why the panel has no curve, when no gap and dose gives a CD; else empty
};

struct bossung_layout {
  int width = 0;
  int height = 0;
  std::string title, subtitle, footnote;
  double title_baseline = 0, subtitle_baseline = 0, footnote_baseline = 0;
  std::vector<bossung_panel> panels;  // one per measurement, top to bottom
  pixel_rect legend{};                // the doses' key, right of the first panel
  std::vector<double> doses;          // in the resist table's order
  double dose_scale = 1;              // the key's doses are doses × dose_scale: mJ/cm² with a nominal dose
  std::string dose_heading = "dose";
  // One gap: each panel's value against dose (× dose_scale) at that gap, the key naming
  // the gap; else against gap, one curve per dose.
  bool against_dose = false;
  std::string along_label;            // the x axis: "gap (µm)", or dose_heading
};

// name: the study's name for the title, as the map pictures have it (empty: none).
bossung_layout plan_bossung(const std::string& name, const proxsim::StudyDefinition& definition,
                            const proxsim::CdTable& table);

// Pixel position of a gap (a dose × dose_scale when against_dose) and a CD in a panel.
double bossung_pixel_x(const bossung_panel& panel, double along);
double bossung_pixel_y(const bossung_panel& panel, double cd);

// What a panel's value axis measures: "CD" along a cut, "hole size", "pullback" of a line's
// end, "largest edge placement error" along an outline.
std::string bossung_value_label(proxsim::Feature feature);

// The colour of the curve of dose index k of count: along the map's colour scale, from
// its dark end to its green, so that every curve shows on white.
rgb_colour bossung_dose_colour(std::size_t k, std::size_t count);

// Draws the picture into a new image surface (the caller destroys it).
cairo_surface_t* render_bossung(const proxsim::StudyDefinition& definition, const proxsim::CdTable& table,
                                const bossung_layout& layout);

// Draws and writes the PNG at png_path (for the study's PREFIX_bossung.png), replacing
// any earlier file only once the new one is complete. False, with reason filled in, on
// failure; a study without measurements has no picture (reason says so).
bool write_bossung_png(const std::string& name, const proxsim::StudyDefinition& definition,
                       const proxsim::CdTable& table, const std::string& png_path,
                       std::string& reason);

}  // namespace proxsim_plot
