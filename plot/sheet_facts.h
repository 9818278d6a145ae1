// What a picture shows of the input sheet a map came from: the title line, the
// length unit, the optics for the title, and the apertures for outlines.
#pragma once

#include <string>
#include <vector>

namespace proxsim_plot {

struct aperture_outline {
  double x_low, x_high, y_low, y_high;
  bool phase_shifted;  // transmission with a negative real part or any imaginary part
};

struct sheet_facts {
  std::string title;  // sheet cell A1, as UTF-8; empty when blank
  std::string unit;   // "µm", "nm", "mm", ... when the sheet's unit column names one, else empty
  double wavelength = 0.0;
  double gap = 0.0;
  double half_angle = 0.0;
  std::vector<aperture_outline> apertures;
};

// Reads the sheet at path with the run's own reader (so the values are those a run
// takes). False, with reason filled in, when it cannot be opened. Overwrites the
// parameters and aperture rows of sim_state, as a run's read does.
bool read_sheet_facts(const std::string& path, sheet_facts& facts, std::string& reason);

// The length unit named by a unit cell ("um", "µm", "microns" give "µm"); empty for
// anything else.
std::string length_unit_from_cell(const std::string& cell);

// Text as UTF-8: valid UTF-8 is kept, anything else is taken as Latin-1 (what a
// spreadsheet saves as "text" on many systems); control characters become spaces.
std::string text_as_utf8(const std::string& text);

}  // namespace proxsim_plot
