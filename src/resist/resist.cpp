// CD measurements on the exact intensity along cut lines, and process windows.
//
// Along a cut the intensity is sampled once per gap at a step fine enough that no pair
// of threshold crossings falls between two samples (cut_sampling_step), the crossings
// that bound the wanted feature are bracketed by those samples and refined by TOMS 748
// on dose × I(s) - threshold, and the image log-slope at each edge comes from a
// Richardson-extrapolated central difference of the intensity.
#include "resist/resist.h"

#include <algorithm>
#include <array>
#include <boost/math/tools/minima.hpp>
#include <boost/math/tools/toms748_solve.hpp>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <numeric>
#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "definition/validate.h"
#include "platform/text.h"
#include "resist/contour_measure.h"

namespace proxsim {
namespace {

// Samples along one cut at one gap; beyond this the cut is refused as too long for its
// optics (the message says so), rather than sampled too coarsely to trust.
constexpr std::size_t max_cut_samples = std::size_t(1) << 22;
// Points per call of the intensity function while sampling a cut.
constexpr std::size_t sample_batch = std::size_t(1) << 16;
// Iterations of TOMS 748 before an edge is given up; it needs about 10 for 1e-10.
constexpr std::uintmax_t max_root_iterations = 200;
// Dose windows are refined to this in relative dose.
constexpr double dose_tolerance = 1e-10;

StudyError input_error(const StudyDefinition& definition, const std::string& what) {
  return StudyError(StudyError::Kind::input,
                    (definition.origin.empty() ? "" : definition.origin + ": ") + what);
}

std::string measurement_place(const Measurement& m) { return "measurement \"" + m.name + "\": "; }

// The shortest wavelength of the spectrum, in the study's unit.
double shortest_wavelength(const StudyDefinition& definition) {
  std::vector<SpectralLine> lines = definition.spectrum.lines;
  if (lines.empty() && !definition.spectrum.name.empty()) {
    lines = spectrum_preset(definition.spectrum.name).lines;  // in µm
    for (SpectralLine& line : lines) line.wavelength /= unit_in_um(definition.unit);
  }
  double shortest = std::numeric_limits<double>::infinity();
  for (const SpectralLine& line : lines) shortest = std::min(shortest, line.wavelength);
  if (!(shortest > 0.0) || !std::isfinite(shortest)) {
    throw input_error(definition, "the resist measurements need a spectrum with positive wavelengths");
  }
  return shortest;
}

// The largest angle of incidence the source holds (radians).
double largest_source_angle(const Source& source) {
  switch (source.shape) {
    case SourceShape::sheet:
    case SourceShape::disc:
      return source.half_angle;
    case SourceShape::annulus:
      return source.outer;
    case SourceShape::quadrupole:
      return source.centre + source.radius;
    case SourceShape::gaussian:
      return 3.0 * source.sigma;
    case SourceShape::points: {
      double largest = 0.0;
      for (const SourcePoint& p : source.points)
        largest = std::max(largest, std::hypot(p.theta_x, p.theta_y));
      return largest;
    }
  }
  return 0.0;
}

// The mask's edges along the cut's axis, from its shapes, in increasing order.
std::vector<double> edges_along_cut(const StudyDefinition& definition, const Cut& cut) {
  std::vector<double> edges;
  for (const Shape& shape : definition.mask.shapes) {
    if (const Rectangle* r = std::get_if<Rectangle>(&shape)) {
      edges.push_back(cut.horizontal ? r->x1 : r->y1);
      edges.push_back(cut.horizontal ? r->x2 : r->y2);
    } else if (const Circle* c = std::get_if<Circle>(&shape)) {
      const double centre = cut.horizontal ? c->centre.x : c->centre.y;
      edges.push_back(centre - c->radius);
      edges.push_back(centre + c->radius);
    } else {
      for (const Point& p : std::get<Polygon>(shape).points)
        edges.push_back(cut.horizontal ? p.x : p.y);
    }
  }
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  return edges;
}

// The stretch of the cut's axis that holds the cut and every mask edge that shapes the
// intensity on it: the shapes' coordinates along that axis, a layout's window (with its
// margin) or, for a layout without one, the grid.
std::pair<double, double> span_along_cut(const StudyDefinition& definition, const Cut& cut) {
  double low = std::min(cut.from, cut.to), high = std::max(cut.from, cut.to);
  const auto take = [&](double v) {
    if (std::isfinite(v)) {
      low = std::min(low, v);
      high = std::max(high, v);
    }
  };
  for (const double edge : edges_along_cut(definition, cut)) take(edge);
  if (definition.mask.layout) {
    const LayoutSource& layout = *definition.mask.layout;
    if (layout.window) {
      const double margin = layout.margin.value_or(0.0);
      take((cut.horizontal ? layout.window->x_from : layout.window->y_from) - margin);
      take((cut.horizontal ? layout.window->x_to : layout.window->y_to) + margin);
    } else {
      const Axis& axis = cut.horizontal ? definition.grid.x : definition.grid.y;
      take(axis.from);
      take(axis.to);
    }
  }
  return {low, high};
}

// Samples of the cut at gap 0, where the image is the mask's shadow: steps, not fringes.
constexpr double shadow_samples = 4096;

double sampling_step_at(const StudyDefinition& definition, const Cut& cut, double gap, double wavelength) {
  if (gap == 0.0) return (cut.to - cut.from) / shadow_samples;
  const auto [low, high] = span_along_cut(definition, cut);
  // A tilted direction shifts the pattern by gap × theta, moving edges by as much.
  const double span = (high - low) + 2.0 * gap * largest_source_angle(definition.source);
  const double lambda_z = wavelength * gap;
  // Behind an edge at distance d the field's tail oscillates as exp(i pi d^2 / (lambda z)),
  // whose local frequency along the cut is d / (lambda z); the intensity's terms beat at
  // the differences of such frequencies, so no fringe on the cut is faster than
  // span / (lambda z). Four samples to its period, and at least 16 to the Fresnel length
  // sqrt(lambda z) that sets the width of the edge itself, leave no room between two
  // samples for a stretch above (or below) the threshold that does not merely graze it.
  double step = std::sqrt(lambda_z) / 16.0;
  if (span > 0.0) step = std::min(step, lambda_z / (4.0 * span));
  return step;
}

// What measuring needs of the study is judged by the definition's one door.
// A count of samples far past any that could be taken, to three digits.
std::string count_text(double count) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3g", count);
  return text;
}

// The samples a cut needs at a gap to be sure of every edge on it (even: the centre is a
// sample); a cut that would need more than max_cut_samples is refused, as too long for its
// optics, rather than sampled too coarsely to trust.
double cut_samples_wanted(const StudyDefinition& definition, const Measurement& m, std::size_t gap_index) {
  const double step = sampling_step_at(definition, m.cut, definition.gaps[gap_index], shortest_wavelength(definition));
  const double length = m.cut.to - m.cut.from;
  const double wanted = std::ceil(length / step / 2.0) * 2.0;
  if (!(wanted <= double(max_cut_samples))) {
    throw input_error(definition, measurement_place(m) + "the cut of length " + shortest(length) + " would need " +
                                      count_text(wanted) + " samples of the intensity at gap " +
                                      shortest(definition.gaps[gap_index]) +
                                      " to be sure of every edge on it; shorten the cut to the feature");
  }
  return wanted;
}

void check_study(const StudyDefinition& definition) {
  if (!definition.resist)
    throw input_error(definition, "measurements need a [resist] table (tone, threshold, doses)");
  study::validate_definition(definition, study::DefinitionPart::what_prints);
}

// Whether the measured feature is where dose × I ≥ threshold (the exposed side).
bool feature_is_exposed(const Resist& resist, const Measurement& m) {
  const bool clears_where_exposed = resist.tone == Tone::positive;
  const Feature kind = m.feature == Feature::clear || m.feature == Feature::resist ? m.feature : m.region;
  return (kind == Feature::clear) == clears_where_exposed;
}

struct Edges {
  EdgeStatus status = EdgeStatus::not_printed;
  bool has_left = false, has_right = false;
  double left = no_value, right = no_value;
};

// The intensity along one cut at one gap: its samples, and exact values anywhere.
class CutProfile {
 public:
  // Crossings are wanted of the levels threshold / dose for the doses from the lowest to
  // the highest listed, and the nominal dose 1.
  CutProfile(const StudyDefinition& definition, const Measurement& m, std::size_t gap_index,
             const IntensityAt& intensity)
      : cut_(m.cut), gap_index_(gap_index), intensity_(intensity) {
    const std::vector<double>& doses = definition.resist->doses;
    level_low_ =
        definition.resist->threshold / std::max(1.0, *std::max_element(doses.begin(), doses.end()));
    level_high_ =
        definition.resist->threshold / std::min(1.0, *std::min_element(doses.begin(), doses.end()));
    const double length = cut_.to - cut_.from;
    const double wanted = cut_samples_wanted(definition, m, gap_index);
    const std::size_t intervals = std::max<std::size_t>(2, static_cast<std::size_t>(wanted));
    step_ = length / double(intervals);
    s_.resize(intervals + 1);
    for (std::size_t k = 0; k <= intervals; ++k)
      s_[k] = cut_.from + length * (double(k) / double(intervals));
    s_.back() = cut_.to;
    // The point to start from (the centre, or `nearest`) is a sample of its own.
    const double start = m.nearest ? *m.nearest : s_[intervals / 2];
    nearest_mode_ = m.nearest.has_value();
    if (m.nearest) insert_sample(start, no_value);
    shadow_ = definition.gaps[gap_index] == 0.0;
    if (shadow_) {  // every stretch between two mask edges is sampled, however narrow
      const std::vector<double> edges = edges_along_cut(definition, cut_);
      for (std::size_t k = 0; k + 1 < edges.size(); ++k) {
        const double middle = edges[k] + (edges[k + 1] - edges[k]) / 2.0;
        if (middle > cut_.from && middle < cut_.to) insert_sample(middle, no_value);
      }
    }
    values_.resize(s_.size());
    evaluate(s_.data(), s_.size(), values_.data());
    add_extrema();
    centre_ = static_cast<std::size_t>(std::lower_bound(s_.begin(), s_.end(), start) - s_.begin());
  }

