// The Fresnel model's estimate of its own paraxial error; see paraxial_estimate.h and
// docs/models.md, "The paraxial warning".
#include "paraxial_estimate.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <cstdio>
#include <functional>
#include <limits>
#include <thread>

#include "exact/mask_content.h"
#include "source_sampling.h"

namespace proxsim::study {
namespace {

constexpr double pi = 3.14159265358979323846;

// How far the paraxial phase of a wave is from the exact one, for a wave that reaches a
// point at in-plane distance r across the gap z: k0 (√(z² + r²) − z − r²/2z), written as
// −k0 r⁴ / (2z (√(z² + r²) + z)²) so that a small r loses nothing to cancellation.
double phase_error_at_distance(double k0, double z, double r) {
  const double r2 = r * r, root = std::sqrt(z * z + r2) + z;
  return -k0 * r2 * r2 / (2 * z * root * root);
}

// The same for a plane wave of transverse wavenumber q < k0, the exact phase minus the
// paraxial one: z (√(k0² − q²) − k0 + q²/2k0) = −z q⁴ / (2k0 (k0 + √(k0² − q²))²).
double phase_error_of_wave(double k0, double z, double q2) {
  const double root = k0 + std::sqrt(k0 * k0 - q2);
  return -z * q2 * q2 / (2 * k0 * root * root);
}

// The source's coherence at a fringe of transverse wavevector v (radians per unit), across
// the gap: the Fresnel model shifts a tilted direction's map by z θ, so a fringe e^{i v·x}
// comes out of the average over directions multiplied by γ(zv) = Σ_d w_d e^{i z v·θ_d}.
// Kept along 12 orientations as the largest |γ| near each |v|, so that a zero of the
// continuous source's γ, which the engine's own sampling does not reproduce, is never
// relied on.
class Coherence {
 public:
  Coherence(const Source& source, double largest_frequency) {
    std::vector<Direction> directions;
    try {
      // Sampled without a context only to check the source's parameters, and for the sheet's
      // disc and a list of points, which are their directions.
      directions = sample_source(source, SamplingContext{}).directions;
      if (source.shape != SourceShape::sheet && source.shape != SourceShape::points) directions = lattice_of(source, 16);
    } catch (const StudyError&) {
      return;  // the plan refuses the source; nothing to damp
    }
    for (const Direction& d : directions)
      if (d.weight > 0) widest_ = std::max(widest_, std::hypot(d.theta_x, d.theta_y));
    if (!(widest_ > 0) || !(largest_frequency > 0)) return;
    // |γ| against u = |zv| × widest, from 0.05 (γ about 1) to the largest frequency asked for.
    const double u_last = std::max(largest_frequency * widest_, 0.1);
    step_ = std::log(u_last / first_u) / (points - 1);
    envelope_.assign(static_cast<std::size_t>(angles) * points, 1.0);
    std::vector<double> raw(points);
    for (int a = 0; a < angles; ++a) {
      const double nx = std::cos(pi * a / angles), ny = std::sin(pi * a / angles);
      double* row = envelope_.data() + static_cast<std::size_t>(a) * points;
      for (int i = 0; i < points; ++i) {
        const double v = first_u * std::exp(step_ * i) / widest_;
        std::complex<double> sum = 0;
        for (const Direction& d : directions) sum += d.weight * std::polar(1.0, v * (nx * d.theta_x + ny * d.theta_y));
        raw[i] = std::min(1.0, std::abs(sum));
      }
      // The largest within a third either way, so that neither a zero of γ nor the gap
      // between two of its lobes is relied on, while a revival of a lattice source (the
      // sheet's 81 points) counts only where it is.
      const int reach = std::max(1, static_cast<int>(std::ceil(std::log(4.0 / 3.0) / step_)));
      for (int i = 0; i < points; ++i) {
        row[i] = 0;
        for (int j = std::max(0, i - reach); j <= std::min(points - 1, i + reach); ++j) row[i] = std::max(row[i], raw[j]);
      }
    }
  }

  // |γ| at the spatial frequency (vx, vy) already multiplied by the gap.
  double at(double vx, double vy) const {
    if (envelope_.empty()) return 1.0;
    const double u = std::hypot(vx, vy) * widest_;
    if (!(u > first_u)) return 1.0;
    if (!std::isfinite(u)) return envelope_[points - 1];
    const int i = std::min(points - 1, static_cast<int>(std::log(u / first_u) / step_));
    double angle = std::atan2(vy, vx);
    if (angle < 0) angle += pi;
    const int below = static_cast<int>(angle / (pi / angles)) % angles, above = (below + 1) % angles;
    // Both neighbouring orientations: the larger of the two.
    return std::max(envelope_[static_cast<std::size_t>(below) * points + i],
                    envelope_[static_cast<std::size_t>(above) * points + i]);
  }

