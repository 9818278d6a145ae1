// The small things every part of the study engine shares: its error, its units and the
// mercury-line presets.
#include <string>

#include "proxsim/study.hpp"

namespace proxsim {

StudyError::StudyError(Kind kind, const std::string& message, int system_error)
    : std::runtime_error(message), kind_(kind), system_error_(system_error) {}

double unit_in_um(const std::string& unit) {
  if (unit == "nm") return 1e-3;
  if (unit == "um") return 1.0;
  if (unit == "mm") return 1e3;
  throw StudyError(StudyError::Kind::input,
                   "unit \"" + unit + "\" is not one of \"nm\", \"um\" or \"mm\"");
}

// The mercury lines a mask aligner exposes with, at their standard air wavelengths (i
// 365.0 nm, h 404.7 nm, g 435.8 nm). "ghi" weighs the three lines equally: the ratio of a
// real lamp's lines depends on the lamp, its age, the aligner's mirrors and filters and the
// resist's absorption, so no one ratio is right; equal weights are the neutral default,
// and a measured spectrum belongs in `lines`.
Spectrum spectrum_preset(const std::string& name, const std::string& unit) {
  unit_in_um(unit);  // refuses any other unit
  const SpectralLine i_line{0.3650, 1.0}, h_line{0.4047, 1.0}, g_line{0.4358, 1.0};
  Spectrum spectrum;
  if (name == "i") spectrum = {name, {i_line}};
  else if (name == "h") spectrum = {name, {h_line}};
  else if (name == "g") spectrum = {name, {g_line}};
  else if (name == "ghi") spectrum = {name, {g_line, h_line, i_line}};
  else
    throw StudyError(StudyError::Kind::input, "spectrum \"" + name +
                                                  "\" is not a preset: use \"i\", \"h\", \"g\" or \"ghi\", "
                                                  "or give lines = [ { wavelength = ..., weight = ... } ]");
  // Scaled by the exact factor 1000, not divided by unit_in_um's 1e-3, so that the i line in
  // nm is the literal 365.
  for (SpectralLine& line : spectrum.lines)
    line.wavelength = unit == "nm" ? line.wavelength * 1000 : unit == "mm" ? line.wavelength / 1000 : line.wavelength;
  return spectrum;
}

}  // namespace proxsim