  double intensity(double s) const {
    double value = 0.0;
    evaluate(&s, 1, &value);
    return value;
  }

  // The edges of the wanted feature at this dose: the stretch that holds the cut's
  // centre (or the `nearest` point, or the stretch whose edge is nearest to it).
  Edges find(double dose, double threshold, bool exposed) const {
    const auto inside = [&](std::size_t k) { return (dose * values_[k] >= threshold) == exposed; };
    const std::size_t n = s_.size();
    Edges edges;
    std::size_t first = centre_, last = centre_;  // samples of the stretch, inclusive
    if (!inside(centre_)) {
      if (!nearest_mode_) return edges;
      // Outside: the crossings just left and right of the point bound the stretches on
      // either side; the nearer crossing chooses between them.
      std::size_t l = centre_, r = centre_;
      while (l > 0 && !inside(l)) --l;
      while (r + 1 < n && !inside(r)) ++r;
      const bool left_stretch = inside(l), right_stretch = inside(r);
      if (!left_stretch && !right_stretch) return edges;
      const double left_edge = left_stretch ? refine(l, l + 1, dose, threshold) : no_value;
      const double right_edge = right_stretch ? refine(r - 1, r, dose, threshold) : no_value;
      const double at = s_[centre_];
      if (left_stretch && (!right_stretch || at - left_edge <= right_edge - at)) {
        edges.has_right = true;
        edges.right = left_edge;
        first = last = l;
      } else {
        edges.has_left = true;
        edges.left = right_edge;
        first = last = r;
      }
    }
    if (!edges.has_left) {
      while (first > 0 && inside(first - 1)) --first;
      if (first > 0) {
        edges.left = refine(first - 1, first, dose, threshold);
        edges.has_left = true;
      }
    }
    if (!edges.has_right) {
      while (last + 1 < n && inside(last + 1)) ++last;
      if (last + 1 < n) {
        edges.right = refine(last, last + 1, dose, threshold);
        edges.has_right = true;
      }
    }
    edges.status =
        edges.has_left && edges.has_right ? EdgeStatus::measured : EdgeStatus::reaches_end;
    return edges;
  }

  // d ln I / ds at s: the central difference D(h) = (I(s+h) - I(s-h)) / 2h has the error
  // series I''' h^2 / 6 + I^(5) h^4 / 120 + ...; (4 D(h/2) - D(h)) / 3 cancels the h^2
  // term and leaves -I^(5) h^4 / 480. With h a 32nd of the sampling step, whose fastest
  // fringe has at least 4 samples to its period (angular frequency k <= pi / (2 step)),
  // (k h)^4 / 480 < 1.3e-8 relative, while rounding (eps I / h) stays near 1e-13.
  // In the shadow at gap 0 an edge is a step: it has no slope (NaN).
  double log_slope(double s) const {
    if (shadow_) return no_value;
    const double h = step_ / 32.0;
    const std::array<double, 5> at{s - h, s - h / 2.0, s, s + h / 2.0, s + h};
    std::array<double, 5> value{};
    evaluate(at.data(), at.size(), value.data());
    const double wide = (value[4] - value[0]) / (at[4] - at[0]);
    const double narrow = (value[3] - value[1]) / (at[3] - at[1]);
    return (4.0 * narrow - wide) / 3.0 / value[2];
  }

