// The one record through which the subsystems of a run exchange data.
//
// One instance, zero-initialised static storage, never allocated or freed; every
// operation reads and writes the fields it needs directly. Capacities are fixed.
#ifndef PROXSIM_STATE_SIM_STATE_H
#define PROXSIM_STATE_SIM_STATE_H

#include <cstdint>

enum : std::int32_t {
  grid_capacity = 141,        // points per side of every grid (indices 0..140)
  max_grid_steps = 140,       // x_steps and y_steps: 1..140 intervals
  aperture_capacity = 1001,   // rows of aperture_table
  max_sheet_apertures = 686,  // aperture rows an input sheet can hold (sheet rows 15..700)
  fresnel_table_size = 1002,  // entries 0..1001 of each Fresnel table
  fresnel_panels = 1000,      // N: the build's last panel, and where lookups saturate
};

// The illumination disc: integer points (i, j) with i² + j² ≤ disc_radius², 81 of them,
// each one direction of the source and one field of a run.
enum : int { disc_radius = 5, disc_source_points = 81 };

// Six parallel columns, one row per aperture: a rectangle [x1, x2] x [y1, y2] in the
// mask plane with the complex amplitude transmission amp_re + i amp_im. Edges are used
// in the order given; a decreasing pair reverses the sign of that aperture's field.
struct aperture_columns {
  double amp_re[aperture_capacity];
  double amp_im[aperture_capacity];
  double x1[aperture_capacity];
  double x2[aperture_capacity];
  double y1[aperture_capacity];
  double y2[aperture_capacity];
};

struct simulation_state {
  double wavelength;  // length
  double x_min;       // first grid column (length)
  double x_max;       // last grid column (length)
  double y_min;       // first grid row (length)
  double y_max;       // last grid row (length)
  double gap;         // mask to observation plane (length)
  double half_angle;  // half-angle of the illumination cone (radians)
  aperture_columns aperture_table;
  double fresnel_c[fresnel_table_size];  // entry k: C(k * fresnel_step)
  double fresnel_s[fresnel_table_size];  // entry k: S(k * fresnel_step)
  double fresnel_step;
  // Grids are indexed [x index][y index]; only i = 0..x_steps, j = 0..y_steps is used.
  double field_re[grid_capacity][grid_capacity];
  double field_im[grid_capacity][grid_capacity];
  double intensity[grid_capacity][grid_capacity];
  std::int32_t x_steps;
  std::int32_t y_steps;
  std::int32_t aperture_count;
  std::int32_t source_count;
};

extern simulation_state sim_state;

#endif
