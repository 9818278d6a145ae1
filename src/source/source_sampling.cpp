// Sampling the named source shapes into weighted directions.
#include "source/source_sampling.h"
#include "source/source_cells.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <complex>
#include <functional>
#include <limits>

#include "fresnel/fresnel_full_precision.h"
#include "platform/numbers.h"

namespace proxsim::study {
namespace {

[[noreturn]] void refuse(const std::string& message) { throw StudyError(StudyError::Kind::input, message); }

using complex = std::complex<double>;

// 16-point Gauss–Legendre nodes and weights on [−1, 1].
constexpr std::array<double, 8> gl_node = {0.0950125098376374, 0.2816035507792589, 0.4580167776572274,
                                           0.6178762444026438, 0.7554044083550030, 0.8656312023878318,
                                           0.9445750230732326, 0.9894009349916499};
constexpr std::array<double, 8> gl_weight = {0.1894506104550685, 0.1826034150449236, 0.1691565193950025,
                                             0.1495959888165767, 0.1246289712555339, 0.0951585116824928,
                                             0.0622535239386479, 0.0271524594117541};

double integrate_piece(const std::function<double(double)>& f, double a, double b) {
  if (!(b > a)) return 0;
  const double half = 0.5 * (b - a), middle = 0.5 * (a + b);
  double sum = 0;
  for (std::size_t k = 0; k < gl_node.size(); ++k)
    sum += gl_weight[k] * (f(middle - half * gl_node[k]) + f(middle + half * gl_node[k]));
  return sum * half;
}

// ∫ f over [a, b], split at the breaks (where f's derivative jumps) and into pieces no
// wider than most.
double integrate(const std::function<double(double)>& f, double a, double b, std::vector<double> breaks,
                 double most) {
  breaks.push_back(a);
  breaks.push_back(b);
  std::sort(breaks.begin(), breaks.end());
  double sum = 0;
  for (std::size_t k = 0; k + 1 < breaks.size(); ++k) {
    const double lo = std::max(a, breaks[k]), hi = std::min(b, breaks[k + 1]);
    if (!(hi > lo)) continue;
    const int pieces = std::max(1, static_cast<int>(std::ceil((hi - lo) / most)));
    const double width = (hi - lo) / pieces;
    for (int p = 0; p < pieces; ++p) sum += integrate_piece(f, lo + p * width, lo + (p + 1) * width);
  }
  return sum;
}

// ∫ over x in [x0, x1] of fx(x) (G(min(y1, cy + h)) − G(max(y0, cy − h)))₊ with
// h = √(R² − (x − cx)²): the part of a disc (of density fx(x) G'(y)) inside a cell.
double disc_in_cell(double x0, double x1, double y0, double y1, double cx, double cy, double radius,
                    const std::function<double(double)>& fx, const std::function<double(double)>& big_g) {
  const double a = std::max(x0, cx - radius), b = std::min(x1, cx + radius);
  if (!(b > a)) return 0;
  std::vector<double> breaks;
  for (double y : {y0, y1}) {
    const double d = y - cy;
    if (std::fabs(d) < radius) {
      const double w = std::sqrt(radius * radius - d * d);
      breaks.push_back(cx - w);
      breaks.push_back(cx + w);
    }
  }
  auto integrand = [&](double x) {
    const double h = std::sqrt(std::max(0.0, radius * radius - (x - cx) * (x - cx)));
    const double top = std::min(y1, cy + h), bottom = std::max(y0, cy - h);
    return top > bottom ? fx(x) * (big_g(top) - big_g(bottom)) : 0.0;
  };
  return integrate(integrand, a, b, breaks, radius / 4);
}

double uniform(double) { return 1.0; }
double identity(double y) { return y; }

// The chord of a disc of radius r at distance u from its centre: its projection density.
double chord(double u, double r) { return u * u < r * r ? 2 * std::sqrt(r * r - u * u) : 0.0; }

struct Pole {
  double x, y, radius;
};

std::vector<Pole> quadrupole_poles(const Source& s) {
  if (s.diagonal) {
    const double d = s.centre / std::sqrt(2.0);
    return {{d, d, s.radius}, {-d, d, s.radius}, {-d, -d, s.radius}, {d, -d, s.radius}};
  }
  return {{s.centre, 0, s.radius}, {0, s.centre, s.radius}, {-s.centre, 0, s.radius}, {0, -s.centre, s.radius}};
}

// The lattice scale: a radius the lattice steps divide, and how far the source reaches.
void lattice_scale(const Source& s, double& unit, double& extent) {
  switch (s.shape) {
    case SourceShape::disc: unit = extent = s.half_angle; break;
    case SourceShape::annulus: unit = extent = s.outer; break;
    case SourceShape::quadrupole: unit = s.radius, extent = s.centre + s.radius; break;
    case SourceShape::gaussian: unit = extent = 3 * s.sigma; break;
    default: unit = extent = 0; break;
  }
}

// The share of the source inside the cell [x0, x1] × [y0, y1], unnormalised.
double cell_weight(const Source& s, double x0, double x1, double y0, double y1) {
  switch (s.shape) {
    case SourceShape::disc: return disc_in_cell(x0, x1, y0, y1, 0, 0, s.half_angle, uniform, identity);
    case SourceShape::annulus:
      return disc_in_cell(x0, x1, y0, y1, 0, 0, s.outer, uniform, identity) -
             disc_in_cell(x0, x1, y0, y1, 0, 0, s.inner, uniform, identity);
    case SourceShape::quadrupole: {
      double sum = 0;
      for (const Pole& p : quadrupole_poles(s)) sum += disc_in_cell(x0, x1, y0, y1, p.x, p.y, p.radius, uniform, identity);
      return sum;
    }
    case SourceShape::gaussian: {
      const double sigma = s.sigma;
      auto fx = [sigma](double x) { return std::exp(-x * x / (2 * sigma * sigma)); };
      auto big_g = [sigma](double y) { return std::erf(y / (sigma * std::sqrt(2.0))); };
      return disc_in_cell(x0, x1, y0, y1, 0, 0, 3 * sigma, fx, big_g);
    }
    default: return 0;
  }
}

// The continuous source's density projected onto the x axis, normalised to 1.
double projection_density(const Source& s, double t) {
  switch (s.shape) {
    case SourceShape::disc: {
      const double r = s.half_angle;
      return chord(t, r) / (pi * r * r);
    }
    case SourceShape::annulus:
      return (chord(t, s.outer) - chord(t, s.inner)) / (pi * (s.outer * s.outer - s.inner * s.inner));
    case SourceShape::quadrupole: {
      double sum = 0;
      for (const Pole& p : quadrupole_poles(s)) sum += chord(t - p.x, p.radius);
      return sum / (4 * pi * s.radius * s.radius);
    }
    case SourceShape::gaussian: {
      const double sigma = s.sigma, cut = 3 * sigma;
      if (std::fabs(t) >= cut) return 0;
      const double half = std::sqrt(cut * cut - t * t);
      const double g = std::exp(-t * t / (2 * sigma * sigma)) / (sigma * std::sqrt(2 * pi));
      return g * std::erf(half / (sigma * std::sqrt(2.0))) / (1 - std::exp(-4.5));
    }
    default: return 0;
  }
}

std::vector<double> projection_breaks(const Source& s) {
  switch (s.shape) {
    case SourceShape::disc: return {-s.half_angle, s.half_angle};
    case SourceShape::annulus: return {-s.outer, -s.inner, s.inner, s.outer};
    case SourceShape::quadrupole: {
      std::vector<double> breaks;
      for (const Pole& p : quadrupole_poles(s)) {
        breaks.push_back(p.x - p.radius);
        breaks.push_back(p.x + p.radius);
      }
      return breaks;
    }
    case SourceShape::gaussian: return {-3 * s.sigma, 3 * s.sigma};
    default: return {};
  }
}

// One tilted plane wave's knife-edge intensity at x, for image shift shift:
// |E(∞) − E(s (0 − x − shift))|² |1 + i|² / 4.
double knife_edge(double scale, double x, double shift) {
  double c, s;
  fresnel_full_precision(scale * ((0.0 - x) - shift), &c, &s);
  const double re = 0.5 - c, im = 0.5 - s;
  return (re * re + im * im) * 0.5;
}

constexpr double right_angle = pi / 2;

void check_angle(double angle, const std::string& what) {
  if (angle >= right_angle) {
    char text[96], degrees[96];
    std::snprintf(text, sizeof text, "%.6g rad", angle);
    std::snprintf(degrees, sizeof degrees, "%.6g degrees would be %.3g rad", angle, angle * pi / 180);
    refuse("source: " + what + " reaches " + text +
           " from the axis, which is no direction: a tilt from the axis is below pi/2 (1.5708 rad); angles are in "
           "radians (" + degrees + ")");
  }
}

void check_parameters(const Source& s) {
  auto positive = [](double value, const char* name) {
    if (!(value > 0) || !std::isfinite(value))
      refuse(std::string("source: ") + name + " must be a positive number of radians, not " + std::to_string(value));
  };
  if (!(s.tolerance > 0) || !std::isfinite(s.tolerance))
    refuse("source: tolerance must be a positive number, for example 1e-3");
  switch (s.shape) {
    case SourceShape::sheet:
      if (!(s.half_angle >= 0) || !std::isfinite(s.half_angle))
        refuse("source: half_angle must be 0 or a positive number of radians");
      break;
    case SourceShape::disc: positive(s.half_angle, "half_angle"); break;
    case SourceShape::annulus:
      positive(s.outer, "outer");
      if (!(s.inner >= 0) || !(s.inner < s.outer)) refuse("source: the annulus needs 0 <= inner < outer");
      break;
    case SourceShape::quadrupole:
      positive(s.radius, "radius");
      positive(s.centre, "centre");
      if (!(s.radius * std::sqrt(2.0) < s.centre))
        refuse("source: the quadrupole's poles overlap; radius must be below centre / sqrt(2)");
      break;
    case SourceShape::gaussian: positive(s.sigma, "sigma"); break;
    case SourceShape::points: {
      if (s.points.empty()) refuse("source: a points source needs at least one direction");
      double sum = 0;
      for (std::size_t k = 0; k < s.points.size(); ++k) {
        const SourcePoint& p = s.points[k];
        if (!std::isfinite(p.theta_x) || !std::isfinite(p.theta_y) || !std::isfinite(p.weight) || p.weight < 0)
          refuse("source: direction " + std::to_string(k + 1) +
                 " must have finite angles and a weight of 0 or more");
        sum += p.weight;
      }
      if (!(sum > 0)) refuse("source: the weights of the directions sum to 0; at least one must be positive");
      for (std::size_t k = 0; k < s.points.size(); ++k)
        check_angle(std::hypot(s.points[k].theta_x, s.points[k].theta_y), "direction " + std::to_string(k + 1));
      return;
    }
  }
  switch (s.shape) {
    case SourceShape::sheet:
    case SourceShape::disc: check_angle(s.half_angle, "half_angle"); break;
    case SourceShape::annulus: check_angle(s.outer, "outer"); break;
    case SourceShape::quadrupole: check_angle(s.centre + s.radius, "a pole (centre + radius)"); break;
    case SourceShape::gaussian: check_angle(3 * s.sigma, "the gaussian's cut at 3 sigma"); break;
    case SourceShape::points: break;
  }
}

std::vector<Direction> lattice_directions(const Source& s, int steps) {
  double unit, extent;
  lattice_scale(s, unit, extent);
  const double h = unit / steps;
  const int reach = static_cast<int>(std::ceil(extent / h + 0.5));
  std::vector<Direction> directions;
  double total = 0;
  for (int i = -reach; i <= reach; ++i)
    for (int j = -reach; j <= reach; ++j) {
      const double w = cell_weight(s, (i - 0.5) * h, (i + 0.5) * h, (j - 0.5) * h, (j + 0.5) * h);
      if (w > 0) {
        Direction d;
        d.theta_x = i * h;
        d.theta_y = j * h;
        d.weight = w;
        directions.push_back(d);
        total += w;
      }
    }
  for (Direction& d : directions) d.weight /= total;
  return directions;
}

}  // namespace

double knife_edge_continuous(const Source& source, double wavelength, double gap, double x) {
  const double scale = std::sqrt(2 / (wavelength * gap));
  double unit, extent;
  lattice_scale(source, unit, extent);
  // Pieces narrow enough to follow the fringes the shifted edge sweeps over: the local
  // fringe period near v Fresnel units is about 2 / v, and a piece takes a quarter of it.
  const double v_far = std::fabs(scale * x) + scale * gap * extent + 1;
  const double most = std::max(1e-300, std::min(extent / 8, 0.5 / v_far / (scale * gap)));
  auto integrand = [&](double t) { return projection_density(source, t) * knife_edge(scale, x, gap * t); };
  return integrate(integrand, -extent, extent, projection_breaks(source), most);
}

double knife_edge_sampled(const std::vector<Direction>& directions, double wavelength, double gap, double x) {
  const double scale = std::sqrt(2 / (wavelength * gap));
  double sum = 0;
  for (const Direction& d : directions) sum += d.weight * knife_edge(scale, x, shift_x(d, gap));
  return sum;
}

namespace {

// A point of the knife edge's image where the lattice is compared with the continuous
// source: near the edge with the continuous image itself; far into the lit side (far = true)
// with a bound on how far the continuous image lies from the unobstructed 1 (continuous).
struct Probe {
  double wavelength, gap, x, continuous;
  bool far = false;
};

// Far into the lit side, w = s x Fresnel units from the edge, a direction of shift a sees
// the field 1 + δ(w + s a), δ(u) = −∫_u^∞ exp(iπt²/2) dt / (1 + i) = exp(iπu²/2) h(u) with
// |h(u)| ≤ 1 / (√2 π u) and h slowly varying; its intensity is 1 + 2 Re δ + |δ|². Under the
// continuous source the oscillating part is ∫ ρ(t) h exp(iφ) dt with φ' = π u s z, so by van
// der Corput's lemma (the amplitude ρ h of bounded variation, φ' monotone and at least
// λ = π (w − B) s z, B the blur in Fresnel units) it is at most 3 (V(ρ) + max ρ) max|h| / λ.
// The continuous image is then within that twice, plus max|δ|², of 1.
double continuous_far_bound(double variation, double w, double blur_v, double scale_gap) {
  const double u = w - blur_v;
  const double h = 1 / (std::sqrt(2.0) * pi * u);
  return 2 * 3 * variation * h / (pi * u * scale_gap) + h * h;
}

// ρ's total variation and its largest value, over a fine sampling of the projection.
double projection_variation(const Source& s) {
  double unit, extent;
  lattice_scale(s, unit, extent);
  const int samples = 4000;
  double variation = 0, largest = 0, last = 0;
  for (int k = 0; k <= samples; ++k) {
    const double value = projection_density(s, -extent + 2 * extent * k / samples);
    variation += std::fabs(value - last);
    largest = std::max(largest, value);
    last = value;
  }
  return (variation + std::fabs(last)) * 1.05 + largest;  // 5 % for what the samples miss
}

// Where a knife edge's image is compared: across the edge's blur and as far into its
// fringes as the map reaches, for every line and gap, with the continuous source's value.
std::vector<Probe> knife_edge_probes(const Source& source, const SamplingContext& context) {
  std::vector<std::pair<double, double>> distances = context.distances;
  if (distances.empty()) distances.push_back({0.0, context.reach});
  double unit, extent;
  lattice_scale(source, unit, extent);
  std::vector<Probe> probes;
  for (double wavelength : context.wavelengths)
    for (double gap : context.gaps) {
      if (!(gap > 0)) continue;
      const double scale = std::sqrt(2 / (wavelength * gap));
      const double blur = gap * extent;
      // Past w Fresnel units into the lit side one direction's image is within
      // √2 / (π w) + 1 / (2 π² w²) of 1, since |∫_w^∞ exp(iπt²/2) dt| ≤ 1 / (π w), and past w
      // into the shadow within 1 / (2 π² w²) of 0. Where that is a quarter of the tolerance,
      // the lattice's image and the continuous one, both means of such images, differ by less
      // than half of it whatever the lattice: the probes stop there, so their cost stays
      // bounded however far the mask reaches.
      const double lit_quiet = (4 * std::sqrt(2.0) / (pi * source.tolerance) + 1) / scale + blur;
      const double shadow_quiet = (std::sqrt(2 / (pi * pi * source.tolerance)) + 1) / scale + blur;
      // The offsets from an edge that some map point has, on either side of it (the sources
      // are symmetric, so an edge open toward −x is the mirror image of one open toward +x),
      // each widened by the blur, and always the edge's own neighbourhood.
      std::vector<std::pair<double, double>> spans = {{-(blur + 4 / scale), blur + 4 / scale}};
      for (const auto& [near, far] : distances) {
        const double lo = std::max(0.0, near - blur), hi = far + blur;
        if (lo < lit_quiet) spans.push_back({lo, std::min(hi, lit_quiet)});
        if (lo < shadow_quiet) spans.push_back({-std::min(hi, shadow_quiet), -lo});
      }
      std::sort(spans.begin(), spans.end());
      std::vector<std::pair<double, double>> merged;
      for (const auto& span : spans) {
        if (!merged.empty() && span.first <= merged.back().second)
          merged.back().second = std::max(merged.back().second, span.second);
        else
          merged.push_back(span);
      }
      // Near the edge the continuous image by quadrature; far into the lit side, where the
      // continuous source has smoothed the fringes away, the bound above (its quadrature
      // would follow more fringes than the time allows).
      const double variation = projection_variation(source);
      const double blur_v = scale * blur;
      double far_from = lit_quiet;
      for (double w = 8 + blur_v; w < scale * lit_quiet; w *= 1.05)
        if (continuous_far_bound(variation, w, blur_v, scale * gap) <= source.tolerance / 8) {
          far_from = w / scale;
          break;
        }
      std::vector<std::pair<double, double>> near_spans, far_spans;
      for (const auto& [from, to] : merged) {
        if (from < far_from) near_spans.push_back({from, std::min(to, far_from)});
        if (to > far_from) far_spans.push_back({std::max(from, far_from), to});
      }
      double length = 0;
      for (const auto& [from, to] : near_spans) length += to - from;
      // 400 probes over the near spans, spread by length, at least a few on each.
      for (const auto& [from, to] : near_spans) {
        const int samples = std::max(8, static_cast<int>(std::ceil(400 * (to - from) / length)));
        for (int k = 0; k <= samples; ++k) {
          const double x = from + (to - from) * k / samples;
          probes.push_back({wavelength, gap, x, knife_edge_continuous(source, wavelength, gap, x)});
        }
      }
      // The far probes see the lattice's fringe envelope, which varies over about 1 / B
      // Fresnel units (the lattice's shifts span 2 B): a probe every 0.5 / B, at most 3000.
      double far_length = 0;
      for (const auto& [from, to] : far_spans) far_length += to - from;
      const double spacing = std::max(0.5 / std::max(blur_v, 1e-3) / scale, far_length / 3000);
      for (const auto& [from, to] : far_spans) {
        const int samples = std::max(2, static_cast<int>(std::ceil((to - from) / spacing)));
        for (int k = 0; k <= samples; ++k) {
          const double x = from + (to - from) * k / samples;
          probes.push_back({wavelength, gap, x, continuous_far_bound(variation, scale * x, blur_v, scale * gap), true});
        }
      }
    }
  return probes;
}

// The largest difference of the lattice's knife-edge image from the continuous one.
double lattice_error(const std::vector<Direction>& directions, const std::vector<Probe>& probes) {
  // A knife edge along y sees only the directions' x tilts: one column of the lattice
  // acts as one direction of the column's weight.
  std::vector<Direction> columns;
  for (const Direction& d : directions) {
    auto same = std::find_if(columns.begin(), columns.end(), [&](const Direction& c) { return c.theta_x == d.theta_x; });
    if (same == columns.end())
      columns.push_back(d);
    else
      same->weight += d.weight;
  }
  double worst = 0;
  for (const Probe& probe : probes) {
    if (!probe.far) {
      worst = std::max(worst, std::fabs(knife_edge_sampled(columns, probe.wavelength, probe.gap, probe.x) -
                                        probe.continuous));
      continue;
    }
    // The lattice's far image: 1 + 2 Re Σ W δ + Σ W |δ|², bounded over the fringes' fast
    // phase by the magnitude of the complex sum, so that a probe between two map points
    // sees the larger of them.
    const double scale = std::sqrt(2 / (probe.wavelength * probe.gap));
    complex sum = 0;
    double squares = 0;
    for (const Direction& c : columns) {
      double fc, fs;
      fresnel_full_precision(scale * (probe.x + shift_x(c, probe.gap)), &fc, &fs);
      const complex delta = -complex(0.5 - fc, 0.5 - fs) / complex(1, 1);
      sum += c.weight * delta;
      squares += c.weight * std::norm(delta);
    }
    worst = std::max(worst, 2 * std::abs(sum) + squares + probe.continuous);
  }
  return worst;
}

}  // namespace

namespace {

// The check points over the map's window: a full grid spaced `spacing` when `allowed` points
// pay for it, else rows and columns of such points across the window (fringes run along the
// mask's edges, which are along the axes, so a line across them sees them all), else the
// same with a wider spacing. Empty when not even a few lines fit.
std::vector<CheckGrid> check_grids(const SamplingContext& c, double spacing, double allowed, int& lines,
                                   double& spacing_used) {
  auto along = [](double from, double to, std::size_t count) {
    std::vector<double> values(count);
    for (std::size_t k = 0; k < count; ++k)
      values[k] = count > 1 ? from + (to - from) * static_cast<double>(k) / static_cast<double>(count - 1) : from;
    return values;
  };
  // A grid may run from its larger end: the window's size is the same either way.
  const double width = std::fabs(c.x_to - c.x_from), height = std::fabs(c.y_to - c.y_from);
  auto count = [](double length, double step) {
    return static_cast<std::size_t>(std::ceil(length / step - 1e-9)) + 1;
  };
  std::size_t nx = count(width, spacing), ny = count(height, spacing);
  lines = 0;
  spacing_used = spacing;
  if (static_cast<double>(nx) * static_cast<double>(ny) <= allowed)
    return {{along(c.x_from, c.x_to, nx), along(c.y_from, c.y_to, ny)}};
  std::size_t k = static_cast<std::size_t>(allowed / static_cast<double>(nx + ny));
  if (k < 3) {
    // Three rows and three columns at the finest spacing the points allow.
    const double most = allowed / 3;
    if (most < 8) return {};
    spacing_used = std::max(spacing, (width + height) / (most - 2));
    nx = count(width, spacing_used);
    ny = count(height, spacing_used);
    k = 3;
  }
  const std::size_t rows = std::min(k, ny), columns = std::min(k, nx);
  lines = static_cast<int>(rows + columns);
  return {{along(c.x_from, c.x_to, nx), along(c.y_from, c.y_to, rows)},
          {along(c.x_from, c.x_to, columns), along(c.y_from, c.y_to, ny)}};
}

// The check on the study's own mask. A lattice's map is compared with the map of the lattice
// of twice the steps at points over the whole window, for every line and gap; the finer
// lattice is at least twice as close to the continuous source (the error falls as 1/n²
// inside the source, and aliasing moves out twice as far), so twice the largest difference
// bounds the coarser lattice's error. The lattice grows until that bound, and the knife
// edge's, are within the tolerance, or until the check's work passes its budget (about a
// second), when the last bound stands and the tolerance is said not to be met.
void check_on_the_mask(const Source& source, const SamplingContext& context, const std::vector<Probe>& probes,
                       SampledSource& sampled) {
  const MapEvaluator& evaluator = *context.evaluator;
  double spacing = std::numeric_limits<double>::infinity();
  std::size_t passes = 0;
  for (double wavelength : context.wavelengths)
    for (double gap : context.gaps)
      if (gap > 0) {
        spacing = std::min(spacing, std::sqrt(wavelength * gap) / 16);
        ++passes;
      }
  if (passes == 0) {
    sampled.mask_checked = true;  // at a gap of 0 every direction casts the same shadow
    return;
  }
  const int most_steps = 48;
  const double budget = 4e8;  // complex multiply-adds: about a second
  double spent = 0;
  int steps = sampled.lattice_steps;
  std::vector<Direction> coarse = sampled.directions;
  std::vector<double> coarse_map, fine_map;
  for (;;) {
    const std::vector<Direction> fine = lattice_directions(source, 2 * steps);
    const double per_point =
        static_cast<double>(coarse.size() + fine.size()) * evaluator.work_per_point * static_cast<double>(passes);
    int lines = 0;
    double spacing_used = spacing;
    const std::vector<CheckGrid> grids =
        check_grids(context, spacing, std::min(budget / 2, budget - spent) / per_point, lines, spacing_used);
    if (grids.empty()) return;  // what was last checked stands
    double worst = 0;
    for (std::size_t l = 0; l < context.wavelengths.size(); ++l)
      for (std::size_t g = 0; g < context.gaps.size(); ++g) {
        if (!(context.gaps[g] > 0)) continue;
        for (const CheckGrid& grid : grids) {
          const std::size_t points = grid.x.size() * grid.y.size();
          coarse_map.assign(points, 0.0);
          fine_map.assign(points, 0.0);
          evaluator.intensities(coarse, l, g, grid, coarse_map.data());
          evaluator.intensities(fine, l, g, grid, fine_map.data());
          for (std::size_t k = 0; k < points; ++k) worst = std::max(worst, std::fabs(coarse_map[k] - fine_map[k]));
          spent += static_cast<double>(points) * per_point / static_cast<double>(passes);
        }
      }
    const double estimate = std::max(lattice_error(coarse, probes), 2 * worst);
    sampled.directions = coarse;
    sampled.lattice_steps = steps;
    sampled.estimated_error = estimate;
    sampled.tolerance_met = estimate <= source.tolerance;
    sampled.mask_checked = true;
    sampled.check_lines = lines;
    sampled.check_spacing = spacing_used;
    if (sampled.tolerance_met || steps >= most_steps) return;
    // The next lattice: as many steps as an error falling as 1/n² asks for, and a tenth more.
    const int wanted = static_cast<int>(std::ceil(steps * std::sqrt(estimate / source.tolerance) * 1.1));
    steps = std::min({most_steps, 2 * steps, std::max(steps + 1, wanted)});
    coarse = lattice_directions(source, steps);
    if (spent >= budget) return;
  }
}

}  // namespace

SampledSource sample_source(const Source& source, const SamplingContext& context) {
  check_parameters(source);
  SampledSource sampled;
  if (source.shape == SourceShape::sheet) {
    // The sheet's disc: the 81 integer points within radius 5, in its order, equal weights.
    // With no half-angle all 81 are the axis: one direction does for them.
    if (source.half_angle == 0) {
      Direction d;
      d.weight = 1;
      d.sheet_lattice = true;
      sampled.directions.push_back(d);
      return sampled;
    }
    for (int i = -5; i <= 5; ++i)
      for (int j = -5; j <= 5; ++j) {
        if (i * i + j * j > 25) continue;
        Direction d;
        d.theta_x = i * source.half_angle / 5;
        d.theta_y = j * source.half_angle / 5;
        d.weight = 1.0 / 81;
        d.sheet_lattice = true;
        d.lattice_i = i;
        d.lattice_j = j;
        d.sheet_half_angle = source.half_angle;
        sampled.directions.push_back(d);
      }
    return sampled;
  }
  if (source.shape == SourceShape::points) {
    double total = 0;
    for (const SourcePoint& p : source.points) total += p.weight;
    for (const SourcePoint& p : source.points) {
      if (p.weight == 0) continue;
      Direction d;
      d.theta_x = p.theta_x;
      d.theta_y = p.theta_y;
      d.weight = p.weight / total;
      sampled.directions.push_back(d);
    }
    return sampled;
  }

  // First the knife edge: the smallest lattice whose knife-edge image, seen from every
  // offset from an edge that the map has, is within the tolerance of the continuous
  // source's, for every line and gap. It measures the error a straight edge's fringes bring,
  // as far into them as the map sees, the aliasing of far fringes included.
  const std::vector<Probe> probes = knife_edge_probes(source, context);
  const int most_steps = 48;
  int steps = 3;
  std::vector<Direction> directions = lattice_directions(source, steps);
  double knife_error = lattice_error(directions, probes);
  while (knife_error > source.tolerance && steps < most_steps) {
    steps = std::min(most_steps, steps + std::max(1, steps / 4));
    directions = lattice_directions(source, steps);
    knife_error = lattice_error(directions, probes);
  }
  sampled.directions = std::move(directions);
  sampled.lattice_steps = steps;
  sampled.estimated_error = knife_error;
  sampled.tolerance_met = knife_error <= source.tolerance;
  if (context.evaluator && context.evaluator->direction_samples)
    integrate_on_cells(source, context, sampled);
  else if (context.evaluator)
    check_on_the_mask(source, context, probes, sampled);
  return sampled;
}

double largest_angle(const Source& source) {
  switch (source.shape) {
    case SourceShape::sheet:
    case SourceShape::disc: return source.half_angle;
    case SourceShape::annulus: return source.outer;
    case SourceShape::quadrupole: return source.centre + source.radius;
    case SourceShape::gaussian: return 3 * source.sigma;
    case SourceShape::points: {
      double widest = 0;
      for (const SourcePoint& p : source.points)
        if (p.weight > 0) widest = std::max(widest, std::hypot(p.theta_x, p.theta_y));
      return widest;
    }
  }
  return 0;
}

std::vector<Direction> lattice_of(const Source& source, int steps) { return lattice_directions(source, steps); }

SampledSource sample_source_with_steps(const Source& source, const SamplingContext& context, int steps) {
  check_parameters(source);
  SampledSource sampled;
  sampled.directions = lattice_directions(source, steps);
  sampled.lattice_steps = steps;
  sampled.estimated_error = lattice_error(sampled.directions, knife_edge_probes(source, context));
  sampled.tolerance_met = sampled.estimated_error <= source.tolerance;
  return sampled;
}

}  // namespace proxsim::study