 private:
  void evaluate(const double* s, std::size_t count, double* out) const {
    std::vector<double> along(s, s + std::min(count, sample_batch));
    std::vector<double> across(along.size(), cut_.at);
    for (std::size_t done = 0; done < count; done += sample_batch) {
      const std::size_t part = std::min(sample_batch, count - done);
      std::copy(s + done, s + done + part, along.begin());
      const double* x = cut_.horizontal ? along.data() : across.data();
      const double* y = cut_.horizontal ? across.data() : along.data();
      intensity_(gap_index_, x, y, part, out + done);
    }
    if (shadow_) take_shadow_past_edges(s, count, out);
  }

  // On a mask edge itself the shadow at gap 0 has no value: the Fresnel argument is ∞ × 0
  // and the intensity NaN. Such points (from the even samples, or a root-finder's probe)
  // take the value just past the edge towards larger coordinates, along the cut and, when
  // the cut runs along an edge, across it too, so that every value is the step's.
  void take_shadow_past_edges(const double* s, std::size_t count, double* out) const {
    constexpr double up = std::numeric_limits<double>::infinity();
    for (std::size_t k = 0; k < count; ++k) {
      if (!std::isnan(out[k])) continue;
      double along = std::nextafter(s[k], up), across = cut_.at;
      for (int attempt = 0; attempt < 2 && std::isnan(out[k]); ++attempt) {
        if (attempt == 1) across = std::nextafter(cut_.at, up);
        const double x = cut_.horizontal ? along : across, y = cut_.horizontal ? across : along;
        intensity_(gap_index_, &x, &y, 1, &out[k]);
      }
    }
  }

  // Adds a sample at s (value known or NaN) in its place, unless it is one already.
  void insert_sample(double s, double value) {
    const auto at = std::lower_bound(s_.begin(), s_.end(), s);
    if (at != s_.end() && *at == s) return;
    const std::ptrdiff_t k = at - s_.begin();
    s_.insert(at, s);
    if (!values_.empty()) values_.insert(values_.begin() + k, value);
  }

  // Makes every local extremum of the intensity on the cut a sample, so that between
  // neighbouring samples the intensity is monotone and holds at most one crossing of any
  // level, however narrow the stretch above or below it: a dark line about to close or a
  // bright one about to print is seen down to zero width. Each extremum the samples show
  // (a sample beyond both neighbours), and any inside the two end intervals, is located
  // by Brent's method between the neighbouring samples; the sampling step leaves at least
  // two steps between neighbouring extrema, so no interval hides a pair of them. Only
  // extrema that could cross a wanted level are looked for: a minimum sampled below the
  // lowest level, or a maximum above the highest, already has its crossings.
  void add_extrema() {
    const int bits = std::numeric_limits<double>::digits / 2;  // what a minimum's place allows
    std::vector<std::pair<double, double>> found;
    const auto locate = [&](double a, double b, double sign) {
      std::uintmax_t iterations = max_root_iterations;
      const std::pair<double, double> best = boost::math::tools::brent_find_minima(
          [&](double s) { return sign * intensity(s); }, a, b, bits, iterations);
      found.push_back({best.first, sign * best.second});
    };
    const std::size_t n = s_.size();
    for (std::size_t k = 1; k + 1 < n; ++k) {
      const double before = values_[k - 1], here = values_[k], after = values_[k + 1];
      if (here < before && here <= after && here >= level_low_) locate(s_[k - 1], s_[k + 1], 1.0);
      if (here > before && here >= after && here <= level_high_) locate(s_[k - 1], s_[k + 1], -1.0);
    }
    for (const std::size_t k : {std::size_t(0), n - 2}) {  // an extremum inside an end interval
      for (const double sign : {1.0, -1.0}) {
        const double a = values_[k], b = values_[k + 1];
        if (sign > 0.0 ? std::min(a, b) < level_low_ : std::max(a, b) > level_high_) continue;
        const std::size_t before = found.size();
        locate(s_[k], s_[k + 1], sign);
        const double place = found.back().first, value = found.back().second;
        const bool inside = place > s_[k] && place < s_[k + 1] &&
                            sign * value < sign * values_[k] &&
                            sign * value < sign * values_[k + 1];
        if (!inside) found.resize(before);
      }
    }
    for (const auto& [place, value] : found) insert_sample(place, value);
  }

  // The crossing of dose × I = threshold between samples a and b (a < b), one on each side.
  double refine(std::size_t a, std::size_t b, double dose, double threshold) const {
    const auto excess = [&](double s) { return dose * intensity(s) - threshold; };
    const double fa = dose * values_[a] - threshold, fb = dose * values_[b] - threshold;
    if (fa == 0.0) return s_[a];
    if (fb == 0.0) return s_[b];
    const double scale = std::max(std::fabs(s_[a]), std::fabs(s_[b]));
    const double tolerance = std::max(1e-10, 8.0 * std::numeric_limits<double>::epsilon() * scale);
    std::uintmax_t iterations = max_root_iterations;
    const std::pair<double, double> root = boost::math::tools::toms748_solve(
        excess, s_[a], s_[b], fa, fb, [&](double lo, double hi) { return hi - lo <= tolerance; },
        iterations);
    return root.first + (root.second - root.first) / 2.0;
  }

