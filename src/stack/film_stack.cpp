// Plane waves in a film stack (see film_stack.h for the conventions).
#include "stack/film_stack.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <cmath>
#include <memory>
#include <string>

#include "definition/validate.h"
#include "platform/numbers.h"
#include "platform/text.h"

namespace proxsim::stack {
namespace {

constexpr double two_pi = 2 * pi;

// More films than any real stack has (the door refuses more); the solver keeps its per-film
// values on the stack.
constexpr std::size_t max_films = study::max_stack_films;

// kz = sqrt(n² k0² − kρ²) on the branch Im kz ≥ 0 (Re kz ≥ 0 where it is real): the wave
// that decays, or at least does not grow, going down. In a lossless film exactly at
// kρ = n k0, kz = 0, where E_z's kρ / kz is undefined; a thousand-millionth of k0 of loss
// there keeps it finite and changes nothing measurable. Air and the substrate need no such
// care: only products of their kz enter (a grazing wave in air, kz = 0, is not nudged, so
// that the fields approach it continuously).
complex vertical_wavenumber(complex index, double k0, double k_rho, bool film = false) {
  complex kz = std::sqrt(index * index * (k0 * k0) - k_rho * k_rho);
  if (kz.imag() < 0 || (kz.imag() == 0 && kz.real() < 0)) kz = -kz;
  if (film && kz == complex(0, 0)) kz = complex(0, 1e-9 * k0);
  return kz;
}

// The admittance Y = N / D of the tangential-field formulation: TE N = kz, D = 1; TM
// N = n², D = kz.
struct Admittance {
  complex n, d;
};

Admittance admittance(complex index, complex kz, WaveKind kind) {
  return kind == WaveKind::te ? Admittance{kz, 1.0} : Admittance{index * index, kz};
}

// The solution for one plane wave: per film its kz, exp(i kz d), the forward tangential
// amplitude a at its top and the reflection ρ = E⁻ / E⁺ at its bottom; the reflection into
// air and the forward amplitude in the substrate.
struct Solution {
  std::size_t films = 0;
  std::array<complex, max_films> kz, phase, forward, bottom_reflection, top_reflection;
  std::array<Admittance, max_films> y;
  complex kz_air, kz_substrate;
  Admittance air, substrate;
  complex reflected, transmitted;
};

// (Y_i − Y_j) / (Y_i + Y_j), the reflection of the tangential field going from i into j.
complex interface_reflection(const Admittance& i, const Admittance& j) {
  const complex a = i.n * j.d, b = j.n * i.d;
  return (a - b) / (a + b);
}

// E⁺_j / E⁺_i across the interface from i into j when j's top reflects Γ:
// 2 Y_i / (Y_i (1 + Γ) + Y_j (1 − Γ)).
complex interface_transmission(const Admittance& i, const Admittance& j, complex gamma) {
  const complex a = i.n * j.d, b = j.n * i.d;
  complex denominator = a * (1.0 + gamma) + b * (1.0 - gamma);
  // A lossless guided mode of the films exactly on a sampled kρ: the field is unbounded
  // there; the smallest normal number keeps it finite instead of infinite.
  if (denominator == complex(0, 0)) denominator = complex(2.2250738585072014e-308, 0);
  return 2.0 * a / denominator;
}

// The vertical wavenumbers and each film's exp(i kz d): shared by both polarisations.
void wavenumbers(const StackOptics& optics, double k_rho, Solution& s) {
  const double k0 = two_pi / optics.wavelength;
  s.films = optics.films.size();
  s.kz_air = vertical_wavenumber(1.0, k0, k_rho);
  s.kz_substrate = vertical_wavenumber(optics.substrate, k0, k_rho);
  for (std::size_t j = 0; j < s.films; ++j) {
    s.kz[j] = vertical_wavenumber(optics.films[j].index, k0, k_rho, true);
    s.phase[j] = std::exp(complex(0, 1) * s.kz[j] * optics.films[j].thickness);
  }
}

// The reflections and amplitudes of one polarisation, after wavenumbers().
void recursion(const StackOptics& optics, WaveKind kind, Solution& s) {
  const std::size_t n = s.films;
  s.air = admittance(1.0, s.kz_air, kind);
  s.substrate = admittance(optics.substrate, s.kz_substrate, kind);
  for (std::size_t j = 0; j < n; ++j) s.y[j] = admittance(optics.films[j].index, s.kz[j], kind);
  // From the substrate up: Γ below each film's bottom, ρ at it, Γ at its top.
  complex gamma_below = 0.0;
  for (std::size_t j = n; j-- > 0;) {
    const Admittance& below = j + 1 < n ? s.y[j + 1] : s.substrate;
    const complex r = interface_reflection(s.y[j], below);
    s.bottom_reflection[j] = (r + gamma_below) / (1.0 + r * gamma_below);
    s.top_reflection[j] = s.bottom_reflection[j] * s.phase[j] * s.phase[j];
    gamma_below = s.top_reflection[j];
  }
  const Admittance& first = n > 0 ? s.y[0] : s.substrate;
  const complex r_air = interface_reflection(s.air, first);
  s.reflected = (r_air + gamma_below) / (1.0 + r_air * gamma_below);
  // From air down: the forward amplitude at each film's top.
  complex amplitude = interface_transmission(s.air, first, gamma_below);
  for (std::size_t j = 0; j < n; ++j) {
    s.forward[j] = amplitude;
    const bool last = j + 1 == n;
    const Admittance& below = last ? s.substrate : s.y[j + 1];
    amplitude *= s.phase[j] * interface_transmission(s.y[j], below, last ? complex(0, 0) : s.top_reflection[j + 1]);
  }
  s.transmitted = amplitude;
}

void solve(const StackOptics& optics, double k_rho, WaveKind kind, Solution& s) {
  wavenumbers(optics, k_rho, s);
  recursion(optics, kind, s);
}

// E⁺ and E⁻ of the tangential field at `depth` below the top of film j:
// a exp(i kz s) and a ρ exp(i kz (2d − s)), both bounded.
void tangential_parts(const StackOptics& optics, const Solution& s, std::size_t j, double depth, complex& plus,
                      complex& minus) {
  const complex i_kz = complex(0, 1) * s.kz[j];
  plus = s.forward[j] * std::exp(i_kz * depth);
  minus = s.forward[j] * s.bottom_reflection[j] * std::exp(i_kz * (2.0 * optics.films[j].thickness - depth));
}

// Re Y / Re Y_air of a tangential flux: the flux of |E|² = 1 relative to the incident one.
double flux_scale(const Admittance& y, const Admittance& air) {
  const auto real_y = [](const Admittance& a) { return (a.n * std::conj(a.d)).real() / std::norm(a.d); };
  return real_y(y) / real_y(air);
}

// The net downward flux at the top of film j relative to the incident one:
// Re[(1 + Γ)(1 − Γ)* Y*] |a|² / Re Y_air.
double flux_at_top(const Solution& s, std::size_t j) {
  const complex gamma = s.top_reflection[j];
  const complex y = s.y[j].n / s.y[j].d;
  const double real_air = (s.air.n * std::conj(s.air.d)).real() / std::norm(s.air.d);
  return ((1.0 + gamma) * std::conj(1.0 - gamma) * std::conj(y)).real() * std::norm(s.forward[j]) / real_air;
}

// ---- The channels of each polarisation ---------------------------------------------------
//
// With t = TE's E, τ = TM's E_t, ζ = TM's E_z of a plane wave whose (kx, ky) has azimuth α
// (c = cos α, s = sin α; α = 0 at kρ = 0, where t = τ and ζ = 0), a lamp polarised along x
// gives in the resist E = t ŝ (ŝ·x̂) + (τ ρ̂ + ζ ẑ)(ρ̂·x̂), ρ̂ = (c, s), ŝ = (−s, c):
//   E_x = S − D cos 2α,  E_y = −D sin 2α,  E_z = ζ c,    S = (t + τ) / 2, D = (t − τ) / 2,
// and along y E_x = −D sin 2α, E_y = S + D cos 2α, E_z = ζ s. The fields of the plane
// waves add per Cartesian component, each a channel. Averaging x and y (unpolarised) gives
// the channels S, D cos 2α, D sin 2α (weight 1) and ζ c, ζ s (weight 1/2): the cross terms
// in S·D cancel. "te" and "tm" take every plane wave as TE (t) or TM (τ; ζ c, ζ s) of its
// own plane of incidence with the tangential fields added as if parallel: exact for a
// clear field and for lines along an axis, where all the plane waves share that plane.
enum class FieldComponent { te, tm_tangential, tm_normal_x, tm_normal_y, sum, difference_cos, difference_sin, x_x, y_y };

// One channel of a polarisation: which field component it carries, and its weight.
struct ChannelRecipe {
  double weight;
  FieldComponent component;
};

std::vector<ChannelRecipe> channel_recipes(Polarisation polarisation) {
  switch (polarisation) {
    case Polarisation::te: return {{1.0, FieldComponent::te}};
    case Polarisation::tm: return {{1.0, FieldComponent::tm_tangential}, {1.0, FieldComponent::tm_normal_x}, {1.0, FieldComponent::tm_normal_y}};
    case Polarisation::x: return {{1.0, FieldComponent::x_x}, {1.0, FieldComponent::difference_sin}, {1.0, FieldComponent::tm_normal_x}};
    case Polarisation::y: return {{1.0, FieldComponent::difference_sin}, {1.0, FieldComponent::y_y}, {1.0, FieldComponent::tm_normal_y}};
    case Polarisation::unpolarised:
    default:
      return {{1.0, FieldComponent::sum}, {1.0, FieldComponent::difference_cos}, {1.0, FieldComponent::difference_sin},
              {0.5, FieldComponent::tm_normal_x}, {0.5, FieldComponent::tm_normal_y}};
  }
}

bool needs_te(FieldComponent component) {
  return component != FieldComponent::tm_tangential && component != FieldComponent::tm_normal_x &&
         component != FieldComponent::tm_normal_y;
}
bool needs_tm(FieldComponent component) { return component != FieldComponent::te; }

// What the channels of one plane wave share: S, D and the azimuth's double angle.
struct ChannelParts {
  complex sum, difference;
  double cos2, sin2;
};

ChannelParts channel_parts(const PlaneWaveField& f, double c, double s) {
  return {0.5 * (f.te + f.tm_tangential), 0.5 * (f.te - f.tm_tangential), c * c - s * s, 2.0 * c * s};
}

complex channel_value(FieldComponent component, const PlaneWaveField& f, const ChannelParts& parts, double c, double s) {
  const complex sum = parts.sum, difference = parts.difference;
  const double cos2 = parts.cos2, sin2 = parts.sin2;
  switch (component) {
    case FieldComponent::te: return f.te;
    case FieldComponent::tm_tangential: return f.tm_tangential;
    case FieldComponent::tm_normal_x: return f.tm_normal * c;
    case FieldComponent::tm_normal_y: return f.tm_normal * s;
    case FieldComponent::sum: return sum;
    case FieldComponent::difference_cos: return difference * cos2;
    case FieldComponent::x_x: return sum - difference * cos2;
    case FieldComponent::y_y: return sum + difference * cos2;
    case FieldComponent::difference_sin:
    default: return -difference * sin2;
  }
}

complex channel_value(FieldComponent component, const PlaneWaveField& f, double c, double s) {
  return channel_value(component, f, channel_parts(f, c, s), c, s);
}

// The fields at one depth of the resist for one plane wave, only the polarisations asked:
// the wavenumbers and the depth's two exponentials once, a recursion per polarisation.
PlaneWaveField resist_field(const StackOptics& optics, double k_rho, double depth, bool te, bool tm, Solution& s) {
  PlaneWaveField f;
  wavenumbers(optics, k_rho, s);
  const std::size_t j = optics.resist;
  const complex i_kz = complex(0, 1) * s.kz[j];
  const complex down = std::exp(i_kz * depth), up = std::exp(i_kz * (2.0 * optics.films[j].thickness - depth));
  if (te) {
    recursion(optics, WaveKind::te, s);
    f.te = s.forward[j] * down + s.forward[j] * s.bottom_reflection[j] * up;
  }
  if (tm) {
    recursion(optics, WaveKind::tm, s);
    const complex plus = s.forward[j] * down, minus = s.forward[j] * s.bottom_reflection[j] * up;
    f.tm_tangential = plus + minus;
    f.tm_normal = -(k_rho / s.kz[j]) * (plus - minus);
  }
  return f;
}

// The transverse wavevector of a source direction tilted by θ = (theta_x, theta_y) from the
// axis, as the exact model takes it: −k0 sin|θ| θ / |θ| (the sign moves the pattern toward
// smaller coordinates across the gap).
void direction_wavevector(const SourcePoint& direction, double k0, double& kx, double& ky) {
  const double tilt = std::hypot(direction.theta_x, direction.theta_y);
  kx = tilt > 0 ? -k0 * std::sin(tilt) * direction.theta_x / tilt : 0.0;
  ky = tilt > 0 ? -k0 * std::sin(tilt) * direction.theta_y / tilt : 0.0;
}

// The cosine of a plane wave's angle in air from its transverse wavevector (0 past grazing).
double incidence_cosine(double k0, double kx, double ky) {
  const double sine2 = (kx * kx + ky * ky) / (k0 * k0);
  return sine2 < 1 ? std::sqrt(1 - sine2) : 0.0;
}

// A plane wave's fields for a lamp wave of |E| = 1 tilted by θ0 in air: the fields solved
// relative to the incident tangential field, the TM ones times cos θ0, the share of a TM
// wave's field that lies along the mask and that the thin mask transmits. A clear field is
// then 1 in air, or below an index-1 stack, for every direction and polarisation.
PlaneWaveField per_unit_incident_field(PlaneWaveField f, double cos_incidence) {
  f.tm_tangential *= cos_incidence;
  f.tm_normal *= cos_incidence;
  return f;
}

// The intensity of one plane wave's fields through the polarisation's channels.
double channel_intensity(const std::vector<ChannelRecipe>& recipes, const PlaneWaveField& f, double c, double s) {
  double sum = 0;
  for (const ChannelRecipe& recipe : recipes) sum += recipe.weight * std::norm(channel_value(recipe.component, f, c, s));
  return sum;
}

void azimuth(double kx, double ky, double& c, double& s) {
  const double k_rho = std::hypot(kx, ky);
  c = k_rho > 0 ? kx / k_rho : 1.0;
  s = k_rho > 0 ? ky / k_rho : 0.0;
}

// The Gauss–Legendre nodes and weights of order n on [−1, 1], by Newton's iteration on
// P_n from Chebyshev's guesses (the roots are symmetric; each is found once).
void gauss_legendre(int n, std::vector<double>& nodes, std::vector<double>& weights) {
  nodes.assign(static_cast<std::size_t>(n), 0.0);
  weights.assign(static_cast<std::size_t>(n), 0.0);
  // P_n(x) by the three-term recurrence, and P_n' from P_n and P_(n−1).
  const auto legendre = [n](double x, double& derivative) {
    double p0 = 1, p1 = x;
    for (int k = 2; k <= n; ++k) {
      const double p2 = ((2.0 * k - 1) * x * p1 - (k - 1.0) * p0) / k;
      p0 = p1, p1 = p2;
    }
    derivative = n * (x * p1 - p0) / (x * x - 1);
    return p1;
  };
  for (int i = 0; i < (n + 1) / 2; ++i) {
    double x = std::cos(pi * (i + 0.75) / (n + 0.5)), derivative = 1;
    for (int iteration = 0; iteration < 100; ++iteration) {
      const double step = legendre(x, derivative) / derivative;
      x -= step;
      if (std::fabs(step) < 1e-16) break;
    }
    legendre(x, derivative);
    const double w = 2 / ((1 - x * x) * derivative * derivative);
    nodes[static_cast<std::size_t>(i)] = -x;
    nodes[static_cast<std::size_t>(n - 1 - i)] = x;
    weights[static_cast<std::size_t>(i)] = weights[static_cast<std::size_t>(n - 1 - i)] = w;
  }
}

// The stack at a wavelength its tables may not cover: each index at the nearest end of its
// table there. Only for wavelengths asked of a medium beyond its spectrum's lines.
StackOptics clamped_optics(const FilmStack& stack, double wavelength) {
  const auto clamped = [&](const RefractiveIndex& index) {
    complex value{1, 0};
    if (!index_at(index, wavelength, value) && !index.table.empty())
      value = wavelength < index.table.front().wavelength ? index.table.front().index : index.table.back().index;
    return value;
  };
  StackOptics optics;
  optics.wavelength = wavelength;
  optics.resist = stack.resist;
  for (const StackLayer& layer : stack.layers) optics.films.push_back({layer.thickness, clamped(layer.index)});
  optics.substrate = clamped(stack.substrate);
  return optics;
}

}  // namespace

bool index_at(const RefractiveIndex& index, double wavelength, complex& value) {
  const std::vector<IndexAt>& t = index.table;
  if (!study::index_covers(index, wavelength)) return false;
  if (t.size() == 1) {
    value = t[0].index;
    return true;
  }
  std::size_t k = 1;
  while (k + 1 < t.size() && t[k].wavelength < wavelength) ++k;
  const double f = (wavelength - t[k - 1].wavelength) / (t[k].wavelength - t[k - 1].wavelength);
  value = t[k - 1].index + f * (t[k].index - t[k - 1].index);
  return true;
}

StackOptics stack_optics(const FilmStack& stack, double wavelength, const std::string& origin) {
  const auto refuse = [&](const std::string& what, const RefractiveIndex& index) {
    std::string range;
    if (index.table.size() > 1)
      range = " (its index is given from " + shortest(index.table.front().wavelength) + " to " +
              shortest(index.table.back().wavelength) + ")";
    else if (index.table.size() == 1)
      range = " (its index is given at " + shortest(index.table.front().wavelength) +
              " alone; index = n without a wavelength holds at every line)";
    throw StudyError(StudyError::Kind::input, (origin.empty() ? "" : origin + ": ") + what +
                                                  " has no index at the wavelength " + shortest(wavelength) + range +
                                                  "; give its index at every line of the spectrum");
  };
  if (stack.layers.empty() || stack.layers.size() > max_films)
    throw StudyError(StudyError::Kind::input, (origin.empty() ? "" : origin + ": ") + "a film stack has 1 to " +
                                                  std::to_string(max_films) + " layers");
  StackOptics optics;
  optics.wavelength = wavelength;
  optics.resist = stack.resist;
  for (const StackLayer& layer : stack.layers) {
    Film film;
    film.thickness = layer.thickness;
    if (!index_at(layer.index, wavelength, film.index)) refuse("the layer " + layer.name, layer.index);
    optics.films.push_back(film);
  }
  if (!index_at(stack.substrate, wavelength, optics.substrate)) refuse("the substrate", stack.substrate);
  return optics;
}

PlaneWaveField plane_wave_field(const StackOptics& optics, double k_rho, std::size_t film, double depth) {
  Solution s;
  PlaneWaveField f;
  complex plus, minus;
  solve(optics, k_rho, WaveKind::te, s);
  tangential_parts(optics, s, film, depth, plus, minus);
  f.te = plus + minus;
  solve(optics, k_rho, WaveKind::tm, s);
  tangential_parts(optics, s, film, depth, plus, minus);
  f.tm_tangential = plus + minus;
  f.tm_normal = -(k_rho / s.kz[film]) * (plus - minus);
  return f;
}

PowerBalance power_balance(const StackOptics& optics, double k_rho, WaveKind kind) {
  Solution s;
  solve(optics, k_rho, kind, s);
  PowerBalance balance;
  balance.reflected = std::norm(s.reflected);
  balance.transmitted = flux_scale(s.substrate, s.air) * std::norm(s.transmitted);
  for (std::size_t j = 0; j < s.films; ++j) {
    const double below = j + 1 < s.films ? flux_at_top(s, j + 1) : balance.transmitted;
    balance.absorbed.push_back(flux_at_top(s, j) - below);
  }
  return balance;
}

namespace {

// The fields of the propagating plane waves (kρ < k0) at one depth for one line, as a table
// over u = kz/k0 = √(1 − kρ²/k0²) from 0 (grazing) to 1 (normal incidence). Every
// transfer factor is analytic in u there: the films' kz = k0 √(n² − 1 + u²) and kρ² =
// k0² (1 − u²) are, and so t and τ; ζ carries a factor kρ, which is not at u = 1, so ζ / kρ
// is tabulated and kρ put back. Cubic interpolation through four nodes; the table is
// refined until it matches the direct solution at every midpoint to 1e-10 of the largest
// field (a lossless film of index below 1, whose kz vanishes inside the range, never
// does: that medium solves every plane wave directly).
struct FieldTable {
  double k0 = 0, step = 0;
  double nodes_per_k0 = 0;  // 1 / (step k0): kz times it is the position in the table
  std::vector<PlaneWaveField> nodes;  // te, tm_tangential, tm_normal / kρ at u = k step
  bool usable = false;
};

constexpr double table_tolerance = 1e-10;
constexpr std::size_t table_most_nodes = std::size_t(1) << 18;

PlaneWaveField table_entry(const StackOptics& optics, double k0, double u, double depth, bool te, bool tm, Solution& s) {
  const double k_rho = k0 * std::sqrt(std::max(0.0, (1 - u) * (1 + u)));
  PlaneWaveField f = resist_field(optics, k_rho, depth, te, tm, s);
  // ζ / kρ: at normal incidence its limit, −(plus − minus)/kz, from a wave just off the axis.
  if (k_rho > 0) {
    f.tm_normal /= k_rho;
  } else if (tm) {
    const double tiny = 1e-7 * k0;
    f.tm_normal = resist_field(optics, tiny, depth, false, true, s).tm_normal / tiny;
  }
  return f;
}

// Cubic Lagrange through the nodes i − 1 .. i + 2 at i + f (0 ≤ f ≤ 1; at the ends the
// stencil shifts inward and f runs over [−1, 2]).
complex cubic(const complex& a, const complex& b, const complex& c, const complex& d, double f) {
  const double wa = -f * (f - 1) * (f - 2) / 6, wb = (f + 1) * (f - 1) * (f - 2) / 2;
  const double wc = -(f + 1) * f * (f - 2) / 2, wd = (f + 1) * f * (f - 1) / 6;
  return wa * a + wb * b + wc * c + wd * d;
}

PlaneWaveField interpolate(const FieldTable& t, double u) {
  const double x = u / t.step;
  const std::size_t last = t.nodes.size() - 1;
  std::size_t i = static_cast<std::size_t>(std::min(std::max(std::floor(x), 1.0), static_cast<double>(last - 2)));
  const double f = x - static_cast<double>(i);
  const PlaneWaveField &a = t.nodes[i - 1], &b = t.nodes[i], &c = t.nodes[i + 1], &d = t.nodes[i + 2];
  return {cubic(a.te, b.te, c.te, d.te, f), cubic(a.tm_tangential, b.tm_tangential, c.tm_tangential, d.tm_tangential, f),
          cubic(a.tm_normal, b.tm_normal, c.tm_normal, d.tm_normal, f)};
}

double field_distance(const PlaneWaveField& a, const PlaneWaveField& b) {
  return std::max({std::abs(a.te - b.te), std::abs(a.tm_tangential - b.tm_tangential), std::abs(a.tm_normal - b.tm_normal)});
}

FieldTable build_table(const StackOptics& optics, double depth, bool te, bool tm) {
  FieldTable table;
  table.k0 = two_pi / optics.wavelength;
  Solution s;
  // Start at about 40 nodes per radian the standing wave turns through across the range.
  double phase = 0;
  for (const Film& film : optics.films) phase += 2 * table.k0 * film.thickness * std::abs(film.index);
  std::size_t intervals = std::max<std::size_t>(256, static_cast<std::size_t>(40 * phase));
  for (; intervals <= table_most_nodes; intervals *= 2) {
    table.step = 1.0 / static_cast<double>(intervals);
    table.nodes.resize(intervals + 1);
    for (std::size_t k = 0; k <= intervals; ++k)
      table.nodes[k] = table_entry(optics, table.k0, static_cast<double>(k) * table.step, depth, te, tm, s);
    double largest = 0, error = 0;
    for (const PlaneWaveField& f : table.nodes)
      largest = std::max({largest, std::abs(f.te), std::abs(f.tm_tangential), std::abs(f.tm_normal)});
    for (std::size_t k = 0; k < intervals && error <= table_tolerance * largest; ++k) {
      const double u = (static_cast<double>(k) + 0.5) * table.step;
      error = std::max(error, field_distance(interpolate(table, u), table_entry(optics, table.k0, u, depth, te, tm, s)));
    }
    if (error <= table_tolerance * largest && std::isfinite(largest)) {
      table.usable = true;
      table.nodes_per_k0 = 1.0 / (table.step * table.k0);
      return table;
    }
  }
  table.nodes.clear();
  return table;
}

// What every channel of one medium shares: the stack and a table of the fields at each
// line, the depth, and which polarisations its channels read.
struct MediumData {
  std::vector<StackOptics> optics;
  std::vector<FieldTable> tables;  // per line; empty when solving directly
  FilmStack stack;
  double depth = 0;
  bool te = false, tm = false;
};

// The fields of one plane wave of transverse wavenumber kρ = √k2: from the line's table
// (only the parts the channel reads) when it is propagating, else solved.
PlaneWaveField medium_field(const MediumData& m, const StackOptics& optics, const FieldTable* table, double k2,
                            double k_rho, bool te, bool tm, Solution& s) {
  if (table && k_rho < table->k0) {
    const double x = std::sqrt((table->k0 - k_rho) * (table->k0 + k_rho)) * table->nodes_per_k0;
    const std::size_t last = table->nodes.size() - 1;
    const std::size_t i = static_cast<std::size_t>(std::min(std::max(std::floor(x), 1.0), static_cast<double>(last - 2)));
    const double f = x - static_cast<double>(i);
    const double wa = -f * (f - 1) * (f - 2) / 6, wb = (f + 1) * (f - 1) * (f - 2) / 2;
    const double wc = -(f + 1) * f * (f - 2) / 2, wd = (f + 1) * f * (f - 1) / 6;
    const PlaneWaveField* n = &table->nodes[i - 1];
    PlaneWaveField out;
    if (te) out.te = wa * n[0].te + wb * n[1].te + wc * n[2].te + wd * n[3].te;
    if (tm) {
      out.tm_tangential = wa * n[0].tm_tangential + wb * n[1].tm_tangential + wc * n[2].tm_tangential + wd * n[3].tm_tangential;
      out.tm_normal = (wa * n[0].tm_normal + wb * n[1].tm_normal + wc * n[2].tm_normal + wd * n[3].tm_normal) * k_rho;
    }
    return out;
  }
  (void)k2;
  return resist_field(optics, k_rho, m.depth, m.te, m.tm, s);
}

// The factors h[r][k] of the channels recipes[0 … count − 1] for the plane waves (kx[k], ky[k]):
// the fields each channel reads, solved once per plane wave (from the line's table, or
// directly), for a lamp wave of |E| = 1 at the incident tilt.
void fill_fields(const MediumData& data, const ChannelRecipe* recipes, std::size_t count, double wavelength,
                 double incident_kx, double incident_ky, const double* kx, const double* ky, std::size_t n,
                 complex* const* h) {
  const StackOptics* optics = nullptr;
  const FieldTable* table = nullptr;
  for (std::size_t l = 0; l < data.optics.size(); ++l)
    if (data.optics[l].wavelength == wavelength) {
      optics = &data.optics[l];
      if (!data.tables.empty() && data.tables[l].usable) table = &data.tables[l];
    }
  StackOptics other;
  if (!optics) {
    other = clamped_optics(data.stack, wavelength);
    optics = &other;
  }
  Solution s;
  bool te = false, tm = false;
  for (std::size_t r = 0; r < count; ++r) te = te || needs_te(recipes[r].component), tm = tm || needs_tm(recipes[r].component);
  const double cos_incidence = incidence_cosine(two_pi / wavelength, incident_kx, incident_ky);
  for (std::size_t k = 0; k < n; ++k) {
    // kρ and the azimuth as azimuth() has them, without hypot's care for overflow
    // (wavenumbers are far from it).
    const double k2 = kx[k] * kx[k] + ky[k] * ky[k], k_rho = std::sqrt(k2);
    const double inverse = k_rho > 0 ? 1.0 / k_rho : 0.0;
    const double c = k_rho > 0 ? kx[k] * inverse : 1.0, sn = ky[k] * inverse;
    const PlaneWaveField f = per_unit_incident_field(medium_field(data, *optics, table, k2, k_rho, te, tm, s), cos_incidence);
    const ChannelParts parts = channel_parts(f, c, sn);
    for (std::size_t r = 0; r < count; ++r) h[r][k] = channel_value(recipes[r].component, f, parts, c, sn);
  }
}

}  // namespace

waves::Medium stack_medium(const FilmStack& stack, const std::vector<SpectralLine>& lines, double depth,
                           const std::string& origin, bool tabulated) {
  const double thickness = stack.layers.at(stack.resist).thickness;
  if (!(depth >= 0 && depth <= thickness))
    throw StudyError(StudyError::Kind::input, (origin.empty() ? "" : origin + ": ") + "the depth " + shortest(depth) +
                                                  " is outside the resist, which is " + shortest(thickness) +
                                                  " thick; depths run from 0 (its top) to its thickness");
  // The stack at each line, resolved once and shared by the channels' fills (read only).
  auto data = std::make_shared<MediumData>();
  for (const SpectralLine& line : lines) data->optics.push_back(stack_optics(stack, line.wavelength, origin));
  data->stack = stack;
  data->depth = depth;
  const std::vector<ChannelRecipe> recipes = channel_recipes(stack.polarisation);
  for (const ChannelRecipe& recipe : recipes) data->te = data->te || needs_te(recipe.component), data->tm = data->tm || needs_tm(recipe.component);
  if (tabulated)
    for (const StackOptics& optics : data->optics) data->tables.push_back(build_table(optics, depth, data->te, data->tm));
  waves::Medium medium;
  for (const ChannelRecipe& recipe : recipes) {
    waves::TransferChannel channel;
    channel.weight = recipe.weight;
    channel.fill = [data, recipe](double wavelength, double incident_kx, double incident_ky, const double* kx,
                                  const double* ky, std::size_t n, complex* h) {
      complex* const out[] = {h};
      fill_fields(*data, &recipe, 1, wavelength, incident_kx, incident_ky, kx, ky, n, out);
    };
    medium.push_back(std::move(channel));
  }
  // Every channel from one solution of each plane wave's fields: its te and tm parts are
  // those the channels' own fills take (each part is made alone), so the values are theirs.
  medium.front().fill_all = [data, recipes](double wavelength, double incident_kx, double incident_ky, const double* kx,
                                            const double* ky, std::size_t n, complex* const* h) {
    fill_fields(*data, recipes.data(), recipes.size(), wavelength, incident_kx, incident_ky, kx, ky, n, h);
  };
  // What the channels share, counted on the first.
  std::size_t held = sizeof(MediumData) + data->optics.size() * sizeof(StackOptics);
  for (const StackOptics& optics : data->optics) held += optics.films.size() * sizeof(Film);
  for (const FieldTable& table : data->tables) held += sizeof(FieldTable) + table.nodes.capacity() * sizeof(PlaneWaveField);
  if (!medium.empty()) medium.front().held_bytes = held;
  return medium;
}

double clear_field_intensity(const FilmStack& stack, const std::vector<SpectralLine>& lines,
                             const std::vector<SourcePoint>& directions, double depth, const std::string& origin) {
  const std::vector<ChannelRecipe> recipes = channel_recipes(stack.polarisation);
  Solution s;
  double sum = 0, total = 0;
  for (const SpectralLine& line : lines) {
    const StackOptics optics = stack_optics(stack, line.wavelength, origin);
    const double k0 = two_pi / line.wavelength;
    for (const SourcePoint& direction : directions) {
      double kx, ky, c, sn;
      direction_wavevector(direction, k0, kx, ky);
      azimuth(kx, ky, c, sn);
      const PlaneWaveField f = per_unit_incident_field(resist_field(optics, std::hypot(kx, ky), depth, true, true, s),
                                                       incidence_cosine(k0, kx, ky));
      const double w = line.weight * direction.weight;
      sum += w * channel_intensity(recipes, f, c, sn);
      total += w;
    }
  }
  return total > 0 ? sum / total : 0.0;
}

void depth_average_nodes(const FilmStack& stack, const std::vector<SpectralLine>& lines, std::vector<double>& depths,
                         std::vector<double>& weights, const std::string& origin) {
  // The standing wave's fastest term goes as exp(2 i Re(kz) s), Re(kz) ≤ Re(n) k0; over the
  // thickness d that is c = Re(n) k0 d radians either side of the middle. Gauss–Legendre
  // of order N integrates it to double precision once 2N passes c by a margin (the
  // Chebyshev coefficients of exp(i c x) fall off past degree c).
  const double thickness = stack.layers.at(stack.resist).thickness;
  double c = 0;
  for (const SpectralLine& line : lines) {
    const StackOptics optics = stack_optics(stack, line.wavelength, origin);
    const double n = std::fabs(optics.films[optics.resist].index.real());
    c = std::max(c, n * two_pi / line.wavelength * thickness);
  }
  const int order = std::min(2000, static_cast<int>(std::ceil(c / 2 + 2 * std::cbrt(c))) + 12);
  std::vector<double> x, w;
  gauss_legendre(order, x, w);
  depths.resize(x.size());
  weights.resize(x.size());
  for (std::size_t k = 0; k < x.size(); ++k) {
    depths[k] = 0.5 * thickness * (x[k] + 1);
    weights[k] = 0.5 * w[k];  // the weights of the mean: they sum to 1
  }
}

std::vector<SwingPoint> swing_curve(const FilmStack& stack, const std::vector<SpectralLine>& lines,
                                    const std::vector<SourcePoint>& directions, const SwingCurve& curve,
                                    const std::string& origin,
                                    const std::function<bool(std::size_t, std::size_t)>& progress) {
  std::vector<SwingPoint> points;
  FilmStack varied = stack;
  const std::size_t count = static_cast<std::size_t>(curve.points);
  for (int p = 0; p < curve.points; ++p) {
    if (progress && !progress(static_cast<std::size_t>(p), count))
      throw StudyError(StudyError::Kind::stopped, (origin.empty() ? std::string("study") : origin) + ": stopped");
    const double thickness =
        curve.points == 1 ? curve.from : curve.from + (curve.to - curve.from) * p / (curve.points - 1.0);
    varied.layers[varied.resist].thickness = thickness;
    SwingPoint point;
    point.thickness = thickness;
    std::vector<double> depths, weights;
    depth_average_nodes(varied, lines, depths, weights, origin);
    for (std::size_t k = 0; k < depths.size(); ++k)
      point.mean_intensity += weights[k] * clear_field_intensity(varied, lines, directions, depths[k], origin);
    // The powers: TE and TM as the polarisation shares the incident field between them.
    double total = 0;
    for (const SpectralLine& line : lines) {
      const StackOptics optics = stack_optics(varied, line.wavelength, origin);
      const double k0 = two_pi / line.wavelength;
      for (const SourcePoint& direction : directions) {
        double kx, ky, c, sn;
        direction_wavevector(direction, k0, kx, ky);
        azimuth(kx, ky, c, sn);
        double te_share = 0.5;
        switch (stack.polarisation) {
          case Polarisation::te: te_share = 1; break;
          case Polarisation::tm: te_share = 0; break;
          case Polarisation::x: te_share = sn * sn; break;
          case Polarisation::y: te_share = c * c; break;
          default: break;
        }
        const double k_rho = std::hypot(kx, ky);
        const PowerBalance te = power_balance(optics, k_rho, WaveKind::te);
        const PowerBalance tm = power_balance(optics, k_rho, WaveKind::tm);
        const double w = line.weight * direction.weight;
        point.absorbed += w * (te_share * te.absorbed[optics.resist] + (1 - te_share) * tm.absorbed[optics.resist]);
        point.reflected += w * (te_share * te.reflected + (1 - te_share) * tm.reflected);
        total += w;
      }
    }
    if (total > 0) point.absorbed /= total, point.reflected /= total;
    points.push_back(point);
  }
  return points;
}

}  // namespace proxsim::stack

namespace proxsim::stack {

SwingResult study_swing(const StudyDefinition& definition, const std::vector<SourcePoint>& directions,
                        const std::function<bool(std::size_t, std::size_t)>& progress) {
  SwingResult result;
  if (!definition.stack || !definition.swing) return result;
  const std::vector<SourcePoint> axis = {{0, 0, 1}};
  for (const SwingPoint& p : swing_curve(*definition.stack, definition.spectrum.lines,
                                         directions.empty() ? axis : directions, *definition.swing,
                                         definition.origin, progress)) {
    result.thickness.push_back(p.thickness);
    result.mean_intensity.push_back(p.mean_intensity);
    result.absorbed.push_back(p.absorbed);
    result.reflected.push_back(p.reflected);
  }
  return result;
}

}  // namespace proxsim::stack

