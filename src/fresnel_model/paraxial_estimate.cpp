// The Fresnel model's estimate of its own paraxial error; see paraxial_estimate.h and
// docs/models.md, "The paraxial warning".
#include "fresnel_model/paraxial_estimate.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <cstdio>
#include <functional>
#include <limits>
#include <thread>
#include <tuple>

#include "mask/corner_classes.h"
#include "mask/corner_matrix.h"
#include "mask/mask_content.h"
#include "fresnel/fresnel_full_precision.h"
#include "fresnel_model/boundary_waves.h"
#include "fresnel_model/intensity_kernel.h"
#include "platform/numbers.h"
#include "source/source_sampling.h"

namespace proxsim::study {

using mask::CornerMatrix;

namespace {

// Runs item(0 … count − 1) on the machine's threads, each item writing only its own results,
// so that nothing depends on the threads. Work (in complex products, about a nanosecond
// each) under 200 000 a thread does not pay for starting one, about 50 µs.
// Work asked from within a team's item runs on that item's thread: the outer split (gaps,
// patches) already holds the machine's threads. An estimate held to fewer threads sets
// thread_limit on the thread that asks for it.
thread_local bool serving_a_team = false;
thread_local int thread_limit = 0;  // 0: the machine's

void in_parallel(std::size_t count, double work, const std::function<void(std::size_t)>& item) {
  const double worth = std::max(1.0, work / 2e5);
  const unsigned machine = std::max(1u, std::thread::hardware_concurrency());
  const unsigned allowed = thread_limit > 0 ? std::min(machine, static_cast<unsigned>(thread_limit)) : machine;
  const std::size_t threads = serving_a_team ? 1 : std::min<std::size_t>(
      {count, allowed, static_cast<std::size_t>(std::min(worth, 1e6))});
  std::atomic<std::size_t> next{0};
  auto serve = [&] {
    const bool outer = serving_a_team;
    serving_a_team = threads > 1;
    for (std::size_t k; (k = next.fetch_add(1)) < count;) item(k);
    serving_a_team = outer;
  };
  std::vector<std::thread> team;
  for (std::size_t t = 1; t < threads; ++t) team.emplace_back(serve);
  serve();
  for (std::thread& t : team) t.join();
}

// The same for a plane wave of transverse wavenumber q < k0, the exact phase minus the
// paraxial one: z (√(k0² − q²) − k0 + q²/2k0) = −z q⁴ / (2k0 (k0 + √(k0² − q²))²).
double phase_error_of_wave(double k0, double z, double q2) {
  const double root = k0 + std::sqrt(k0 * k0 - q2);
  return -z * q2 * q2 / (2 * k0 * root * root);
}

// ---- Finite masks: the corner product, as each model carries it ----------------------------
//
// The Fresnel model's field behind a painted mask is the corner product
//   U(x, y) = b + Σ_ab M_ab E(s (X_a − x)) E(s (Y_b − y)),  E = C + iS, s = √(2 / λz),
// and each factor is the quadrant's geometric part ±(1 + i)/2 plus its boundary wave
// β(w) = E(w) ∓ (1 + i)/2, the wave the corner's edge sends to a point r = |X − x| away.
// The exact scalar model sends that wave along tan θ = r / z, with the phase
// k0 √(z² + r²) where the Fresnel model has k0 (z + r²/2z), and √cos θ of its amplitude
// (stationary phase on the exact propagator, e^{i z √(k0² − q²)} against e^{i z (k0 − q²/2k0)}):
//   β_exact(r) = β(r) √(z / R) e^{iΔφ(r)},  R = √(z² + r²),  Δφ = k0 (R − z − r²/2z) ≈ −k0 r⁴/8z³.
// A corner's own wave β_x β_y comes from the corner point, r² = r_x² + r_y² away, so its
// exact phase error also holds the cross term −k0 r_x² r_y² / 4z³, which no product of the
// two axes' factors carries. Kept as the terms of its Taylor series (each separable, one
// more product each) and held to a radian, it moved no figure of the masks' table by more
// than 1 %, for four times the products: it is left out. What the separable waves cannot
// carry at all are the steep waves' (r ≳ z) two-dimensional phases, and the Fresnel model's
// waves past k0, which the exact model does not propagate: where a mask's symmetric centre
// adds those coherently (a dense array's centre between four holes, at a tenth of a µm)
// the estimate falls short; over a cell's width it holds.
// Summed with their phases, the waves of a dense array make its diffraction orders, not a sum
// of magnitudes.
//
// The maps differ by Σ_d w_d (|U_exact|² − |U|²)(x + z θ_d): the Fresnel model shifts each
// direction's map by z θ (the exact one by z tan θ, the same to z θ³/3). So the estimate
// computes the difference of the two intensities at axial incidence on a patch of points a
// step h apart, rounds each direction's shift to the patch's lattice, and averages there:
// the source damps a fringe of the difference as it damps the map's own. A patch is placed
// where a coarse look over the map finds the largest |U| |ΔU| (the beat of the error with
// the field, 2 |U| |ΔU| + |ΔU|² at most); its largest averaged difference is the figure.
//
// The products run in the Fresnel study engine's kernels (the sparse corner sums and the
// 2 × 8 intensity block), which square the field into intensity as they go: the look asks
// for |U|², |U_exact|² and |U_exact − U|² (one product with −U's factors beside U_exact's).

// Points a patch is held to: its step samples the steepest fringes that carry an error
// (direction sines to about 0.8, periods to 1.25 λ) at about four points a period.
constexpr double step_per_wavelength = 1.0 / 2.0;
// Points of a patch's inside a side: two or three fringes of the beat that carries the
// largest difference, about the spacing of the coarse look over a small map.
constexpr int patch_inside = 24;
// The coarse look: points a side at most.
constexpr int look_side = 32;
// Patches per gap: the few largest of the coarse look, which a dense mask's many similar
// places share.
constexpr std::size_t patches_per_gap = 4;
// The patch's lattice samples the crests of the difference at h, and the exact model's own
// tilt (z tan θ, the fringes of a tilted wave at z / cos³θ) is left out: a half more than
// what the patches find covers both.
constexpr double sampling_margin = 1.5;

struct Offset {
  int i, j;
  double weight;
};

// One axis's factors at its points, the exact model's then Fresnel's, [model][corner][point],
// split into real and imaginary parts for the kernels.
enum FactorModel { exact_factor = 0, fresnel_factor = 1 };
struct AxisFactors {
  std::size_t corners = 0, points = 0;
  std::vector<double> re, im;
  std::size_t at(FactorModel model, std::size_t corner, std::size_t point) const {
    return (static_cast<std::size_t>(model) * corners + corner) * points + point;
  }
};


// The factors of corners a0 … a1 − 1 at each point, into f (sized by the caller). A corner
// farther than reach from every point keeps its geometric part alone in both models.
void corner_factors(const std::vector<double>& corners, const std::vector<double>& points, const BoundaryWaves& waves,
                    double reach, std::size_t a0, std::size_t a1, AxisFactors& f) {
  const std::size_t n = points.size();
  std::vector<double> distance(n);
  const auto [low, high] = std::minmax_element(points.begin(), points.end());
  for (std::size_t a = a0; a < a1; ++a) {
    double* fresnel_re = f.re.data() + f.at(fresnel_factor, a, 0);
    double* fresnel_im = f.im.data() + f.at(fresnel_factor, a, 0);
    double* exact_re = f.re.data() + f.at(exact_factor, a, 0);
    double* exact_im = f.im.data() + f.at(exact_factor, a, 0);
    if (corners[a] > *high + reach || corners[a] < *low - reach) {
      const double lit = corners[a] > *high ? 0.5 : -0.5;  // ±(1 + i)/2
      std::fill_n(fresnel_re, n, lit);
      std::fill_n(fresnel_im, n, lit);
      std::fill_n(exact_re, n, lit);
      std::fill_n(exact_im, n, lit);
      continue;
    }
    for (std::size_t i = 0; i < n; ++i) distance[i] = corners[a] - points[i];
    waves.factors(distance.data(), n, fresnel_re, fresnel_im, exact_re, exact_im);
  }
}

// The corner matrix as the products see it: its depth along the axis with fewer classes of
// proportional rows (mask/corner_classes.h), the background beside it. A hole array's x
// corners all see one pattern of y corners, so its depth is a class or two, not its corners.
struct ProductMask {
  mask::Oriented oriented;
  complex background;
};

// Both axes' factors, in chunks of corners on the machine's threads: about a Fresnel pair and
// a complex exponential, some hundred products, per corner and point. `depth` holds the depth
// corners' factors at the depth points, `other` the other corners' at the other points.
void both_axes(const mask::Oriented& o, const std::vector<double>& depth_points, const std::vector<double>& other_points,
               const BoundaryWaves& waves, double z, AxisFactors& depth, AxisFactors& other) {
  for (auto [f, corners, points] : {std::tuple{&depth, &o.depth_corners, &depth_points}, std::tuple{&other, &o.other_corners, &other_points}}) {
    f->corners = corners->size();
    f->points = points->size();
    f->re.assign(2 * f->corners * f->points, 0.0);
    f->im.assign(f->re.size(), 0.0);
  }
  const std::size_t chunks = std::clamp<std::size_t>((o.depth_corners.size() + o.other_corners.size()) / 64, 1, 32);
  const double work = 100.0 * static_cast<double>(o.depth_corners.size() * depth_points.size() + o.other_corners.size() * other_points.size());
  in_parallel(2 * chunks, work, [&](std::size_t k) {
    const bool along_depth = k < chunks;
    const std::size_t c = along_depth ? k : k - chunks;
    const std::vector<double>& corners = along_depth ? o.depth_corners : o.other_corners;
    const std::size_t a0 = c * corners.size() / chunks, a1 = (c + 1) * corners.size() / chunks;
    if (along_depth)
      corner_factors(o.depth_corners, depth_points, waves, 3 * z, a0, a1, depth);
    else
      corner_factors(o.other_corners, other_points, waves, 3 * z, a0, a1, other);
  });
}

// Both models' intensities at the points (xs[i], ys[j]), i ny + j, and, on request, the
// intensity of their fields' difference.
struct TwoIntensities {
  std::vector<double> fresnel, exact, change;
};

// The other side of the products for one panel of eight points: each model's sparse sums of
// the classes' patterns Σ_b pattern_c[b] F[b][j], [model][class][lane], in the intensity
// kernel's layout.
struct PanelSums {
  std::vector<double> lanes_re, lanes_im, sums_re, sums_im;
};

void panel_sums(const mask::Oriented& o, const AxisFactors& other, std::size_t panel, PanelSums& out) {
  static const corner_sums_kernel corner_sums = fastest_corner_sums();
  const std::size_t classes = o.classes, columns = o.other_corners.size();
  out.lanes_re.resize(8 * columns);
  out.lanes_im.resize(8 * columns);
  out.sums_re.resize(2 * 8 * classes);
  out.sums_im.resize(out.sums_re.size());
  for (FactorModel model : {exact_factor, fresnel_factor}) {
    for (std::size_t b = 0; b < columns; ++b)
      for (std::size_t lane = 0; lane < 8; ++lane) {
        const std::size_t j = std::min(panel * 8 + lane, other.points - 1);  // past the end: repeat the last
        out.lanes_re[8 * b + lane] = other.re[other.at(model, b, j)];
        out.lanes_im[8 * b + lane] = other.im[other.at(model, b, j)];
      }
    const std::size_t at = 8 * classes * static_cast<std::size_t>(model);
    corner_sums(o.row_start.data(), o.column.data(), o.value_re.data(), o.value_im.data(), classes, out.lanes_re.data(),
                out.lanes_im.data(), out.sums_re.data() + at, out.sums_im.data() + at);
  }
}

// The depth side, two points a block, p[2 k + r] with k = model · classes + c: each class's
// Σ_{a ∈ c} λ_a F[a][i], the exact model's, then Fresnel's times `fresnel_sign` (−1 for the
// product that gives U_exact − U).
void pack_pairs(const mask::Oriented& o, const AxisFactors& depth, double fresnel_sign, std::vector<double>& p_re,
                std::vector<double>& p_im) {
  const std::size_t classes = o.classes, n = depth.points, pairs = (n + 1) / 2;
  p_re.assign(pairs * 4 * classes, 0.0);
  p_im.assign(p_re.size(), 0.0);
  for (std::size_t a = 0; a < depth.corners; ++a) {
    const int c = o.class_of[a];
    if (c < 0) continue;
    const complex scale(o.scale_re[a], o.scale_im[a]);
    for (FactorModel model : {exact_factor, fresnel_factor}) {
      const complex factor = scale * (model == fresnel_factor ? fresnel_sign : 1.0);
      const std::size_t k = static_cast<std::size_t>(model) * classes + static_cast<std::size_t>(c);
      for (std::size_t pair = 0; pair < pairs; ++pair)
        for (std::size_t r = 0; r < 2; ++r) {
          const std::size_t i = std::min(2 * pair + r, n - 1);
          const complex v = factor * complex(depth.re[depth.at(model, a, i)], depth.im[depth.at(model, a, i)]);
          p_re[pair * 4 * classes + 2 * k + r] += v.real();
          p_im[pair * 4 * classes + 2 * k + r] += v.imag();
        }
    }
  }
}

TwoIntensities both_intensities(const ProductMask& mask, const std::vector<double>& xs, const std::vector<double>& ys,
                                const BoundaryWaves& waves, double z, bool with_change) {
  static const intensity_kernel kernel = fastest_intensity_kernel();
  const mask::Oriented& o = mask.oriented;
  const std::vector<double>& depth_points = o.depth_along_x ? xs : ys;
  const std::vector<double>& other_points = o.depth_along_x ? ys : xs;
  // The tables are a few MB for a sheet's thousand corners: kept for the thread's next call
  // (patch, line or gap), so that each call does not fault its pages in again.
  thread_local AxisFactors depth, other;
  thread_local std::vector<double> p_re, p_im, n_re, n_im;
  thread_local PanelSums q;
  both_axes(o, depth_points, other_points, waves, z, depth, other);
  const std::size_t nd = depth_points.size(), no = other_points.size(), ny = ys.size(), classes = o.classes;
  TwoIntensities t;
  t.fresnel.assign(xs.size() * ny, 0.0);
  t.exact.assign(t.fresnel.size(), 0.0);
  if (with_change) t.change.assign(t.fresnel.size(), 0.0);
  pack_pairs(o, depth, 1.0, p_re, p_im);
  if (with_change) pack_pairs(o, depth, -1.0, n_re, n_im);
  const double b_re = mask.background.real(), b_im = mask.background.imag();
  double block[16];
  for (std::size_t panel = 0; panel < (no + 7) / 8; ++panel) {
    panel_sums(o, other, panel, q);
    auto store = [&](std::vector<double>& into, std::size_t pair) {
      for (std::size_t r = 0; r < 2 && 2 * pair + r < nd; ++r)
        for (std::size_t c = 0; c < 8 && panel * 8 + c < no; ++c) {
          const std::size_t i = 2 * pair + r, j = panel * 8 + c;
          into[o.depth_along_x ? i * ny + j : j * ny + i] = block[8 * r + c];
        }
    };
    for (std::size_t pair = 0; pair < (nd + 1) / 2; ++pair) {
      const std::size_t at = pair * 4 * classes;
      kernel(p_re.data() + at, p_im.data() + at, q.sums_re.data(), q.sums_im.data(), classes, b_re, b_im, block);
      store(t.exact, pair);
      kernel(p_re.data() + at + 2 * classes, p_im.data() + at + 2 * classes, q.sums_re.data() + 8 * classes, q.sums_im.data() + 8 * classes,
             classes, b_re, b_im, block);
      store(t.fresnel, pair);
      if (!with_change) continue;
      kernel(n_re.data() + at, n_im.data() + at, q.sums_re.data(), q.sums_im.data(), 2 * classes, 0, 0, block);  // |U_exact − U|²
      store(t.change, pair);
    }
  }
  return t;
}

std::vector<double> spaced(double from, double to, int count) {
  std::vector<double> v(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) v[i] = count > 1 ? from + (to - from) * i / (count - 1) : from;
  return v;
}

// The patch's lattice at one gap and the source's directions as shifts on it, equal shifts
// merged: what the average over the source does to a map sampled there. The step divides
// the source's own lattice (the sheet's 81 points, or a named shape sampled on a lattice of
// its unit), so that every shift falls on a point and the average cancels the difference's
// fringes as the map's own average does; a list of points is rounded to the nearest.
struct SourceLattice {
  double step;
  std::vector<Offset> offsets;
};

double lattice_unit(const Source& source) {
  switch (source.shape) {
    case SourceShape::disc: return source.half_angle;
    case SourceShape::annulus: return source.outer;
    case SourceShape::quadrupole: return source.radius;
    case SourceShape::gaussian: return 3 * source.sigma;
    default: return 0;
  }
}

SourceLattice source_lattice(const Source& source, double z, double finest) {
  // A source wider than this many steps a side is sampled coarser: its blur averages the
  // finest fringes out of both maps.
  constexpr int widest_steps = 24;
  SourceLattice lattice{finest, {}};
  std::vector<Direction> directions;
  try {
    const double unit = lattice_unit(source);
    if (source.shape == SourceShape::sheet && source.half_angle > 0) {
      const double native = z * source.half_angle / 5;  // the sheet's lattice step, as shifted
      lattice.step = native / std::ceil(native / finest);
      directions = sample_source(source, SamplingContext{}).directions;
    } else if (unit > 0) {
      const int steps = std::clamp(static_cast<int>(std::ceil(z * unit / finest)), 1, widest_steps);
      lattice.step = z * unit / steps;
      directions = lattice_of(source, steps);
    } else {
      directions = sample_source(source, SamplingContext{}).directions;
    }
  } catch (const StudyError&) {
    directions.clear();  // the plan refuses the source and says why
  }
  for (const Direction& d : directions) {
    if (!(d.weight > 0)) continue;
    const int i = static_cast<int>(std::lround(shift_x(d, z) / lattice.step));
    const int j = static_cast<int>(std::lround(shift_y(d, z) / lattice.step));
    auto same = std::find_if(lattice.offsets.begin(), lattice.offsets.end(), [&](const Offset& o) { return o.i == i && o.j == j; });
    if (same != lattice.offsets.end())
      same->weight += d.weight;
    else
      lattice.offsets.push_back({i, j, d.weight});
  }
  if (lattice.offsets.empty()) lattice.offsets.push_back({0, 0, 1.0});
  return lattice;
}

struct Place {
  double x, y, score;
};

// The coarse look: |U| |ΔU| + |ΔU|²/2 at up to 32 × 32 points of the map, weighted over the
// lines; the largest few, a patch apart, are where the patches go.
std::vector<Place> places_to_look(const StudyDefinition& d, const ProductMask& m, const std::vector<double>& line_weights,
                                  const std::vector<BoundaryWaves>& waves, double z, double patch_width) {
  const std::vector<double> xs = spaced(d.grid.x.from, d.grid.x.to, std::min(d.grid.x.points, look_side));
  const std::vector<double> ys = spaced(d.grid.y.from, d.grid.y.to, std::min(d.grid.y.points, look_side));
  std::vector<double> score(xs.size() * ys.size(), 0.0);
  for (std::size_t l = 0; l < d.spectrum.lines.size(); ++l) {
    const TwoIntensities t = both_intensities(m, xs, ys, waves[l], z, true);
    for (std::size_t p = 0; p < score.size(); ++p)
      score[p] += line_weights[l] * (std::sqrt(t.fresnel[p] * t.change[p]) + t.change[p] / 2);
  }
  std::vector<Place> all;
  for (std::size_t i = 0; i < xs.size(); ++i)
    for (std::size_t j = 0; j < ys.size(); ++j) all.push_back({xs[i], ys[j], score[i * ys.size() + j]});
  std::sort(all.begin(), all.end(), [](const Place& a, const Place& b) { return a.score > b.score; });
  std::vector<Place> chosen;
  for (const Place& p : all) {
    if (chosen.size() == patches_per_gap) break;
    const bool apart = std::all_of(chosen.begin(), chosen.end(), [&](const Place& q) {
      return std::fabs(p.x - q.x) >= patch_width || std::fabs(p.y - q.y) >= patch_width;
    });
    if (apart) chosen.push_back(p);
  }
  return chosen;
}

// The largest source-averaged difference of the two maps over one patch, its inside held to
// the map's own extent.
double patch_difference(const StudyDefinition& d, const ProductMask& m, const std::vector<double>& line_weights,
                        const std::vector<BoundaryWaves>& waves, const SourceLattice& lattice, double z, const Place& at) {
  const std::vector<Offset>& offsets = lattice.offsets;
  const double h = lattice.step;
  int reach_i = 0, reach_j = 0;
  for (const Offset& o : offsets) {
    reach_i = std::max(reach_i, std::abs(o.i));
    reach_j = std::max(reach_j, std::abs(o.j));
  }
  auto inside_of = [&](const Axis& axis) {
    return axis.points > 1 ? std::min(patch_inside, 1 + static_cast<int>(std::floor(std::fabs(axis.to - axis.from) / h))) : 1;
  };
  const int inside_x = inside_of(d.grid.x), inside_y = inside_of(d.grid.y);
  // The inside's first point, kept within the map's extent.
  auto first_of = [&](const Axis& axis, double centre, int inside) {
    const double low = std::min(axis.from, axis.to), high = std::max(axis.from, axis.to);
    return std::clamp(centre - h * (inside - 1) / 2.0, low, std::max(low, high - h * (inside - 1)));
  };
  const double x0 = first_of(d.grid.x, at.x, inside_x), y0 = first_of(d.grid.y, at.y, inside_y);
  const std::size_t nx = static_cast<std::size_t>(inside_x + 2 * reach_i), ny = static_cast<std::size_t>(inside_y + 2 * reach_j);
  std::vector<double> xs(nx), ys(ny);
  for (std::size_t i = 0; i < nx; ++i) xs[i] = x0 + h * (static_cast<double>(i) - reach_i);
  for (std::size_t j = 0; j < ny; ++j) ys[j] = y0 + h * (static_cast<double>(j) - reach_j);
  std::vector<double> difference(nx * ny, 0.0);
  for (std::size_t l = 0; l < d.spectrum.lines.size(); ++l) {
    const TwoIntensities t = both_intensities(m, xs, ys, waves[l], z, false);
    for (std::size_t p = 0; p < difference.size(); ++p) difference[p] += line_weights[l] * (t.exact[p] - t.fresnel[p]);
  }
  double largest = 0;
  for (int i = 0; i < inside_x; ++i)
    for (int j = 0; j < inside_y; ++j) {
      double sum = 0;
      for (const Offset& o : offsets)
        sum += o.weight * difference[static_cast<std::size_t>(i + reach_i + o.i) * ny + static_cast<std::size_t>(j + reach_j + o.j)];
      largest = std::max(largest, std::fabs(sum));
    }
  return largest;
}

ParaxialEstimate finite_estimate(const StudyDefinition& d, const CornerMatrix& corners, const std::vector<double>& line_weights) {
  double shortest = d.spectrum.lines.front().wavelength;
  for (const SpectralLine& line : d.spectrum.lines) shortest = std::min(shortest, line.wavelength);
  const double h = shortest * step_per_wavelength;
  struct Item {
    std::size_t gap;
    Place place;
  };
  std::vector<SourceLattice> lattices(d.gaps.size());
  std::vector<std::vector<Place>> places(d.gaps.size());
  std::vector<std::vector<BoundaryWaves>> waves(d.gaps.size());
  const ProductMask product{mask::orient(corners, true), corners.background};
  // The factors a line asks at one gap: the look's points and the patches' (inside and a
  // source's margins, about), each against every corner of its axis.
  const double patch_side = patch_inside + 10.0;
  const std::size_t factors_asked = static_cast<std::size_t>(
      static_cast<double>(std::min(d.grid.x.points, look_side) * corners.x.size() + std::min(d.grid.y.points, look_side) * corners.y.size()) +
      static_cast<double>(patches_per_gap) * patch_side * static_cast<double>(corners.x.size() + corners.y.size()));
  const double per_look = static_cast<double>(d.spectrum.lines.size()) * (static_cast<double>(corners.entries()) + static_cast<double>(corners.x.size()) * look_side) * look_side;
  in_parallel(d.gaps.size(), per_look * static_cast<double>(d.gaps.size()), [&](std::size_t g) {
    if (!(d.gaps[g] > 0)) return;  // at contact both models give the mask itself
    lattices[g] = source_lattice(d.source, d.gaps[g], h);
    for (const SpectralLine& line : d.spectrum.lines) waves[g].emplace_back(line.wavelength, d.gaps[g], factors_asked);
    places[g] = places_to_look(d, product, line_weights, waves[g], d.gaps[g], h * patch_inside);
  });
  std::vector<Item> items;
  for (std::size_t g = 0; g < d.gaps.size(); ++g)
    for (const Place& p : places[g]) items.push_back({g, p});
  std::vector<double> found(items.size(), 0.0);
  const double side = patch_inside + 24.0;  // with a source's margins, about
  const double per_patch = static_cast<double>(d.spectrum.lines.size()) * (static_cast<double>(corners.entries()) + static_cast<double>(corners.x.size()) * side) * side * 2;
  // The patches on threads of their own (each patch's fields then on its own thread).
  in_parallel(items.size(), per_patch * static_cast<double>(items.size()), [&](std::size_t k) {
    const Item& item = items[k];
    found[k] = patch_difference(d, product, line_weights, waves[item.gap], lattices[item.gap], d.gaps[item.gap], item.place);
  });
  ParaxialEstimate best;
  for (std::size_t k = 0; k < items.size(); ++k)
    if (sampling_margin * found[k] > best.error) best = {sampling_margin * found[k], d.gaps[items[k].gap]};
  return best;
}

// ---- Periodic masks: the diffraction orders -------------------------------------------------

struct Order {
  long m, n;
  double gx, gy;
  complex c;
};

// The source's directions for the periodic estimate: the sheet's points and a list as they
// are, a named shape on a lattice of 8 steps a unit, fine enough for the few beats of
// orders it damps.
std::vector<Direction> directions_of(const Source& source) {
  try {
    if (source.shape == SourceShape::sheet || source.shape == SourceShape::points || !(lattice_unit(source) > 0))
      return sample_source(source, SamplingContext{}).directions;
    return lattice_of(source, 8);
  } catch (const StudyError&) {
    return {};  // the plan refuses the source and says why
  }
}

// The Fresnel model shifts a direction's map by z θ, so the source's average multiplies the
// intensity's coefficient at Δ = m b1 + n b2 by γ(Δ) = Σ_d w_d e^{i Δ · z θ_d}; with
// e^{i m b1 · zθ} and e^{i n b2 · zθ} made once per direction.
void damp_by_source(std::vector<complex>& total, std::size_t width, std::size_t height, long dm, long dn, Point b1, Point b2,
                    const std::vector<Direction>& directions, double z) {
  if (directions.empty()) return;
  std::vector<complex> along_m(directions.size() * width), along_n(directions.size() * height);
  for (std::size_t k = 0; k < directions.size(); ++k) {
    const double sx = shift_x(directions[k], z), sy = shift_y(directions[k], z);
    for (std::size_t c = 0; c < width; ++c)
      along_m[k * width + c] = std::polar(1.0, static_cast<double>(static_cast<long>(c) - 2 * dm) * (b1.x * sx + b1.y * sy));
    for (std::size_t r = 0; r < height; ++r)
      along_n[k * height + r] = std::polar(directions[k].weight, static_cast<double>(static_cast<long>(r) - 2 * dn) * (b2.x * sx + b2.y * sy));
  }
  for (std::size_t r = 0; r < height; ++r)
    for (std::size_t c = 0; c < width; ++c) {
      complex& t = total[r * width + c];
      if (t == complex(0, 0)) continue;
      complex gamma = 0;
      for (std::size_t k = 0; k < directions.size(); ++k) gamma += along_m[k * width + c] * along_n[k * height + r];
      t *= gamma;
    }
}

// The largest |Σ_Δ c_Δ e^{iΔ·x}| over one cell, x = u a + v b (where Δ · x = 2π (m u + n v)),
// sampled at about the patch step of the finite estimate (a third of the shortest wavelength)
// along each lattice vector; a mask uniform along one of them is sampled along the other only.
double largest_over_cell(const std::vector<complex>& total, std::size_t width, std::size_t height, long dm, long dn, Point a, Point b,
                         const std::vector<SpectralLine>& lines, bool one_dimensional) {
  double shortest = lines.front().wavelength;
  for (const SpectralLine& line : lines) shortest = std::min(shortest, line.wavelength);
  const double h = shortest * step_per_wavelength;
  auto samples = [&](Point v, long orders) {
    return orders == 0 && one_dimensional ? 1 : std::clamp(static_cast<int>(std::ceil(std::hypot(v.x, v.y) / h)), 8, 512);
  };
  const int nu = samples(a, dm), nv = samples(b, dn);
  // Each column's sum over n at every v, then each point's sum over the columns.
  std::vector<complex> rows(width * static_cast<std::size_t>(nv), complex(0, 0));
  for (std::size_t c = 0; c < width; ++c)
    for (std::size_t r = 0; r < height; ++r) {
      const complex t = total[r * width + c];
      if (t == complex(0, 0)) continue;
      const double n = static_cast<double>(static_cast<long>(r) - 2 * dn);
      for (int v = 0; v < nv; ++v) rows[c * nv + v] += t * std::polar(1.0, 2 * pi * n * v / nv);
    }
  std::vector<complex> turn(width);
  double largest = 0;
  for (int u = 0; u < nu; ++u) {
    for (std::size_t c = 0; c < width; ++c) turn[c] = std::polar(1.0, 2 * pi * static_cast<double>(static_cast<long>(c) - 2 * dm) * u / nu);
    for (int v = 0; v < nv; ++v) {
      complex sum = 0;
      for (std::size_t c = 0; c < width; ++c) sum += turn[c] * rows[c * nv + v];
      largest = std::max(largest, std::abs(sum));
    }
  }
  return largest;
}

ParaxialEstimate periodic_estimate(const StudyDefinition& d, const std::vector<Shape>& shapes, const std::vector<double>& line_weights) {
  const Point a = d.mask.lattice->a, b = d.mask.lattice->b;
  const double det = a.x * b.y - a.y * b.x;
  if (!(std::fabs(det) > 0)) return {};
  const double b1x = 2 * pi * b.y / det, b1y = -2 * pi * b.x / det, b2x = -2 * pi * a.y / det, b2y = 2 * pi * a.x / det;
  double shortest = d.spectrum.lines.front().wavelength;
  for (const SpectralLine& line : d.spectrum.lines) shortest = std::min(shortest, line.wavelength);
  // The paraxial engine carries the orders to 2 k0; beyond, neither map has them.
  const double band = 2 * (2 * pi / shortest);
  const long mm = static_cast<long>(std::ceil(band * std::hypot(a.x, a.y) / (2 * pi)));
  const long nn = static_cast<long>(std::ceil(band * std::hypot(b.x, b.y) / (2 * pi)));
  std::vector<Order> orders;
  std::vector<double> gx, gy;
  for (long n = -nn; n <= nn; ++n)
    for (long m = -mm; m <= mm; ++m) {
      const double fm = static_cast<double>(m), fn = static_cast<double>(n);
      const double x = fm * b1x + fn * b2x, y = fm * b1y + fn * b2y;
      if (std::hypot(x, y) > band) continue;
      orders.push_back({m, n, x, y, 0});
      gx.push_back(x);
      gy.push_back(y);
    }
  if (orders.empty()) return {};
  mask::MaskContent content;
  try {
    content = mask::build_mask_content(shapes, d.mask.background, d.mask.stacking, std::nullopt, {0, 0});
  } catch (const StudyError&) {
    return {};  // the engine refuses the cell and says why
  }
  std::vector<complex> c(orders.size());
  mask::mask_spectrum_at(content, gx.data(), gy.data(), gx.size(), c.data());
  const double area = std::fabs(det);
  double largest = 0;
  for (std::size_t k = 0; k < orders.size(); ++k) {
    orders[k].c = c[k] / area + (orders[k].m == 0 && orders[k].n == 0 ? d.mask.background : complex(0, 0));
    largest = std::max(largest, std::abs(orders[k].c));
  }
  // The orders that carry anything, the strongest 2500 of them: the pairs cost their square.
  orders.erase(std::remove_if(orders.begin(), orders.end(), [&](const Order& o) { return !(std::abs(o.c) > 1e-12 * largest); }),
               orders.end());
  constexpr std::size_t most = 2500;
  if (orders.size() > most) {
    std::nth_element(orders.begin(), orders.begin() + most, orders.end(),
                     [](const Order& l, const Order& r) { return std::abs(l.c) > std::abs(r.c); });
    orders.resize(most);
  }
  long dm = 0, dn = 0;
  for (const Order& o : orders) {
    dm = std::max(dm, std::labs(o.m));
    dn = std::max(dn, std::labs(o.n));
  }
  const std::size_t width = static_cast<std::size_t>(4 * dm + 1), height = static_cast<std::size_t>(4 * dn + 1);
  const std::vector<Direction> directions = directions_of(d.source);
  ParaxialEstimate best;
  std::vector<complex> exact_field(orders.size()), paraxial_field(orders.size()), difference(width * height), total(width * height);
  for (double z : d.gaps) {
    if (!(z > 0)) continue;
    std::fill(total.begin(), total.end(), complex(0, 0));
    for (std::size_t l = 0; l < d.spectrum.lines.size(); ++l) {
      const double k0 = 2 * pi / d.spectrum.lines[l].wavelength;
      for (std::size_t k = 0; k < orders.size(); ++k) {
        const double q2 = orders[k].gx * orders[k].gx + orders[k].gy * orders[k].gy;
        if (q2 > 4 * k0 * k0) {  // past this line's band: in neither map
          exact_field[k] = paraxial_field[k] = 0;
          continue;
        }
        // Relative to the unobstructed wave's e^{i k0 z}: the paraxial e^{−i z q²/2k0}, and the
        // exact model's phase error beside it, or its decay for an evanescent order.
        const complex paraxial = std::polar(1.0, -z * q2 / (2 * k0));
        const complex exact = q2 < k0 * k0 ? paraxial * std::polar(1.0, phase_error_of_wave(k0, z, q2))
                                           : std::polar(std::exp(-z * std::sqrt(q2 - k0 * k0)), -k0 * z);
        exact_field[k] = orders[k].c * exact;
        paraxial_field[k] = orders[k].c * paraxial;
      }
      // The intensity's coefficient at Δ = G − G' is Σ a_G conj(a_G'); the two models' differ by
      // Σ (e_G conj(e_G') − p_G conj(p_G')), and the lines' maps add with their weights.
      std::fill(difference.begin(), difference.end(), complex(0, 0));
      for (std::size_t i = 0; i < orders.size(); ++i)
        for (std::size_t j = 0; j < orders.size(); ++j) {
          const std::size_t at = static_cast<std::size_t>(orders[i].n - orders[j].n + 2 * dn) * width +
                                 static_cast<std::size_t>(orders[i].m - orders[j].m + 2 * dm);
          difference[at] += exact_field[i] * std::conj(exact_field[j]) - paraxial_field[i] * std::conj(paraxial_field[j]);
        }
      for (std::size_t k = 0; k < total.size(); ++k) total[k] += line_weights[l] * difference[k];
    }
    damp_by_source(total, width, height, dm, dn, {b1x, b1y}, {b2x, b2y}, directions, z);
    const double figure_here = sampling_margin * largest_over_cell(total, width, height, dm, dn, a, b, d.spectrum.lines, dm == 0 || dn == 0);
    if (figure_here > best.error) best = {figure_here, z};
  }
  return best;
}

std::string figure(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2g", value);
  return text;
}

}  // namespace

namespace {

// The estimate proper, on the threads in_parallel allows.
ParaxialEstimate estimate_on_threads(const StudyDefinition& definition, const std::vector<Shape>& shapes,
                                     const mask::CornerMatrix* painted) {
  // A sheet's problem comes here before any refusal: a wavelength, gap or grid that no map
  // could be made of has no estimate.
  if (definition.spectrum.lines.empty() || definition.gaps.empty()) return {};
  for (const SpectralLine& line : definition.spectrum.lines)
    if (!(line.wavelength > 0) || !std::isfinite(line.wavelength) || !(line.weight >= 0) || !std::isfinite(line.weight)) return {};
  for (double gap : definition.gaps)
    if (!(gap >= 0) || !std::isfinite(gap)) return {};
  for (const Axis* axis : {&definition.grid.x, &definition.grid.y})
    if (!std::isfinite(axis->from) || !std::isfinite(axis->to) || axis->points < 1) return {};
  double weights = 0;
  for (const SpectralLine& line : definition.spectrum.lines) weights += line.weight;
  std::vector<double> line_weights;
  for (const SpectralLine& line : definition.spectrum.lines) line_weights.push_back(weights > 0 ? line.weight / weights : 0.0);
  if (definition.mask.lattice) return periodic_estimate(definition, shapes, line_weights);
  if (painted) return finite_estimate(definition, *painted, line_weights);
  CornerMatrix corners;
  try {
    corners = mask::paint_corner_matrix(shapes, definition.mask.background, definition.mask.stacking, nullptr);
  } catch (const StudyError&) {
    return {};  // the Fresnel model refuses the mask and says why
  }
  return finite_estimate(definition, corners, line_weights);
}

}  // namespace

ParaxialEstimate estimate_paraxial_error(const StudyDefinition& definition, const std::vector<Shape>& shapes,
                                         const mask::CornerMatrix* painted, int threads) {
  struct Limit {
    int outer = thread_limit;
    explicit Limit(int threads) { thread_limit = threads; }
    ~Limit() { thread_limit = outer; }
  } limit(threads);
  return estimate_on_threads(definition, shapes, painted);
}

}  // namespace proxsim::study

namespace proxsim {

ParaxialEstimate estimate_paraxial_error(const StudyDefinition& definition) { return estimate_paraxial_error(definition, 0); }

ParaxialEstimate estimate_paraxial_error(const StudyDefinition& definition, int threads) {
  return study::estimate_paraxial_error(definition, definition.mask.shapes, nullptr, threads);
}

}  // namespace proxsim

namespace proxsim::study {

std::string paraxial_warning_text(const StudyDefinition& definition, const ParaxialEstimate& estimate) {
  if (definition.model != Model::fresnel || !(estimate.error > definition.paraxial_warning)) return "";
  char gap[32];
  std::snprintf(gap, sizeof gap, "%.6g", estimate.gap);
  const std::string unit = definition.unit == "um" ? "µm" : definition.unit;
  return "[exposure] the Fresnel model is paraxial, and this study's waves cross the gap steeply enough that its "
         "map may differ from the exact scalar solution by about " + figure(estimate.error) +
         " of the incident intensity (estimated at the gap " + gap + " " + unit + "), above paraxial_warning = " +
         figure(definition.paraxial_warning) + ": set [exposure] model = \"exact\", or raise paraxial_warning";
}

}  // namespace proxsim::study
