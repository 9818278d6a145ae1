// The line/space example of examples/line_space_resist/study.toml as a StudyDefinition, and an
// intensity for it computed rectangle by rectangle and direction by direction from the
// exact Fresnel integrals, as the sheet path forms it: independent of the study engine's
// corner matrices and tables, for the example's picture and to check the engine against.
#pragma once

#include <cmath>
#include <complex>
#include <vector>

#include "proxsim/study.hpp"
#include "resist/resist.h"
#include "resist_test_support.h"

namespace resist_test {

// Five 3 um openings at 6 um pitch, 40 um long, i-line, the sheet's 81-point source of
// half-angle 0.03, gaps 10 to 60 um in steps of 2.5 um, a positive resist at threshold 0.3 and
// doses 0.8 to 1.2; the centre line and the outer line measured across their middles, target 3 um.
inline proxsim::StudyDefinition line_space_study() {
  proxsim::StudyDefinition definition;
  definition.origin = "examples/line_space_resist/study.toml";
  for (const double centre : {-12.0, -6.0, 0.0, 6.0, 12.0}) {
    definition.mask.shapes.push_back(
        proxsim::Rectangle{centre - 1.5, centre + 1.5, -20.0, 20.0, {1.0, 0.0}});
  }
  definition.spectrum = proxsim::spectrum_preset("i");
  definition.source.shape = proxsim::SourceShape::sheet;
  definition.source.half_angle = 0.03;
  for (int k = 0; k <= 20; ++k) definition.gaps.push_back(10.0 + 2.5 * k);
  definition.grid.x = {-20.0, 20.0, 141};
  definition.grid.y = {-25.0, 25.0, 101};
  definition.resist = resist(proxsim::Tone::positive, 0.3, {0.8, 0.9, 1.0, 1.1, 1.2});
  proxsim::Measurement centre = horizontal_cut("centre line", -5.0, 5.0);
  centre.target = 3.0;
  proxsim::Measurement outer = horizontal_cut("outer line", 9.0, 15.0);
  outer.target = 3.0;
  definition.measurements = {centre, outer};
  return definition;
}

// The intensity of a mask of rectangles (fields added, as on the sheet) under the sheet's
// source at the definition's gaps and spectral lines.
inline proxsim::IntensityAt rectangle_by_rectangle(const proxsim::StudyDefinition& definition) {
  return [definition](std::size_t gap_index, const double* x, const double* y, std::size_t count,
                double* out) {
    const double gap = definition.gaps[gap_index];
    double weights = 0.0;
    for (const proxsim::SpectralLine& line : definition.spectrum.lines) weights += line.weight;
    for (std::size_t k = 0; k < count; ++k) {
      double sum = 0.0;
      for (const proxsim::SpectralLine& line : definition.spectrum.lines) {
        const double scale = std::sqrt(2.0 / (line.wavelength * gap));
        double line_sum = 0.0;
        int directions = 0;
        for (int i = -5; i <= 5; ++i) {
          for (int j = -5; j <= 5; ++j) {
            if (i * i + j * j > 25) continue;
            const double ox = ((i * gap) * definition.source.half_angle) / 5;
            const double oy = ((j * gap) * definition.source.half_angle) / 5;
            complex field = 0.0;
            for (const proxsim::Shape& shape : definition.mask.shapes) {
              const proxsim::Rectangle& r = std::get<proxsim::Rectangle>(shape);
              const complex ex =
                  fresnel_e(scale * ((r.x2 - x[k]) - ox)) - fresnel_e(scale * ((r.x1 - x[k]) - ox));
              const complex ey =
                  fresnel_e(scale * ((r.y2 - y[k]) - oy)) - fresnel_e(scale * ((r.y1 - y[k]) - oy));
              field += r.transmission * ex * ey / complex(0.0, 2.0);
            }
            line_sum += std::norm(field);
            ++directions;
          }
        }
        sum += line.weight * line_sum / directions;
      }
      out[k] = sum / weights;
    }
  };
}

}  // namespace resist_test
