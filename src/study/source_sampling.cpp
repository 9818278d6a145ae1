// Sampling the named source shapes into weighted directions.
#include "source_sampling.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>

#include "fresnel/fresnel_exact.h"

namespace proxsim::study {
namespace {

[[noreturn]] void refuse(const std::string& message) { throw StudyError(StudyError::Kind::input, message); }

constexpr double pi = 3.14159265358979323846;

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
  fresnel_exact(scale * ((0.0 - x) - shift), &c, &s);
  const double re = 0.5 - c, im = 0.5 - s;
  return (re * re + im * im) * 0.5;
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
      break;
    }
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
  // fringe period near v Fresnel units is about 2 / v.
  const double v_far = std::fabs(scale * x) + scale * gap * extent + 1;
  const double most = std::max(1e-300, std::min(extent / 8, 0.05 / v_far / (scale * gap)));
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

struct Probe {
  double wavelength, gap, x, continuous;
};

// Where a knife edge's image is compared: across the edge's blur and as far into its
// fringes as the map reaches, for every line and gap, with the continuous source's value.
std::vector<Probe> knife_edge_probes(const Source& source, const SamplingContext& context) {
  std::vector<Probe> probes;
  for (double wavelength : context.wavelengths)
    for (double gap : context.gaps) {
      if (!(gap > 0)) continue;
      const double scale = std::sqrt(2 / (wavelength * gap));
      double unit, extent;
      lattice_scale(source, unit, extent);
      const double blur = gap * extent;
      const double from = -(blur + 4 / scale), to = std::max(context.reach, 4 / scale) + blur;
      const int samples = 400;
      for (int k = 0; k <= samples; ++k) {
        const double x = from + (to - from) * k / samples;
        probes.push_back({wavelength, gap, x, knife_edge_continuous(source, wavelength, gap, x)});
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
  for (const Probe& probe : probes)
    worst = std::max(worst, std::fabs(knife_edge_sampled(columns, probe.wavelength, probe.gap, probe.x) -
                                      probe.continuous));
  return worst;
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

  // The lattice is refined until a knife edge, seen from as far as the map reaches into
  // the mask's fringes, is within the tolerance of the continuous source's image, for
  // every line and gap. The error of a lattice falls as its spacing squared inside the
  // source and is led by the aliasing of far fringes; the check measures it directly.
  const std::vector<Probe> probes = knife_edge_probes(source, context);
  const int most_steps = 48;
  for (int steps = 3;; ++steps) {
    std::vector<Direction> directions = lattice_directions(source, steps);
    const double worst = lattice_error(directions, probes);
    if (worst <= source.tolerance || steps >= most_steps) {
      sampled.directions = std::move(directions);
      sampled.lattice_steps = steps;
      sampled.estimated_error = worst;
      sampled.tolerance_met = worst <= source.tolerance;
      return sampled;
    }
  }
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
