// The substrate presets: measured optical constants from the literature, as tables of
// wavelength (µm), n, k, converted into the study's unit. Between rows the index is
// interpolated linearly (film_stack.cpp); outside a table's range it is refused.
#include <cmath>
#include <string>
#include <vector>

#include "proxsim/study.hpp"

namespace proxsim {
namespace {

struct Row {
  double wavelength_um, n, k;
};

// Crystalline silicon at room temperature: D. E. Aspnes and A. A. Studna, "Dielectric
// functions and optical parameters of Si, Ge, GaP, GaAs, GaSb, InP, InAs, and InSb from 1.5
// to 6.0 eV", Phys. Rev. B 27, 985 (1983), as tabulated in the refractiveindex.info
// database (CC0). The absorption edge near 0.37 µm falls between the i and h lines.
const std::vector<Row> silicon = {
    {0.2066, 1.010, 2.909}, {0.2101, 1.083, 2.982}, {0.2138, 1.133, 3.045}, {0.2175, 1.186, 3.120},
    {0.2214, 1.247, 3.206}, {0.2254, 1.340, 3.302}, {0.2296, 1.471, 3.366}, {0.2339, 1.579, 3.353},
    {0.2384, 1.589, 3.354}, {0.2431, 1.571, 3.429}, {0.2480, 1.570, 3.565}, {0.2530, 1.597, 3.749},
    {0.2583, 1.658, 3.979}, {0.2638, 1.764, 4.278}, {0.2695, 1.988, 4.678}, {0.2755, 2.452, 5.082},
    {0.2818, 3.120, 5.344}, {0.2883, 4.087, 5.395}, {0.2952, 4.888, 4.639}, {0.3024, 5.020, 3.979},
    {0.3100, 5.010, 3.586}, {0.3179, 5.016, 3.346}, {0.3263, 5.065, 3.182}, {0.3351, 5.156, 3.058},
    {0.3444, 5.296, 2.987}, {0.3542, 5.610, 3.014}, {0.3647, 6.522, 2.705}, {0.3757, 6.709, 1.320},
    {0.3875, 6.062, 0.630}, {0.3999, 5.570, 0.387}, {0.4133, 5.222, 0.269}, {0.4275, 4.961, 0.203},
    {0.4428, 4.753, 0.163}, {0.4592, 4.583, 0.130}, {0.4769, 4.442, 0.090}, {0.4959, 4.320, 0.073},
    {0.5166, 4.215, 0.060}, {0.5391, 4.123, 0.048}, {0.5636, 4.042, 0.032}, {0.5904, 3.969, 0.030},
    {0.6199, 3.906, 0.022}, {0.6525, 3.847, 0.016}, {0.6888, 3.796, 0.013}, {0.7293, 3.752, 0.010},
    {0.7749, 3.714, 0.008}, {0.8266, 3.673, 0.005},
};

// Chromium films at room temperature: P. B. Johnson and R. W. Christy, "Optical constants
// of transition metals: Ti, V, Cr, Mn, Fe, Co, Ni, and Pd", Phys. Rev. B 9, 5056 (1974), as
// tabulated in the refractiveindex.info database (CC0).
const std::vector<Row> chromium = {
    {0.188, 1.28, 1.64}, {0.192, 1.31, 1.65}, {0.195, 1.35, 1.68}, {0.199, 1.39, 1.70}, {0.203, 1.43, 1.70},
    {0.207, 1.46, 1.71}, {0.212, 1.46, 1.72}, {0.216, 1.47, 1.72}, {0.221, 1.45, 1.73}, {0.226, 1.43, 1.74},
    {0.231, 1.40, 1.77}, {0.237, 1.38, 1.80}, {0.243, 1.36, 1.85}, {0.249, 1.36, 1.91}, {0.255, 1.37, 1.97},
    {0.262, 1.38, 2.03}, {0.269, 1.39, 2.08}, {0.276, 1.43, 2.15}, {0.284, 1.45, 2.21}, {0.292, 1.48, 2.28},
    {0.301, 1.53, 2.34}, {0.311, 1.58, 2.40}, {0.320, 1.65, 2.47}, {0.332, 1.69, 2.53}, {0.342, 1.76, 2.58},
    {0.354, 1.84, 2.64}, {0.368, 1.87, 2.69}, {0.381, 1.92, 2.74}, {0.397, 2.00, 2.83}, {0.413, 2.08, 2.93},
    {0.431, 2.19, 3.04}, {0.451, 2.33, 3.14}, {0.471, 2.51, 3.24}, {0.496, 2.75, 3.30}, {0.521, 2.94, 3.33},
    {0.549, 3.18, 3.33}, {0.582, 3.22, 3.30}, {0.617, 3.17, 3.30}, {0.659, 3.09, 3.34}, {0.704, 3.05, 3.39},
    {0.756, 3.08, 3.42}, {0.821, 3.20, 3.48}, {0.892, 3.30, 3.52}, {0.984, 3.41, 3.57}, {1.088, 3.58, 3.58},
    {1.216, 3.67, 3.60}, {1.393, 3.69, 3.84}, {1.610, 3.66, 4.31}, {1.937, 3.71, 5.04},
};

// Fused silica: I. H. Malitson, "Interspecimen comparison of the refractive index of fused
// silica", J. Opt. Soc. Am. 55, 1205 (1965), the Sellmeier formula
//   n² − 1 = Σ B_i λ² / (λ² − C_i²),  B = 0.6961663, 0.4079426, 0.8974794,
//                                     C = 0.0684043, 0.1162414, 9.896161 µm,
// tabulated every 5 nm from 0.21 to 2 µm (linear interpolation then errs by under 1e-5);
// no absorption.
std::vector<Row> fused_silica() {
  std::vector<Row> rows;
  for (int nm = 210; nm <= 2000; nm += 5) {
    const double l2 = (nm / 1000.0) * (nm / 1000.0);
    const double n2 = 1 + 0.6961663 * l2 / (l2 - 0.0684043 * 0.0684043) +
                      0.4079426 * l2 / (l2 - 0.1162414 * 0.1162414) + 0.8974794 * l2 / (l2 - 9.896161 * 9.896161);
    rows.push_back({nm / 1000.0, std::sqrt(n2), 0.0});
  }
  return rows;
}

}  // namespace

RefractiveIndex index_preset(const std::string& name, const std::string& unit) {
  const double um_per_unit = unit_in_um(unit);
  const std::vector<Row> glass = name == "glass" ? fused_silica() : std::vector<Row>{};
  const std::vector<Row>* rows = name == "silicon" ? &silicon : name == "chromium" ? &chromium : &glass;
  if (rows->empty())
    throw StudyError(StudyError::Kind::input,
                     "the index preset \"" + name + "\" is not one of \"silicon\", \"glass\" or \"chromium\"");
  RefractiveIndex index;
  index.preset = name;
  for (const Row& row : *rows) index.table.push_back({row.wavelength_um / um_per_unit, complex(row.n, row.k)});
  return index;
}

}  // namespace proxsim
