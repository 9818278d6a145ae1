// Pictures of a study's film stack: the swing curve, and x–z sections through the resist
// drawn with the stack's boundaries.
#pragma once

#include <cairo.h>

#include <string>
#include <vector>

#include "proxsim/study.hpp"

namespace proxsim_plot {

// The light and the resist's index the swing curve is computed with, for its subtitle:
// "λ = 0.365 µm: resist n = 1.72, k = 0.02" for each line of the spectrum (the first three,
// and how many more).
std::string swing_optics(const proxsim::StudyDefinition& definition);

// The swing curve: the mean intensity in the resist, the absorbed and the reflected
// fraction against the resist's thickness.
cairo_surface_t* render_swing(const std::string& name, const proxsim::StudyDefinition& definition,
                              const proxsim::SwingResult& swing);
bool write_swing_png(const std::string& name, const proxsim::StudyDefinition& definition,
                     const proxsim::SwingResult& swing, const std::string& png_path, std::string& reason);

// Where a section's map goes: the depth is drawn stretched (stretch times its true scale
// against the cut) to a third of the width at least, between the bands of what is above
// and below the resist.
struct section_layout {
  double map_left = 0, map_top = 0, map_width = 0, map_height = 0, stretch = 1;
  double width = 0, height = 0;
};
section_layout plan_section(const proxsim::StudyDefinition& definition, const proxsim::SectionResult& section);

// One section at one gap: a heat map of the intensity, depth down, the resist's top and
// bottom drawn and the films above and below named; with contour levels (threshold /
// dose), the resist's edges there.
cairo_surface_t* render_section(const std::string& name, const proxsim::StudyDefinition& definition,
                                const proxsim::SectionResult& section, std::size_t gap_index,
                                const std::vector<double>& contour_levels);
bool write_section_png(const std::string& name, const proxsim::StudyDefinition& definition,
                       const proxsim::SectionResult& section, std::size_t gap_index,
                       const std::vector<double>& contour_levels, const std::string& png_path, std::string& reason);

}  // namespace proxsim_plot