  Cut cut_;
  std::size_t gap_index_;
  const IntensityAt& intensity_;
  double step_ = 0;
  double level_low_ = 0, level_high_ = 0;
  std::vector<double> s_, values_;
  std::size_t centre_ = 0;
  bool nearest_mode_ = false;
  bool shadow_ = false;
};

CdRow make_row(std::size_t measurement, std::size_t gap_index, double gap, double dose,
               const Edges& edges, const CutProfile& profile) {
  CdRow row;
  row.measurement = measurement;
  row.gap_index = gap_index;
  row.gap = gap;
  row.dose = dose;
  row.status = edges.status;
  row.has_left = edges.has_left;
  row.has_right = edges.has_right;
  row.left = edges.left;
  row.right = edges.right;
  row.slope_left = edges.has_left ? profile.log_slope(edges.left) : no_value;
  row.slope_right = edges.has_right ? profile.log_slope(edges.right) : no_value;
  row.cd = no_value;
  row.nils = no_value;
  if (edges.status == EdgeStatus::measured) {
    row.cd = edges.right - edges.left;
    row.nils = row.cd * (std::fabs(row.slope_left) + std::fabs(row.slope_right)) / 2.0;
  }
  return row;
}

// ---- Process windows --------------------------------------------------------------------

// Where a CD stands against the tolerance band.
enum class Standing { within, below, above, no_cd };

struct Band {
  double low, high;
  Standing of(double cd) const {
    if (std::isnan(cd)) return Standing::no_cd;
    if (cd < low) return Standing::below;
    if (cd > high) return Standing::above;
    return Standing::within;
  }
  std::vector<Standing> of(const std::vector<double>& cds) const {
    std::vector<Standing> standing;
    for (const double cd : cds) standing.push_back(of(cd));
    return standing;
  }
  // The limit a CD standing below or above the band crosses to come within it.
  double limit(Standing outside) const { return outside == Standing::below ? low : high; }
};

WindowEnd end_for(Standing outside) {
  switch (outside) {
    case Standing::below:
      return WindowEnd::cd_low;
    case Standing::above:
      return WindowEnd::cd_high;
    default:
      return WindowEnd::lost_edge;
  }
}

struct WindowSide {
  double value = no_value;
  WindowEnd end = WindowEnd::none;
  double from = no_value, to = no_value;  // the listed points around it
};

// A window's end between the listed values[in] and values[out], not yet placed.
WindowSide side_between(const std::vector<double>& values, std::size_t in, std::size_t out) {
  WindowSide side;
  side.from = std::min(values[in], values[out]);
  side.to = std::max(values[in], values[out]);
  return side;
}

using Windows = std::vector<std::pair<WindowSide, WindowSide>>;

// The windows over the listed points `values` (in increasing order) of the given
// standings: each stretch of consecutive points within the band, with its ends from
// end_between(inside, outside) or, at the first or last point, the end of the list.
template <typename EndBetween>
Windows windows_over(const std::vector<double>& values, const std::vector<Standing>& standing,
                     const EndBetween& end_between) {
  const auto list_end = [&](std::size_t k) {
    WindowSide side;
    side.value = values[k];
    side.end = WindowEnd::end_of_list;
    return side;
  };
  Windows windows;
  for (std::size_t first = 0; first < values.size(); ++first) {
    if (standing[first] != Standing::within) continue;
    std::size_t last = first;
    while (last + 1 < values.size() && standing[last + 1] == Standing::within) ++last;
    windows.push_back({first == 0 ? list_end(first) : end_between(first, first - 1),
                       last + 1 == values.size() ? list_end(last) : end_between(last, last + 1)});
    first = last;
  }
  return windows;
}

// The row of the widest of the candidate windows (the first of equals).
WindowRow widest_window(std::size_t measurement, WindowRow::Kind kind, double gap, double dose,
                        const Windows& windows) {
  WindowRow row;
  row.measurement = measurement;
  row.kind = kind;
  row.gap = gap;
  row.dose = dose;
  row.windows = static_cast<int>(windows.size());
  row.low = row.high = row.range = no_value;
  row.low_bracket = row.high_bracket = {no_value, no_value};
  double widest = -1.0;
  for (const auto& [low, high] : windows) {
    if (!(high.value - low.value > widest)) continue;
    widest = high.value - low.value;
    row.low = low.value;
    row.high = high.value;
    row.range = widest;
    row.low_end = low.end;
    row.high_end = high.end;
    row.low_bracket = {low.from, low.to};
    row.high_bracket = {high.from, high.to};
  }
  return row;
}

// The exposure latitude of measurement m at one gap: the dose range, refined between the
// listed doses, over which its CD stays within the band.
WindowRow dose_window(std::size_t measurement, double gap, const std::vector<double>& doses,
                      const std::vector<double>& cds, const Band& band,
                      const std::function<double(double)>& cd_at) {
  const std::vector<Standing> standing = band.of(cds);

  // The end between a listed dose inside the band and its neighbour outside. Where the CD
  // exists on both sides it crosses the band's limit continuously: TOMS 748 on
  // CD(dose) - limit. Where it does not (the feature stops printing or merges), or the
  // feature is lost on the way, bisection on "within the band" finds where.
  const auto refine_end = [&](std::size_t in, std::size_t out) {
    WindowSide side = side_between(doses, in, out);
    if (standing[out] != Standing::no_cd) {
      const double limit = band.limit(standing[out]);
      struct lost {};
      const auto excess = [&](double dose) {
        const double cd = cd_at(dose);
        if (std::isnan(cd)) throw lost{};
        return cd - limit;
      };
      try {
        std::uintmax_t iterations = max_root_iterations;
        const double a = side.from, b = side.to;
        const double fa = a == doses[in] ? cds[in] - limit : cds[out] - limit;
        const double fb = b == doses[in] ? cds[in] - limit : cds[out] - limit;
        const std::pair<double, double> root = boost::math::tools::toms748_solve(
            excess, a, b, fa, fb, [](double lo, double hi) { return hi - lo <= dose_tolerance; },
            iterations);
        side.value = root.first + (root.second - root.first) / 2.0;
        side.end = end_for(standing[out]);
        return side;
      } catch (const lost&) {
      }
    }
    double good = doses[in], bad = doses[out];
    Standing bad_standing = standing[out];
    while (std::fabs(bad - good) > dose_tolerance) {
      const double middle = good + (bad - good) / 2.0;
      const Standing s = band.of(cd_at(middle));
      if (s == Standing::within) {
        good = middle;
      } else {
        bad = middle;
        bad_standing = s;
      }
    }
    side.value = good;
    side.end = end_for(bad_standing);
    return side;
  };

  return widest_window(measurement, WindowRow::Kind::dose, gap, no_value,
                       windows_over(doses, standing, refine_end));
}

// The gap range of measurement m at the nominal dose: the engine evaluates only the
// listed gaps, so an end between two of them where the CD crosses the band's limit is
// interpolated linearly in the CD; where the feature is lost between them, the window
// ends at the last listed gap that holds it.
WindowRow gap_window(std::size_t measurement, const std::vector<double>& gaps,
                     const std::vector<double>& cds, const Band& band) {
  const std::vector<Standing> standing = band.of(cds);
  const auto end_between = [&](std::size_t in, std::size_t out) {
    WindowSide side = side_between(gaps, in, out);
    side.end = end_for(standing[out]);
    if (standing[out] == Standing::no_cd) {
      side.value = gaps[in];
    } else {
      const double limit = band.limit(standing[out]);
      const double t = (limit - cds[in]) / (cds[out] - cds[in]);
      side.value = gaps[in] + t * (gaps[out] - gaps[in]);
    }
    return side;
  };
  return widest_window(measurement, WindowRow::Kind::gap, no_value, 1.0,
                       windows_over(gaps, standing, end_between));
}

// Indices that visit values in increasing order.
std::vector<std::size_t> increasing_order(const std::vector<double>& values) {
  std::vector<std::size_t> order(values.size());
  std::iota(order.begin(), order.end(), std::size_t(0));
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return values[a] < values[b]; });
  return order;
}


