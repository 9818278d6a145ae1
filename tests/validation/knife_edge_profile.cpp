// Prints, as a Markdown table, the intensity behind a knife edge from a run in table
// mode and one in exact mode, next to the textbook intensity
// ((1/2 + C(v))^2 + (1/2 + S(v))^2) / 2, at depths v (Fresnel units) into the lit side.
//
//   build-dir/knife_edge_profile > profile.md
#include <cstdio>

#include "validation_support.h"

namespace {

using namespace validation;

bool print_section(const grid& g) {
  static double tables[grid_capacity];
  if (run_mask(g, knife_edge(), fresnel_mode_tables) != run_ok) return false;
  for (int i = 0; i <= g.x_steps; ++i) tables[i] = sim_state.intensity[i][0];
  if (run_mask(g, knife_edge(), fresnel_mode_full_precision) != run_ok) return false;
  for (int i = 0; i <= g.x_steps; ++i) {
    const double v = scale * column_x(g, i);
    const double textbook = knife_edge_intensity(v);
    const double exact = sim_state.intensity[i][0];
    std::printf("| %g | %.10f | %.10f | %.10f | %+.2e | %+.2e |\n", v, textbook, exact, tables[i],
                exact - textbook, tables[i] - textbook);
  }
  return true;
}

}  // namespace

int main() {
  std::printf("| v | textbook | exact mode | table mode | exact - textbook | table - textbook |\n");
  std::printf("|---|---|---|---|---|---|\n");
  const grid near_edge = {-4.0, 8.0, 24};   // v = -2 .. 4 in steps of 1/4
  const grid near_20 = {39.0, 41.0, 4};     // v = 19.5 .. 20.5, where the tables end
  if (!print_section(near_edge) || !print_section(near_20)) {
    std::fprintf(stderr, "knife_edge_profile: a run failed\n");
    return 1;
  }
  return 0;
}