 private:
  static constexpr int angles = 12, points = 256;
  static constexpr double first_u = 0.05;
  double widest_ = 0, step_ = 1;
  std::vector<double> envelope_;  // [angle][u]
};

// ---- Finite masks: the waves of the edges --------------------------------------------------

struct Edge {
  double ax, ay, bx, by;
  double jump;  // |Δt| across it
};

struct Wave {
  double amplitude;  // |A|
  double ratio;      // the exact model's amplitude over the Fresnel model's, √cos θ
  double phase;      // the exact phase minus the paraxial one
  double vx, vy;     // transverse wavevector times the gap
};

bool inside_polygon(const std::vector<Point>& points, double x, double y) {
  bool inside = false;
  const std::size_t n = points.size();
  for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
    const Point& a = points[i];
    const Point& b = points[j];
    if ((a.y > y) != (b.y > y) && x < (b.x - a.x) * (y - a.y) / (b.y - a.y) + a.x) inside = !inside;
  }
  return inside;
}

// The mask's transmission at a point as painted (the geometric, unobstructed wave there).
complex geometric_transmission(const std::vector<Shape>& shapes, const Mask& mask, double x, double y) {
  complex t = mask.background;
  for (const Shape& shape : shapes) {
    bool in = false;
    complex value;
    if (const Rectangle* r = std::get_if<Rectangle>(&shape)) {
      in = x >= std::min(r->x1, r->x2) && x <= std::max(r->x1, r->x2) && y >= std::min(r->y1, r->y2) &&
           y <= std::max(r->y1, r->y2);
      // Under "add" edges in decreasing order flip the field's sign.
      value = mask.stacking == Stacking::add && ((r->x2 < r->x1) != (r->y2 < r->y1)) ? -r->transmission : r->transmission;
    } else if (const Polygon* p = std::get_if<Polygon>(&shape)) {
      in = p->points.size() >= 3 && inside_polygon(p->points, x, y);
      value = p->transmission;
    } else if (const Circle* c = std::get_if<Circle>(&shape)) {
      in = std::hypot(x - c->centre.x, y - c->centre.y) <= c->radius;
      value = c->transmission;
    }
    if (!in) continue;
    t = mask.stacking == Stacking::add ? t + value : value;
  }
  return t;
}

std::vector<Edge> edges_of(const std::vector<Shape>& shapes, const Mask& mask) {
  std::vector<Edge> edges;
  auto jump = [&](complex t) { return mask.stacking == Stacking::add ? std::abs(t) : std::abs(t - mask.background); };
  for (const Shape& shape : shapes) {
    if (const Rectangle* r = std::get_if<Rectangle>(&shape)) {
      const double j = jump(r->transmission);
      if (!(j > 0) || r->x1 == r->x2 || r->y1 == r->y2) continue;
      edges.push_back({r->x1, r->y1, r->x2, r->y1, j});
      edges.push_back({r->x2, r->y1, r->x2, r->y2, j});
      edges.push_back({r->x2, r->y2, r->x1, r->y2, j});
      edges.push_back({r->x1, r->y2, r->x1, r->y1, j});
    } else if (const Polygon* p = std::get_if<Polygon>(&shape)) {
      const double j = jump(p->transmission);
      const std::size_t n = p->points.size();
      if (!(j > 0) || n < 3) continue;
      for (std::size_t k = 0; k < n; ++k) {
        const Point& a = p->points[k];
        const Point& b = p->points[(k + 1) % n];
        if (a.x != b.x || a.y != b.y) edges.push_back({a.x, a.y, b.x, b.y, j});
      }
    } else if (const Circle* c = std::get_if<Circle>(&shape)) {
      // A 64-gon: the estimate needs the circle's waves, not its exact outline.
      const double j = jump(c->transmission);
      if (!(j > 0) || !(c->radius > 0)) continue;
      for (int k = 0; k < 64; ++k) {
        const double a0 = 2 * pi * k / 64, a1 = 2 * pi * (k + 1) / 64;
        edges.push_back({c->centre.x + c->radius * std::cos(a0), c->centre.y + c->radius * std::sin(a0),
                         c->centre.x + c->radius * std::cos(a1), c->centre.y + c->radius * std::sin(a1), j});
      }
    }
  }
  return edges;
}

// The wave a straight edge sends to the point (x, y) across the gap z. Far from the edge
// (r ≫ √(λz)) it is the stationary-phase wave of the nearest point of the edge, of amplitude
// √(λz) / (2π r) |Δt|, arriving along tan θ = r / z; nearer, its amplitude is held at half
// the jump, as the field at an edge is. Beyond the edge's end it weakens again by the end's
// own falloff, √(λz) / (2π a) at a distance a past the end.
Wave edge_wave(const Edge& e, double x, double y, double k0, double z, double zone) {
  const double ux0 = e.bx - e.ax, uy0 = e.by - e.ay, length = std::hypot(ux0, uy0);
  const double ux = ux0 / length, uy = uy0 / length;
  const double px = x - e.ax, py = y - e.ay;
  const double s = px * ux + py * uy, across = std::fabs(px * uy - py * ux);
  const double past = s < 0 ? -s : s > length ? s - length : 0.0;
  const double along = std::clamp(s, 0.0, length);
  const double dx = x - (e.ax + along * ux), dy = y - (e.ay + along * uy);
  const double r = std::hypot(dx, dy);
  const double falloff = zone / (2 * pi);
  const double across_amplitude = across > 0 ? std::min(0.5, falloff / across) : 0.5;
  // Along the edge the paraxial kernel gathers a Fresnel zone √(λz): an edge shorter than
  // that sends only its length's share, L / √(λz), the bound of the Fresnel integral over it.
  const double short_edge = std::min(1.0, length / zone);
  const double end_amplitude = std::min(short_edge, past > 0 ? std::min(0.5, falloff / past) : 1.0);
  Wave w;
  w.amplitude = e.jump * across_amplitude * end_amplitude;
  const double slant = std::hypot(z, r);
  w.ratio = std::sqrt(z / slant);
  w.phase = phase_error_at_distance(k0, z, r);
  const double q = r > 0 ? k0 * r / slant : 0.0;  // k0 sin θ
  w.vx = r > 0 ? z * q * dx / r : 0.0;
  w.vy = r > 0 ? z * q * dy / r : 0.0;
  return w;
}

// |a e^{iφ} − 1| for a > 0, as √((1 − a)² + 4a sin²(φ/2)), exact for small φ.
double beat_change(double ratio, double phase) {
  const double half = std::sin(phase / 2);
  return std::sqrt((1 - ratio) * (1 - ratio) + 4 * ratio * half * half);
}

// The bound on |I_exact − I_fresnel| at one point from the waves that reach it: the
// intensity is Σ_ij A_i A_j* over pairs of waves, and each pair's beat changes by
// |a_i a_j e^{i(φ_i − φ_j)} − 1| between the models, damped by the source at the beat's
// frequency v_i − v_j.
// The sum only grows, so it stops once past enough.
double pair_bound(const std::vector<Wave>& waves, const Coherence& coherence, double enough) {
  double sum = 0;
  for (std::size_t i = 0; i < waves.size() && sum < enough; ++i) {
    const Wave& a = waves[i];
    sum += a.amplitude * a.amplitude * std::fabs(a.ratio * a.ratio - 1);
    for (std::size_t j = i + 1; j < waves.size(); ++j) {
      const Wave& b = waves[j];
      const double change = beat_change(a.ratio * b.ratio, a.phase - b.phase);
      if (change == 0) continue;
      sum += 2 * a.amplitude * b.amplitude * change * coherence.at(a.vx - b.vx, a.vy - b.vy);
    }
  }
  return sum;
}

std::vector<double> probe_axis(const Axis& axis, int most) {
  const int n = std::max(1, std::min(axis.points, most));
  std::vector<double> values(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) values[i] = n > 1 ? axis.from + (axis.to - axis.from) * i / (n - 1) : axis.from;
  return values;
}

// What one probe of the map sees at one gap: its bound, each line's weighted in. A line whose
// bound alone, weighted, reaches the cap settles the figure, so its pairs stop there.
struct ProbeInputs {
  const std::vector<Edge>* edges;
  const StudyDefinition* definition;
  const std::vector<double>* line_weights;
  const Coherence* coherence;
  double z, cap;
};

double probe_bound(const ProbeInputs& in, double x, double y, complex geometric, std::vector<Wave>& waves) {
  // The strongest waves of a point are paired; the rest only beat with those.
  constexpr std::size_t paired = 64;
  double bound = 0;
  for (std::size_t l = 0; l < in.definition->spectrum.lines.size(); ++l) {
    const double wavelength = in.definition->spectrum.lines[l].wavelength, k0 = 2 * pi / wavelength;
    const double zone = std::sqrt(wavelength * in.z), weight = (*in.line_weights)[l];
    waves.clear();
    waves.push_back({std::abs(geometric), 1.0, 0.0, 0.0, 0.0});
    for (const Edge& e : *in.edges) waves.push_back(edge_wave(e, x, y, k0, in.z, zone));
    double rest = 0, rest_amplitude = 0;
    if (waves.size() > paired) {
      std::nth_element(waves.begin() + 1, waves.begin() + paired, waves.end(),
                       [](const Wave& a, const Wave& b) { return a.amplitude > b.amplitude; });
      for (std::size_t k = paired; k < waves.size(); ++k) {
        rest += waves[k].amplitude * beat_change(waves[k].ratio, waves[k].phase);
        rest_amplitude += waves[k].amplitude;
      }
      waves.resize(paired);
    }
    double kept_amplitude = 0;
    for (const Wave& w : waves) kept_amplitude += w.amplitude;
    const double enough = weight > 0 ? in.cap / weight : std::numeric_limits<double>::infinity();
    bound += weight * (pair_bound(waves, *in.coherence, enough) + 2 * rest * (kept_amplitude + rest_amplitude));
  }
  return bound;
}

// Runs probe(0 … count − 1) on the machine's threads, each probe writing only its own slot,
// so the figure does not depend on the threads. A probe that reaches the cap stops the rest:
// the figure is then the cap, whatever they would have found.
void for_each_probe(std::size_t count, const std::function<bool(std::size_t, std::vector<Wave>&)>& probe) {
  const std::size_t threads = std::min<std::size_t>(count, std::max(1u, std::thread::hardware_concurrency()));
  std::atomic<std::size_t> next{0};
  std::atomic<bool> settled{false};
  auto work = [&] {
    std::vector<Wave> waves;
    for (std::size_t p; !settled.load(std::memory_order_relaxed) && (p = next.fetch_add(1)) < count;)
      if (probe(p, waves)) settled.store(true, std::memory_order_relaxed);
  };
  std::vector<std::thread> team;
  for (std::size_t t = 1; t < threads; ++t) team.emplace_back(work);
  work();
  for (std::thread& t : team) t.join();
}

ParaxialEstimate finite_estimate(const StudyDefinition& d, const std::vector<Shape>& shapes,
                                 const std::vector<double>& line_weights, const Coherence& coherence) {
  const std::vector<Edge> edges = edges_of(shapes, d.mask);
  // About 25 probes a side, fewer where the mask's edges are many: the bound varies on the
  // scale of the distance where the phase errors set in, not of the fringes.
  int side = 25;
  while (side > 3 && static_cast<double>(side) * side * static_cast<double>(edges.size()) > 2e7) side -= 2;
  const std::vector<double> px = probe_axis(d.grid.x, side), py = probe_axis(d.grid.y, side);
  std::vector<complex> geometric(px.size() * py.size());
  for (std::size_t j = 0; j < py.size(); ++j)
    for (std::size_t i = 0; i < px.size(); ++i) geometric[j * px.size() + i] = geometric_transmission(shapes, d.mask, px[i], py[j]);
  double brightest = std::abs(d.mask.background);
  for (const Edge& e : edges) brightest = std::max(brightest, e.jump);
  for (const complex& t : geometric) brightest = std::max(brightest, std::abs(t));
  // The pairs add without their phases, which a dense array of features (many waves of one
  // size) makes far too much of: no difference of the two maps passes twice the brightest
  // transmission's intensity, which the figure is held to.
  const double cap = 2 * brightest * brightest;
  ParaxialEstimate best;
  for (double z : d.gaps) {
    if (!(z > 0)) continue;  // at contact both models give the mask itself
    const ProbeInputs inputs{&edges, &d, &line_weights, &coherence, z, cap};
    std::vector<double> bound(geometric.size(), 0.0);
    for_each_probe(geometric.size(), [&](std::size_t p, std::vector<Wave>& waves) {
      bound[p] = probe_bound(inputs, px[p % px.size()], py[p / px.size()], geometric[p], waves);
      return bound[p] >= cap;
    });
    const double largest = std::min(*std::max_element(bound.begin(), bound.end()), cap);
    if (largest > best.error) best = {largest, z};
    if (best.error >= cap) break;  // no later gap passes the cap
  }
  return best;
}

// ---- Periodic masks: the diffraction orders -------------------------------------------------

struct Order {
  long m, n;
  double gx, gy;
  complex c;
};

ParaxialEstimate periodic_estimate(const StudyDefinition& d, const std::vector<Shape>& shapes,
                                   const std::vector<double>& line_weights, const Coherence& coherence) {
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
  exact::MaskContent content;
  try {
    content = exact::build_mask_content(shapes, d.mask.background, d.mask.stacking, std::nullopt, {0, 0});
  } catch (const StudyError&) {
    return {};  // the engine refuses the cell and says why
  }
  std::vector<complex> c(orders.size());
  exact::mask_spectrum_at(content, gx.data(), gy.data(), gx.size(), c.data());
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
  ParaxialEstimate best;
  std::vector<complex> exact_field(orders.size()), paraxial_field(orders.size()), difference(width * height);
  for (double z : d.gaps) {
    if (!(z > 0)) continue;
    double bound = 0;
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
      // Σ (e_G conj(e_G') − p_G conj(p_G')).
      std::fill(difference.begin(), difference.end(), complex(0, 0));
      for (std::size_t i = 0; i < orders.size(); ++i)
        for (std::size_t j = 0; j < orders.size(); ++j) {
          const std::size_t at = static_cast<std::size_t>(orders[i].n - orders[j].n + 2 * dn) * width +
                                 static_cast<std::size_t>(orders[i].m - orders[j].m + 2 * dm);
          difference[at] += exact_field[i] * std::conj(exact_field[j]) - paraxial_field[i] * std::conj(paraxial_field[j]);
        }
      double line_bound = 0;
      for (std::size_t row = 0; row < height; ++row)
        for (std::size_t column = 0; column < width; ++column) {
          const double value = std::abs(difference[row * width + column]);
          if (value == 0) continue;
          const double m = static_cast<double>(static_cast<long>(column) - 2 * dm);
          const double n = static_cast<double>(static_cast<long>(row) - 2 * dn);
          line_bound += value * coherence.at(z * (m * b1x + n * b2x), z * (m * b1y + n * b2y));
        }
      bound += line_weights[l] * line_bound;
    }
    if (bound > best.error) best = {bound, z};
  }
  return best;
}