// Holes and edges are measured on the contours; cuts and line ends along their cut.
bool on_contour(const Measurement& m) { return m.feature == Feature::hole || m.feature == Feature::edges; }

MapView map_of(const StudyResult& maps, std::size_t g) {
  MapView map;
  map.x = maps.x.data();
  map.nx = maps.nx();
  map.y = maps.y.data();
  map.ny = maps.ny();
  // Below a film stack the first depth plane: the plane the measurements are made in.
  map.values = maps.intensity.data() + g * maps.planes() * maps.nx() * maps.ny();
  return map;
}

PointIntensity intensity_of_gap(const IntensityAt& intensity, std::size_t g) {
  return [&intensity, g](const double* x, const double* y, std::size_t count, double* out) {
    intensity(g, x, y, count, out);
  };
}

contour_measure::Setting setting_of(const StudyDefinition& definition, const StudyResult& maps, std::size_t g,
                                    double dose, const PointIntensity& intensity, bool exposed, const StopToken& stop) {
  contour_measure::Setting setting;
  setting.stop = &stop;
  setting.definition = &definition;
  setting.map = map_of(maps, g);
  setting.intensity = &intensity;
  setting.level = definition.resist->threshold / dose;
  setting.exposed = exposed;
  setting.tolerance = contour_tolerance(definition);
  return setting;
}

CdRow blank_row(std::size_t measurement, std::size_t gap_index, double gap, double dose) {
  CdRow row;
  row.measurement = measurement;
  row.gap_index = gap_index;
  row.gap = gap;
  row.dose = dose;
  return row;
}

// A line end is measured along its cut, which runs from inside the line (the end of the
// cut farther from the drawn end) across the drawn end: the printed line is the stretch
// that holds the cut's inner end, and its edge towards the drawn end is the printed end.
struct LineEnd {
  Measurement along;     // the cut, looking from its inner end
  double inner = 0;      // the cut's end inside the line
  double end = 0;        // the drawn end
  double direction = 1;  // +1: the line ends towards larger coordinates
};

LineEnd line_end_of(const Measurement& m) {
  LineEnd line;
  line.along = m;
  if (m.feature != Feature::line_end) return line;
  line.end = *m.end;
  line.direction = m.cut.to - line.end < line.end - m.cut.from ? 1.0 : -1.0;
  line.inner = line.direction > 0 ? m.cut.from : m.cut.to;
  line.along.feature = m.region;
  line.along.nearest = line.inner;
  return line;
}

CdRow line_end_row(std::size_t measurement, std::size_t gap_index, double gap, double dose, const LineEnd& line,
                   const CutProfile& profile, double threshold, bool exposed) {
  CdRow row = blank_row(measurement, gap_index, gap, dose);
  row.status = EdgeStatus::not_printed;
  if ((dose * profile.intensity(line.inner) >= threshold) != exposed) return row;
  const Edges edges = profile.find(dose, threshold, exposed);
  const bool found = line.direction > 0 ? edges.has_right : edges.has_left;
  if (!found) {
    row.status = EdgeStatus::reaches_end;
    return row;
  }
  const double edge = line.direction > 0 ? edges.right : edges.left;
  (line.direction > 0 ? row.has_right : row.has_left) = true;
  (line.direction > 0 ? row.right : row.left) = edge;
  (line.direction > 0 ? row.slope_right : row.slope_left) = profile.log_slope(edge);
  row.pullback = line.direction * (line.end - edge);
  row.cd = row.pullback;
  row.status = EdgeStatus::measured;
  return row;
}

bool failure_seen(const std::exception_ptr& failure, std::mutex& lock) {
  const std::lock_guard<std::mutex> hold(lock);
  return failure != nullptr;
}

}  // namespace

void check_measurements(const StudyDefinition& definition) {
  if (!definition.resist && definition.measurements.empty()) return;
  check_study(definition);
  for (const Measurement& m : definition.measurements)
    if (!on_contour(m))
      for (std::size_t g = 0; g < definition.gaps.size(); ++g) cut_samples_wanted(definition, m, g);
}

double cut_sampling_step(const StudyDefinition& definition, const Cut& cut, double gap) {
  return sampling_step_at(definition, cut, gap, shortest_wavelength(definition));
}

double contour_tolerance(const StudyDefinition& definition) {
  if (definition.resist && definition.resist->contour_tolerance) return *definition.resist->contour_tolerance;
  return 1e-3 / unit_in_um(definition.unit);
}

