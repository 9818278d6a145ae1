// Whole runs against textbook Fresnel diffraction: masks whose fields have closed forms
// in C and S, run through run_exposure, and those closed forms evaluated here.
//
// Every run uses wavelength 0.5 and gap 16, so lambda z = 8 and the Fresnel scale
// sqrt(2 / (lambda z)) is exactly 0.5: an offset of x length units is v = x / 2 Fresnel
// units. "Unbounded" edges lie at 1e18, so far out that both modes give exactly 1/2 there
// (the tables from 20, the exact functions from 2^54).
#ifndef PROXSIM_TESTS_VALIDATION_VALIDATION_SUPPORT_H
#define PROXSIM_TESTS_VALIDATION_VALIDATION_SUPPORT_H

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "fresnel/fresnel_full_precision.h"
#include "run/run.h"
#include "state/sim_state.h"
#include "sheet_builder.h"

namespace validation {

constexpr double scale = 0.5;  // sqrt(2 / (0.5 * 16))
constexpr double far_edge = 1e18;

inline std::string number(double v) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

inline test_support::sheet_aperture aperture(double amp_re, double x1, double x2, double y1, double y2) {
  return {number(amp_re), "0", number(x1), number(x2), number(y1), number(y2)};
}

struct grid {
  double x_min, x_max;
  int x_steps;
  double y_min = -1, y_max = 1;
  int y_steps = 1;
  double half_angle = 0;
};

// Runs the mask on the grid in a scratch folder; the intensity stays in sim_state.
inline run_status run_mask(const grid& g, const std::vector<test_support::sheet_aperture>& apertures,
                           int fresnel_mode) {
  test_support::sheet_parameters p;
  p.wavelength = "0.5";
  p.gap = "16";
  p.half_angle = number(g.half_angle);
  p.x_min = number(g.x_min);
  p.x_max = number(g.x_max);
  p.x_steps = std::to_string(g.x_steps);
  p.y_min = number(g.y_min);
  p.y_max = number(g.y_max);
  p.y_steps = std::to_string(g.y_steps);
  const std::string folder = test_support::make_scratch_folder();
  const std::string sheet = folder + "/IN_FM.txt";
  const std::string map = folder + "/OUT_M.xls";
  test_support::write_file(sheet, test_support::make_sheet(p, apertures));
  run_options options = {};
  options.sheet_path = sheet.c_str();
  options.map_path = map.c_str();
  options.threads = 1;
  options.fresnel_mode = fresnel_mode;
  const run_status status = run_exposure(&options);
  std::remove(sheet.c_str());
  std::remove(map.c_str());
  std::remove(folder.c_str());
  return status;
}

// The x coordinate of grid column i, as the field computation forms it.
inline double column_x(const grid& g, int i) {
  const double dx = (g.x_max - g.x_min) / static_cast<double>(g.x_steps);
  return static_cast<double>(i) * dx + g.x_min;
}

// The knife edge, open for x > 0: a half-plane x in [0, far], y unbounded.
inline std::vector<test_support::sheet_aperture> knife_edge() {
  return {aperture(1, 0, far_edge, -far_edge, far_edge)};
}

// Its intensity at v Fresnel units into the lit side: ((1/2 + C)^2 + (1/2 + S)^2) / 2.
inline double knife_edge_intensity(double v) {
  double c, s;
  fresnel_full_precision(v, &c, &s);
  return ((0.5 + c) * (0.5 + c) + (0.5 + s) * (0.5 + s)) / 2;
}

// The documented error of a table lookup at |v| (linear interpolation dominates).
inline double lookup_error(double v) {
  const double m = std::fabs(v);
  if (m < 1) return 1.6e-4;
  if (m < 5) return 8e-4;
  if (m < 10) return 1.6e-3;
  return 3e-3;
}

}  // namespace validation

#endif