std::string figure(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2g", value);
  return text;
}

}  // namespace

ParaxialEstimate estimate_paraxial_error(const StudyDefinition& definition, const std::vector<Shape>& shapes) {
  // A sheet's problem comes here before any refusal: a wavelength, gap or grid that no map
  // could be made of has no estimate.
  if (definition.spectrum.lines.empty() || definition.gaps.empty()) return {};
  for (const SpectralLine& line : definition.spectrum.lines)
    if (!(line.wavelength > 0) || !std::isfinite(line.wavelength) || !(line.weight >= 0) || !std::isfinite(line.weight)) return {};
  for (double gap : definition.gaps)
    if (!(gap >= 0) || !std::isfinite(gap)) return {};
  for (const Axis* axis : {&definition.grid.x, &definition.grid.y})
    if (!std::isfinite(axis->from) || !std::isfinite(axis->to) || axis->points < 1) return {};
  double weights = 0, largest_frequency = 0, largest_gap = 0;
  for (const SpectralLine& line : definition.spectrum.lines) weights += line.weight;
  for (double gap : definition.gaps) largest_gap = std::max(largest_gap, gap);
  std::vector<double> line_weights;
  for (const SpectralLine& line : definition.spectrum.lines) {
    line_weights.push_back(weights > 0 ? line.weight / weights : 0.0);
    largest_frequency = std::max(largest_frequency, 4 * (2 * pi / line.wavelength) * largest_gap);
  }
  const Coherence coherence(definition.source, largest_frequency);
  return definition.mask.lattice ? periodic_estimate(definition, shapes, line_weights, coherence)
                                 : finite_estimate(definition, shapes, line_weights, coherence);
}

}  // namespace proxsim::study

namespace proxsim {

ParaxialEstimate estimate_paraxial_error(const StudyDefinition& definition) {
  return study::estimate_paraxial_error(definition, definition.mask.shapes);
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