namespace {

// The gaps [from, to) a pass over the measures reaches: all of them, or one at a time where
// each gap's intensity is made in turn (measure_study under the exact model).
struct GapRange {
  std::size_t from = 0, to = 0;
};

GapRange all_gaps(const StudyDefinition& definition) { return {0, definition.gaps.size()}; }

// The contours' table, every (gap, dose) listed and none traced yet.
ContourTable contour_frame(const StudyDefinition& definition, const StudyResult& maps) {
  if (!definition.resist) throw input_error(definition, "contours need a [resist] table (tone, threshold, doses)");
  check_study(definition);
  if (maps.gaps.size() != definition.gaps.size() ||
      maps.intensity.size() != maps.gaps.size() * maps.planes() * maps.nx() * maps.ny())
    throw input_error(definition, "the maps given for the contours were not computed for this study");
  ContourTable table;
  table.tolerance = contour_tolerance(definition);
  for (std::size_t g = 0; g < definition.gaps.size(); ++g) {
    for (const double dose : definition.resist->doses) {
      table.gap_index.push_back(g);
      table.dose.push_back(dose);
    }
  }
  table.contours.resize(table.dose.size());
  return table;
}

// The contours of the gaps in range, into their places in the table.
void trace_gap_contours(const StudyDefinition& definition, const IntensityAt& intensity, const StudyResult& maps,
                        int threads, const StopToken& stop, GapRange gaps, ContourTable& table) {
  const std::size_t nd = definition.resist->doses.size();
  const std::size_t first = gaps.from * nd, end = gaps.to * nd;
  // Each contour is traced on its own, so they are shared out among threads as they come;
  // which thread traces one changes nothing in it.
  std::atomic<std::size_t> next{first};
  std::exception_ptr failure;
  std::mutex failure_lock;
  const auto work = [&]() {
    for (std::size_t k = next++; k < end; k = next++) {
      try {
        const std::size_t g = table.gap_index[k];
        table.contours[k] = trace_contour(map_of(maps, g), definition.resist->threshold / table.dose[k],
                                          intensity_of_gap(intensity, g), table.tolerance, nullptr, stop);
        stop.advance();
      } catch (...) {
        const std::lock_guard<std::mutex> hold(failure_lock);
        if (!failure) failure = std::current_exception();
        next = end;
      }
    }
  };
  const std::size_t wanted = threads > 0 ? static_cast<std::size_t>(threads)
                                         : std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::thread> team;
  std::atomic<std::size_t> working{0};
  const auto counted = [&] {
    work();
    --working;
  };
  for (std::size_t t = 1; t < std::min(wanted, end - first); ++t) {
    ++working;
    team.emplace_back(counted);
  }
  work();
  // The calling thread asks whether to stop while the others finish their contours.
  while (working.load() > 0 && !failure_seen(failure, failure_lock)) {
    try {
      stop.check();
    } catch (...) {
      const std::lock_guard<std::mutex> hold(failure_lock);
      if (!failure) failure = std::current_exception();
      next = end;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (std::thread& t : team) t.join();
  if (failure) std::rethrow_exception(failure);
}

// The CD table's names and a blank row for every measurement, gap and dose, in that order.
CdTable cd_frame(const StudyDefinition& definition, const StudyResult* maps, const ContourTable* contours) {
  check_study(definition);
  const Resist& resist = *definition.resist;
  CdTable table;
  for (const Measurement& m : definition.measurements) {
    table.names.push_back(m.name);
    table.features.push_back(m.feature);
    if (on_contour(m) && (maps == nullptr || contours == nullptr || contours->contours.size() !=
                                                                          definition.gaps.size() * resist.doses.size()))
      throw input_error(definition, measurement_place(m) +
                                        "a hole or edges are measured on the printed contours, which need the maps");
  }
  table.rows.resize(definition.measurements.size() * definition.gaps.size() * resist.doses.size());
  return table;
}

// The CD rows of the gaps in range, into their places in the table.
void measure_gaps(const StudyDefinition& definition, const IntensityAt& intensity, const StudyResult* maps,
                  const ContourTable* contours, const StopToken& stop, GapRange gaps, CdTable& table) {
  const Resist& resist = *definition.resist;
  const std::size_t ng = definition.gaps.size(), nd = resist.doses.size();
  for (std::size_t mi = 0; mi < definition.measurements.size(); ++mi) {
    const Measurement& m = definition.measurements[mi];
    const bool exposed = feature_is_exposed(resist, m);
    for (std::size_t g = gaps.from; g < gaps.to; ++g) {
      CdRow* rows = table.rows.data() + (mi * ng + g) * nd;
      if (on_contour(m)) {
        const PointIntensity at_gap = intensity_of_gap(intensity, g);
        for (std::size_t d = 0; d < nd; ++d) {
          const contour_measure::Setting setting =
              setting_of(definition, *maps, g, resist.doses[d], at_gap, exposed, stop);
          rows[d] = blank_row(mi, g, definition.gaps[g], resist.doses[d]);
          contour_measure::measure_on_contour(setting, m, contours->contours[g * nd + d], rows[d]);
          stop.advance();
        }
        continue;
      }
      const LineEnd line = line_end_of(m);
      const CutProfile profile(definition, m.feature == Feature::line_end ? line.along : m, g, intensity);
      for (std::size_t d = 0; d < nd; ++d) {
        const double dose = resist.doses[d];
        rows[d] = m.feature == Feature::line_end
                      ? line_end_row(mi, g, definition.gaps[g], dose, line, profile, resist.threshold, exposed)
                      : make_row(mi, g, definition.gaps[g], dose, profile.find(dose, resist.threshold, exposed), profile);
        stop.advance();
      }
    }
  }
}

// The band a measurement's CD must stay within: its target ± its tolerance (absolute for
// line ends and edges, relative otherwise).
Band band_of(const Measurement& m) {
  const bool absolute = m.feature == Feature::line_end || m.feature == Feature::edges;
  const double tolerance = m.tolerance.value_or(0.1);
  return absolute ? Band{*m.target - tolerance, *m.target + tolerance}
                  : Band{*m.target * (1.0 - tolerance), *m.target * (1.0 + tolerance)};
}

// What one gap gives the process windows of each measurement: its exposure latitude there
// and its CD at the nominal dose (for the gap window). Empty for a measurement without target.
struct GapWindows {
  std::vector<WindowRow> dose_row;
  std::vector<double> nominal_cd;
};

void check_window_inputs(const StudyDefinition& definition, const CdTable& table, const StudyResult* maps) {
  check_study(definition);
  const std::size_t nd = definition.resist->doses.size(), ng = definition.gaps.size();
  if (table.rows.size() != definition.measurements.size() * ng * nd) {
    throw input_error(definition,
                      "the CD table given for the process window was not measured on this study");
  }
  for (const Measurement& m : definition.measurements)
    if (m.target && on_contour(m) && maps == nullptr)
      throw input_error(definition, measurement_place(m) + "the process window of a hole or edges needs the maps");
}

// The CD of measurement mi at gap g and any dose, for the windows' root finding: the contour
// traced again around the feature as the nearest listed dose found it, a line end or a cut
// along its profile (made here, kept by the function).
std::function<double(double)> cd_at_dose(const StudyDefinition& definition, const IntensityAt& intensity,
                                         const CdTable& table, const StudyResult* maps, const StopToken& stop,
                                         std::size_t mi, std::size_t g) {
  const Resist& resist = *definition.resist;
  const Measurement& m = definition.measurements[mi];
  const bool exposed = feature_is_exposed(resist, m);
  const std::size_t nd = resist.doses.size(), ng = definition.gaps.size();
  if (on_contour(m)) {
    auto at_gap = std::make_shared<PointIntensity>(intensity_of_gap(intensity, g));
    return [&definition, &table, maps, &stop, mi, g, nd, ng, exposed, at_gap](double dose) {
      const std::vector<double>& doses = definition.resist->doses;
      const contour_measure::Setting setting = setting_of(definition, *maps, g, dose, *at_gap, exposed, stop);
      const CdRow* rows = table.rows.data() + (mi * ng + g) * nd;
      const Measurement& measured = definition.measurements[mi];
      std::size_t nearest = 0;
      for (std::size_t d = 0; d < nd; ++d) {
        const bool usable = !std::isnan(rows[d].area) || measured.feature == Feature::edges;
        const bool best_usable = !std::isnan(rows[nearest].area) || measured.feature == Feature::edges;
        if (usable && (!best_usable || std::fabs(doses[d] - dose) < std::fabs(doses[nearest] - dose))) nearest = d;
      }
      const GridWindow window = contour_measure::window_for(setting, measured, rows[nearest]);
      const Contour contour = trace_contour(setting.map, setting.level, *at_gap, setting.tolerance, &window, stop);
      CdRow row = blank_row(mi, g, definition.gaps[g], dose);
      contour_measure::measure_on_contour(setting, measured, contour, row);
      return row.cd;
    };
  }
  if (m.feature == Feature::line_end) {
    const LineEnd line = line_end_of(m);
    auto profile = std::make_shared<CutProfile>(definition, line.along, g, intensity);
    return [&definition, line, profile, mi, g, exposed](double dose) {
      return line_end_row(mi, g, definition.gaps[g], dose, line, *profile, definition.resist->threshold, exposed).cd;
    };
  }
  auto profile = std::make_shared<CutProfile>(definition, m, g, intensity);
  return [&definition, profile, exposed](double dose) {
    const Edges e = profile->find(dose, definition.resist->threshold, exposed);
    return e.status == EdgeStatus::measured ? e.right - e.left : no_value;
  };
}

// The windows' part of gap g for every measurement with a target.
GapWindows windows_at_gap(const StudyDefinition& definition, const IntensityAt& intensity, const CdTable& table,
                          const StudyResult* maps, const StopToken& stop, std::size_t g) {
  const Resist& resist = *definition.resist;
  const std::vector<std::size_t> dose_order = increasing_order(resist.doses);
  std::vector<double> doses;
  for (const std::size_t k : dose_order) doses.push_back(resist.doses[k]);
  const std::size_t nd = resist.doses.size(), ng = definition.gaps.size();
  GapWindows out;
  out.dose_row.resize(definition.measurements.size());
  out.nominal_cd.resize(definition.measurements.size(), no_value);
  for (std::size_t mi = 0; mi < definition.measurements.size(); ++mi) {
    const Measurement& m = definition.measurements[mi];
    if (!m.target) continue;
    const std::function<double(double)> cd_at = cd_at_dose(definition, intensity, table, maps, stop, mi, g);
    std::vector<double> cds;
    for (const std::size_t d : dose_order) cds.push_back(table.rows[(mi * ng + g) * nd + d].cd);
    out.dose_row[mi] = dose_window(mi, definition.gaps[g], doses, cds, band_of(m), cd_at);
    out.nominal_cd[mi] = cd_at(1.0);
    stop.advance();
  }
  return out;
}

// Per measurement with a target, its gap window over every gap's nominal CD, then its dose
// window at each gap, the gaps in increasing order.
WindowTable windows_of(const StudyDefinition& definition, const std::vector<GapWindows>& by_gap) {
  const std::vector<std::size_t> gap_order = increasing_order(definition.gaps);
  std::vector<double> gaps;
  for (const std::size_t k : gap_order) gaps.push_back(definition.gaps[k]);
  WindowTable windows;
  for (std::size_t mi = 0; mi < definition.measurements.size(); ++mi) {
    const Measurement& m = definition.measurements[mi];
    if (!m.target) continue;
    std::vector<double> nominal_cds;
    for (const std::size_t g : gap_order) nominal_cds.push_back(by_gap[g].nominal_cd[mi]);
    windows.rows.push_back(gap_window(mi, gaps, nominal_cds, band_of(m)));
    for (const std::size_t g : gap_order) windows.rows.push_back(by_gap[g].dose_row[mi]);
  }
  return windows;
}

}  // namespace

ContourTable trace_contours(const StudyDefinition& definition, const IntensityAt& intensity,
                            const StudyResult& maps, int threads, const StopToken& stop) {
  ContourTable table = contour_frame(definition, maps);
  trace_gap_contours(definition, intensity, maps, threads, stop, all_gaps(definition), table);
  return table;
}

CdTable measure(const StudyDefinition& definition, const IntensityAt& intensity) {
  return measure(definition, intensity, nullptr, nullptr);
}

CdTable measure(const StudyDefinition& definition, const IntensityAt& intensity, const StudyResult* maps,
                const ContourTable* contours, const StopToken& stop) {
  CdTable table = cd_frame(definition, maps, contours);
  measure_gaps(definition, intensity, maps, contours, stop, all_gaps(definition), table);
  return table;
}

WindowTable process_window(const StudyDefinition& definition, const IntensityAt& intensity,
                           const CdTable& table) {
  return process_window(definition, intensity, table, nullptr);
}

WindowTable process_window(const StudyDefinition& definition, const IntensityAt& intensity,
                           const CdTable& table, const StudyResult* maps, const StopToken& stop) {
  check_window_inputs(definition, table, maps);
  std::vector<GapWindows> by_gap(definition.gaps.size());
  for (const std::size_t g : increasing_order(definition.gaps))
    by_gap[g] = windows_at_gap(definition, intensity, table, maps, stop, g);
  return windows_of(definition, by_gap);
}

namespace {
IntensityAt intensity_of_plan(const StudyPlan& plan) {
  return [&plan](std::size_t gap_index, const double* x, const double* y, std::size_t count, double* out) {
    plan.intensity_at(gap_index, x, y, count, out);
  };
}

// Catmull–Rom cubic through four equally spaced values, at t in [0, 1] between the middle two.
double cubic(double a, double b, double c, double d, double t) {
  return b + 0.5 * t * ((c - a) + t * ((2 * a - 5 * b + 4 * c - d) + t * (3 * (b - c) + d - a)));
}

}  // namespace

IntensityAt intensity_of_map(const StudyResult& maps, IntensityAt off_map) {
  return [&maps, off_map = std::move(off_map)](std::size_t gap_index, const double* x, const double* y,
                                               std::size_t count, double* out) {
    const std::size_t nx = maps.nx(), ny = maps.ny();
    const double x0 = maps.x.front(), y0 = maps.y.front();
    const double dx = nx > 1 ? (maps.x.back() - x0) / static_cast<double>(nx - 1) : 0.0;
    const double dy = ny > 1 ? (maps.y.back() - y0) / static_cast<double>(ny - 1) : 0.0;
    std::vector<std::size_t> off_points;
    for (std::size_t k = 0; k < count; ++k) {
      // An axis of one point holds only the points on its line, where the map is cubic along
      // the other axis alone (a one-column map along its column), as a map of two is there.
      const double u = nx > 1 ? (x[k] - x0) / dx : x[k] == x0 ? 0.0 : -1.0;
      const double v = ny > 1 ? (y[k] - y0) / dy : y[k] == y0 ? 0.0 : -1.0;
      if (!(u >= 0 && u <= static_cast<double>(nx - 1) && v >= 0 && v <= static_cast<double>(ny - 1))) {
        off_points.push_back(k);
        continue;
      }
      const std::size_t i = std::min(static_cast<std::size_t>(u), std::max<std::size_t>(nx, 2) - 2);
      const std::size_t j = std::min(static_cast<std::size_t>(v), std::max<std::size_t>(ny, 2) - 2);
      const double tu = u - static_cast<double>(i), tv = v - static_cast<double>(j);
      auto at = [&](long a, long b) {
        const std::size_t ia = static_cast<std::size_t>(std::clamp<long>(a, 0, static_cast<long>(nx) - 1));
        const std::size_t jb = static_cast<std::size_t>(std::clamp<long>(b, 0, static_cast<long>(ny) - 1));
        return maps.at(gap_index, jb, ia);
      };
      double column[4];
      for (int r = 0; r < 4; ++r) {
        const long row = static_cast<long>(j) - 1 + r;
        column[r] = cubic(at(static_cast<long>(i) - 1, row), at(static_cast<long>(i), row), at(static_cast<long>(i) + 1, row),
                          at(static_cast<long>(i) + 2, row), tu);
      }
      out[k] = cubic(column[0], column[1], column[2], column[3], tv);
    }
    if (!off_points.empty()) {
      std::vector<double> px, py, values(off_points.size());
      for (std::size_t k : off_points) {
        px.push_back(x[k]);
        py.push_back(y[k]);
      }
      off_map(gap_index, px.data(), py.data(), px.size(), values.data());
      for (std::size_t n = 0; n < off_points.size(); ++n) out[off_points[n]] = values[n];
    }
  };
}

namespace {

// Every intensity a measure asks for first checks the stop.
IntensityAt stoppable(IntensityAt intensity, const StopToken& stop) {
  return [intensity = std::move(intensity), &stop](std::size_t gap_index, const double* x, const double* y,
                                                   std::size_t count, double* out) {
    stop.check();
    intensity(gap_index, x, y, count, out);
  };
}

}  // namespace

ResistResults measure_study(const StudyPlan& plan) {
  const IntensityAt intensity = intensity_of_plan(plan);
  ResistResults results;
  results.cd = measure(plan.definition(), intensity);
  results.window = process_window(plan.definition(), intensity, results.cd);
  return results;
}

namespace {

// The intensity of gap g alone, on its refined grid of the exact intensity (made here on all
// the threads, asking `stop` as it goes), or the plan's own where single points are cheap
// there (the mask itself, a mask without shapes).
IntensityAt refined_gap_intensity(const StudyPlan& plan, std::size_t g, int threads, const StopToken& stop) {
  const auto go_on = [&stop](std::size_t, std::size_t) {
    try {
      stop.check();
      return true;
    } catch (const StudyError&) {
      return false;
    }
  };
  auto refined = plan.refined_intensity(g, threads, go_on);
  if (!refined) return intensity_of_plan(plan);
  return [refined = std::move(refined)](std::size_t, const double* x, const double* y, std::size_t count, double* out) {
    refined(x, y, count, out);
  };
}

// Under the exact model a finite mask's prints, one gap after another, each on its own
// refined grid: only one gap's grid is held at a time, and each measure of a gap (its
// contours, CDs and the windows' dose latitude there) asks that gap alone.
ResistResults measure_gap_by_gap(const StudyPlan& plan, const StudyResult& maps, int threads, const StopToken& stop) {
  const StudyDefinition& definition = plan.definition();
  ResistResults results;
  results.contours = contour_frame(definition, maps);
  results.cd = cd_frame(definition, &maps, &results.contours);
  check_window_inputs(definition, results.cd, &maps);
  std::vector<GapWindows> by_gap(definition.gaps.size());
  for (const std::size_t g : increasing_order(definition.gaps)) {
    stop.check();
    const IntensityAt intensity = stoppable(refined_gap_intensity(plan, g, threads, stop), stop);
    const GapRange gap{g, g + 1};
    trace_gap_contours(definition, intensity, maps, threads, stop, gap, results.contours);
    measure_gaps(definition, intensity, &maps, &results.contours, stop, gap, results.cd);
    by_gap[g] = windows_at_gap(definition, intensity, results.cd, &maps, stop, g);
  }
  results.window = windows_of(definition, by_gap);
  return results;
}

}  // namespace

ResistResults measure_study(const StudyPlan& plan, const StudyResult& maps, int threads, const StopToken& stop) {
  if (!plan.points_are_cheap() && !plan.definition().stack) return measure_gap_by_gap(plan, maps, threads, stop);
  // Where single points are cheap, the plan's own intensity; in a film stack, the map
  // interpolated.
  const IntensityAt intensity = stoppable(
      plan.points_are_cheap() ? intensity_of_plan(plan) : intensity_of_map(maps, intensity_of_plan(plan)), stop);
  ResistResults results;
  results.contours = trace_contours(plan.definition(), intensity, maps, threads, stop);
  results.cd = measure(plan.definition(), intensity, &maps, &results.contours, stop);
  results.window = process_window(plan.definition(), intensity, results.cd, &maps, stop);
  return results;
}

std::size_t measure_study_work(const StudyDefinition& definition) {
  if (!definition.resist) return 0;
  const std::size_t gaps = definition.gaps.size(), doses = definition.resist->doses.size();
  std::size_t targets = 0;
  for (const Measurement& m : definition.measurements) targets += m.target.has_value();
  return gaps * doses * (1 + definition.measurements.size()) + targets * gaps;
}

std::vector<double> threshold_contour_levels(const Resist& resist) {
  std::vector<double> levels;
  for (const double dose : resist.doses)
    if (dose > 0) levels.push_back(resist.threshold / dose);
  return levels;
}

const char* edge_status_name(EdgeStatus status) {
  switch (status) {
    case EdgeStatus::measured:
      return "measured";
    case EdgeStatus::not_printed:
      return "not printed";
    case EdgeStatus::reaches_end:
      return "reaches end";
    case EdgeStatus::merged:
      return "merged";
  }
  return "";
}

const char* window_end_name(WindowEnd end) {
  switch (end) {
    case WindowEnd::none:
      return "";
    case WindowEnd::cd_low:
      return "cd low";
    case WindowEnd::cd_high:
      return "cd high";
    case WindowEnd::lost_edge:
      return "lost edge";
    case WindowEnd::end_of_list:
      return "end of list";
  }
  return "";
}

}  // namespace proxsim
