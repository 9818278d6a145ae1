/*
 * Sums the complex field directly: the grid is cleared, then each aperture in turn adds its
 * contribution at every grid point. Geometry, wavelength, gap and apertures are read from the
 * shared sim_state, which must be filled in beforehand, and the result goes back into its field_re
 * and field_im. The Fresnel mode is read once, so one call never mixes the two ways of evaluating
 * the integrals.
 */
#include <cmath>

#include "field/field.h"
#include "field/field_internal.h"
#include "fresnel/fresnel_full_precision.h"
#include "fresnel/fresnel_tables.h"
#include "fresnel/fresnel_mode.h"
#include "state/sim_state.h"

namespace {

// Step counts beyond the grids' capacity are refused before a run computes; clamping
// here only keeps a direct caller from reaching outside the record.
int clamp_steps(int steps) { return steps > max_grid_steps ? max_grid_steps : steps; }
int clamp_apertures(int count) { return count > aperture_capacity ? aperture_capacity : count; }

}  // namespace

void compute_field_reference(const double* Ox, const double* Oy) {
  const int x_steps = clamp_steps(sim_state.x_steps);
  const int y_steps = clamp_steps(sim_state.y_steps);
  const int aperture_count = clamp_apertures(sim_state.aperture_count);
  // The bounds are inclusive because n steps have n + 1 grid points.
  for (int i = 0; i <= x_steps; ++i) {
    for (int j = 0; j <= y_steps; ++j) {
      sim_state.field_re[i][j] = 0.0;
      sim_state.field_im[i][j] = 0.0;
    }
  }
  // Spacing comes from the unclamped step counts, so clamping cuts the grid short rather than
  // stretching it.
  const double dx = (sim_state.x_max - sim_state.x_min) / static_cast<double>(sim_state.x_steps);
  const double dy = (sim_state.y_max - sim_state.y_min) / static_cast<double>(sim_state.y_steps);
  const aperture_columns& table = sim_state.aperture_table;
  const bool exact = field_fresnel_mode() == fresnel_mode_full_precision;
  for (int p = 0; p < aperture_count; ++p) {
    for (int i = 0; i <= x_steps; ++i) {
      const double x = static_cast<double>(i) * dx + sim_state.x_min;
      for (int j = 0; j <= y_steps; ++j) {
        const double y = static_cast<double>(j) * dy + sim_state.y_min;
        // Fresnel units: offsets scaled by sqrt(2 / (lambda z)).
        const double scale = std::sqrt(2 / (sim_state.wavelength * sim_state.gap));
        // Edges are taken relative to the grid point, then moved by the image shift.
        double v1x = scale * ((table.x1[p] - x) - *Ox);
        double v2x = scale * ((table.x2[p] - x) - *Ox);
        double v1y = scale * ((table.y1[p] - y) - *Oy);
        double v2y = scale * ((table.y2[p] - y) - *Oy);
        double Cx, Sx, Cy, Sy;
        if (exact) {
          double c1, s1, c2, s2;
          fresnel_full_precision(v1x, &c1, &s1);
          fresnel_full_precision(v2x, &c2, &s2);
          Cx = c2 - c1;
          Sx = s2 - s1;
          fresnel_full_precision(v1y, &c1, &s1);
          fresnel_full_precision(v2y, &c2, &s2);
          Cy = c2 - c1;
          Sy = s2 - s1;
        } else {
          Cx = fresnel_c_diff(&v1x, &v2x);
          Sx = fresnel_s_diff(&v1x, &v2x);
          Cy = fresnel_c_diff(&v1y, &v2y);
          Sy = fresnel_s_diff(&v1y, &v2y);
        }
        // (Cx + i Sx)(Cy + i Sy) / (2i)
        const double w_re = (Cx * Sy + Sx * Cy) / 2;
        const double w_im = (Sx * Sy - Cx * Cy) / 2;
        // The grouping fixes the rounding: reordering these terms can change the last bits.
        sim_state.field_re[i][j] =
            (table.amp_re[p] * w_re + sim_state.field_re[i][j]) - table.amp_im[p] * w_im;
        sim_state.field_im[i][j] =
            (table.amp_re[p] * w_im + sim_state.field_im[i][j]) + table.amp_im[p] * w_re;
      }
    }
  }
}
