// The exact model for a finite mask at single points and for the source's check.
//
// A set of points takes the direct integral (direct_field.h) when that costs less, and
// otherwise each point the series of the tile nearest it, summed straight: the points are
// grouped by their y (or x), so that a cut costs one pass over the plane waves for the line
// and then one per point along it. Only what was prepared is read; nothing is kept.
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>

#include "exact/finite_phases.h"
#include "platform/numbers.h"
#include "waves/plane_waves.h"

namespace proxsim::exact {

using namespace mask;
using namespace waves;

namespace {

// One line's one-dimensional series of a tile at a point set's common coordinate, for one
// direction and channel: the plane waves of each row n summed along the grouping axis.
struct LineSeries {
  // Held by reference, as is the spectrum, so a LineSeries must not outlive the tile and series it
  // was built from; tile_points_intensity makes one per line, direction and channel and drops it
  // at the end of that pass.
  const TilePlan& tile;
  const SpectrumRows& spectrum;
  const TransferChannel* channel;  // null: no factor of a medium
  // limit bounds the length of the whole transverse wavevector, tilt included; ktx and kty are the
  // direction's tilt, added to each order's own wavevector.
  double wavelength, k0, limit, gap, ktx, kty;
  // True when the points of a group share y: at() then sums over n and leaves one coefficient per
  // m. False swaps the two axes.
  bool by_rows;

  // The series along the other axis at the coordinate `along` (relative to the tile's origin).
  std::vector<complex> at(double along, std::vector<double>& kx_row, std::vector<double>& ky_row,
                          std::vector<complex>& h) const {
    const long mx = tile.x.orders, my = tile.y.orders;
    const std::size_t row = static_cast<std::size_t>(2 * mx + 1);
    std::vector<complex> line(by_rows ? row : static_cast<std::size_t>(2 * my + 1), 0.0);
    std::vector<complex> phase(by_rows ? static_cast<std::size_t>(2 * my + 1) : row);
    for (std::size_t e = 0; e < phase.size(); ++e) {
      const long index = static_cast<long>(e) - (by_rows ? my : mx);
      // The tilt is left out of this phase and of the one in field(). It would only multiply the
      // sum by a factor of modulus one, which std::norm removes, so the results serve for
      // intensities and not for phases.
      phase[e] = std::polar(1.0, 2 * pi * static_cast<double>(index) / (by_rows ? tile.y.period : tile.x.period) * along);
    }
    for (long n = -my; n <= my; ++n) {
      const complex* s_row = spectrum.row(static_cast<std::size_t>(n + my));
      // A row without data adds nothing, and skipping it here also saves the medium's call.
      if (!s_row) continue;
      const double ky = 2 * pi * static_cast<double>(n) / tile.y.period + kty;
      if (channel) {
        // The medium's factor of the row's plane waves, all of them (those past the band
        // are skipped below).
        for (long m = -mx; m <= mx; ++m) {
          kx_row[static_cast<std::size_t>(m + mx)] = 2 * pi * static_cast<double>(m) / tile.x.period + ktx;
          ky_row[static_cast<std::size_t>(m + mx)] = ky;
        }
        // The three buffers must hold 2 * mx + 1 entries whichever axis is summed, because the
        // medium is always asked along m.
        channel->fill(wavelength, ktx, kty, kx_row.data(), ky_row.data(), row, h.data());
      }
      for (long m = -mx; m <= mx; ++m) {
        const double kx = 2 * pi * static_cast<double>(m) / tile.x.period + ktx;
        const double q2 = kx * kx + ky * ky;
        // Compared as squares, so a plane wave exactly on the limit is kept.
        if (q2 > limit * limit) continue;
        complex value = s_row[m + mx] * propagator(k0, q2, gap);
        if (channel) value *= h[static_cast<std::size_t>(m + mx)];
        // With mx = 2 and my = 1, by rows, 15 plane waves collapse into 5 coefficients, and
        // line[0] gathers m = -2 over n = -1, 0, 1.
        if (by_rows)
          line[m + mx] += value * phase[n + my];
        else
          line[n + my] += value * phase[m + mx];
      }
    }
    return line;
  }

  // The field at `across` along the line.
  complex field(const std::vector<complex>& line, double across) const {
    const double period = by_rows ? tile.x.period : tile.y.period;
    const long half = by_rows ? tile.x.orders : tile.y.orders;
    complex sum = 0;
    // Costs 2 * half + 1 terms per point, independent of the orders along the axis that at() has
    // already summed.
    for (long m = -half; m <= half; ++m) sum += line[m + half] * std::polar(1.0, 2 * pi * static_cast<double>(m) / period * across);
    return sum;
  }
};

}  // namespace

void FiniteEngine::intensity_at(std::size_t gap_index, const Medium& medium, const double* x, const double* y,
                                std::size_t count, double* intensity) const {
  const StudyDefinition& d = *in_.definition;
  if (count == 0) return;
  // Without any mask extent the intensity is the same at every point. In air it is |background|²
  // directly; a medium needs the weighted sum, since its factor may vary with wavelength and
  // direction.
  if (!mask_extent_) {
    std::fill(intensity, intensity + count, medium.empty() ? std::norm(d.mask.background) : uniform_intensity(medium));
    return;
  }
  // The direct integral takes no medium, so points below one go on to the series.
  if (medium.empty()) {
    std::set<double> xs(x, x + count), ys(y, y + count);
    const DirectSetup setup = direct_setup(x, y, count);
    // The series is priced by its number of lines and points: 100 points on a cut at one y give
    // min(100, 1) = 1 line and 100 points. On equal cost the series is taken.
    if (direct_cost(setup, gap_index, gap_index + 1) < series_cost(std::min(xs.size(), ys.size()), count)) {
      direct_intensity(gap_index, setup, x, y, count, intensity);
      return;
    }
  }
  // A point's index lands in exactly one tile's list, so the tiles write separate entries of
  // intensity and together fill it.
  const std::vector<std::vector<std::size_t>> by_tile = points_by_nearest_tile(x, y, count);
  for (std::size_t t = 0; t < by_tile.size(); ++t)
    if (!by_tile[t].empty()) tile_points_intensity(t, gap_index, medium, x, y, by_tile[t], intensity);
}

double FiniteEngine::uniform_intensity(const Medium& medium) const {
  // The background's plane wave of each direction alone, through the medium.
  const StudyDefinition& d = *in_.definition;
  // An empty medium would leave this at zero, so callers handle air themselves before coming here.
  double sum = 0;
  for (std::size_t l = 0; l < d.spectrum.lines.size(); ++l) {
    const double k0 = 2 * pi / d.spectrum.lines[l].wavelength;
    for (std::size_t dir = 0; dir < in_.directions.size(); ++dir) {
      double ktx, kty;
      tilt(dir, k0, ktx, kty);
      for (const TransferChannel& c : medium) {
        complex h = 1.0;
        // The tilt itself is the single plane wave asked for, hence the addresses of ktx and kty
        // as arrays of length 1. A channel without fill keeps h = 1 and counts by its weight
        // alone.
        if (c.fill) c.fill(d.spectrum.lines[l].wavelength, ktx, kty, &ktx, &kty, 1, &h);
        sum += in_.line_weights[l] * in_.directions[dir].weight * c.weight * std::norm(d.mask.background * h);
      }
    }
  }
  return sum;
}

std::size_t FiniteEngine::nearest_tile(double x, double y) const {
  std::size_t best = 0;
  double best_distance = std::numeric_limits<double>::infinity();
  for (std::size_t t = 0; t < tiles_.size(); ++t) {
    const TilePlan& tile = tiles_[t];
    // Zero inside the tile's span, else the distance to the nearer end. For a span from 0 to 10, x
    // = 12 gives max(-12, 0, 2) = 2, x = -3 gives 3 and x = 4 gives 0.
    const double dx = std::max({tile.x.origin - x, 0.0, x - in_.x[tile.x.first + tile.x.count - 1]});
    const double dy = std::max({tile.y.origin - y, 0.0, y - in_.y[tile.y.first + tile.y.count - 1]});
    // The strict comparison leaves a point equally near two tiles, or inside both, with the lower
    // index, so the choice is repeatable.
    if (std::hypot(dx, dy) < best_distance) {
      best_distance = std::hypot(dx, dy);
      best = t;
    }
  }
  return best;
}

std::vector<std::vector<std::size_t>> FiniteEngine::points_by_nearest_tile(const double* x, const double* y,
                                                                           std::size_t count) const {
  std::vector<std::vector<std::size_t>> by_tile(tiles_.size());
  for (std::size_t k = 0; k < count; ++k) by_tile[nearest_tile(x[k], y[k])].push_back(k);
  return by_tile;
}

void FiniteEngine::tile_points_intensity(std::size_t t, std::size_t gap_index, const Medium& medium, const double* x,
                                         const double* y, const std::vector<std::size_t>& points, double* intensity) const {
  const StudyDefinition& d = *in_.definition;
  const double gap = d.gaps[gap_index];
  const TilePlan& tile = tiles_[t];
  // Only air at zero gap is the bare transmission; a medium at zero gap still needs the series, to
  // apply its factor to each plane wave.
  if (!(gap > 0) && medium.empty()) {
    const MaskContent& content = tile_data_[t].content;
    for (std::size_t k : points) intensity[k] = std::norm(mask_transmission(content, x[k] - tile.x.origin, y[k] - tile.y.origin));
    return;
  }
  // Storage for a series that is not kept ready. It must live as long as the reference below,
  // which may point into it.
  SpectrumRows made;
  const SpectrumRows& spectrum = tile_spectrum(t, made);
  // Group by the coordinate with fewer distinct values among the points.
  std::map<double, std::vector<std::size_t>> rows, columns;
  for (std::size_t k : points) {
    rows[y[k]].push_back(k);
    columns[x[k]].push_back(k);
  }
  // Three points at y = 1 with x = 0, 1, 2 give one row against three columns, so at() runs once
  // and field() three times. Coordinates group only when exactly equal; a tiny difference costs
  // another pass but does not change the method.
  const bool by_rows = rows.size() <= columns.size();
  // Clears this tile's points alone, because the array also holds results of tiles already summed.
  for (std::size_t k : points) intensity[k] = 0;
  // Air passes through the channel loop once, with weight 1 and no factor.
  const std::size_t channels = medium.empty() ? 1 : medium.size();
  const std::size_t row = static_cast<std::size_t>(2 * tile.x.orders + 1);
  for (std::size_t l = 0; l < d.spectrum.lines.size(); ++l) {
    const double wavelength = d.spectrum.lines[l].wavelength, k0 = 2 * pi / wavelength;
    // The band depends on the wavelength, so it is found per line; without a positive gap the
    // engine's widest band stands in.
    const double limit = gap > 0 ? band(k0, gap) : widest_band_;
    for (std::size_t dir = 0; dir < in_.directions.size(); ++dir) {
      double ktx, kty;
      tilt(dir, k0, ktx, kty);
      for (std::size_t c = 0; c < channels; ++c) {
        const TransferChannel* channel = !medium.empty() && medium[c].fill ? &medium[c] : nullptr;
        const double weight = in_.line_weights[l] * in_.directions[dir].weight * (medium.empty() ? 1.0 : medium[c].weight);
        const LineSeries series{tile, spectrum, channel, wavelength, k0, limit, gap, ktx, kty, by_rows};
        std::vector<double> kx_row(row), ky_row(row);
        std::vector<complex> h(row, 1.0);
        for (const auto& [coordinate, group] : by_rows ? rows : columns) {
          const std::vector<complex> line = series.at(coordinate - (by_rows ? tile.y.origin : tile.x.origin), kx_row, ky_row, h);
          // Lines, directions and channels add as intensities: the modulus is squared before the
          // weight is applied, so they do not interfere.
          for (std::size_t k : group)
            intensity[k] += weight * std::norm(series.field(line, by_rows ? x[k] - tile.x.origin : y[k] - tile.y.origin));
        }
      }
    }
  }
}

void FiniteEngine::direct_intensity(std::size_t gap_index, const DirectSetup& setup, const double* x, const double* y,
                                    std::size_t count, double* intensity) const {
  const StudyDefinition& d = *in_.definition;
  const double gap = d.gaps[gap_index];
  std::fill(intensity, intensity + count, 0.0);
  if (!(gap > 0)) {
    // The direct setup's content takes the points' coordinates as they are, unlike a tile's
    // content, which counts from the tile's origin.
    for (std::size_t k = 0; k < count; ++k) intensity[k] = std::norm(mask_transmission(setup.content, x[k], y[k]));
    return;
  }
  std::vector<complex> field(count);
  for (std::size_t l = 0; l < d.spectrum.lines.size(); ++l) {
    const double k0 = 2 * pi / d.spectrum.lines[l].wavelength;
    // The plan does not depend on the direction, so one serves the whole inner loop.
    const DirectPlan plan = direct_plan(d.spectrum.lines[l].wavelength, gap, setup.reach, model_tolerance(d));
    for (std::size_t dir = 0; dir < in_.directions.size(); ++dir) {
      double ktx, kty;
      tilt(dir, k0, ktx, kty);
      direct_field(setup.content, plan, ktx, kty, x, y, count, field.data());
      const double weight = in_.line_weights[l] * in_.directions[dir].weight;
      // run_direct_map forms the same weight and adds in the same order to reach identical bits,
      // so a change to either sum must be made in both.
      for (std::size_t k = 0; k < count; ++k) intensity[k] += weight * std::norm(field[k]);
    }
  }
}

// The intensity at one spectral line under the caller's own directions, by the direct integral
// alone. The output needs room for every point that grid_points makes.
void FiniteEngine::check_intensities(const std::vector<study::Direction>& directions, std::size_t line,
                                     std::size_t gap_index, const std::vector<double>& x, const std::vector<double>& y,
                                     double* intensity) const {
  std::vector<double> px, py;
  grid_points(x, y, px, py);
  std::fill(intensity, intensity + px.size(), 0.0);
  if (px.empty()) return;
  const DirectSetup setup = direct_setup(px.data(), py.data(), px.size());
  const StudyDefinition& d = *in_.definition;
  const double gap = d.gaps[gap_index];
  // The transmission is returned without the directions' weights, so here the result does not
  // depend on the directions given.
  if (!(gap > 0) || !mask_extent_) {
    for (std::size_t k = 0; k < px.size(); ++k) intensity[k] = std::norm(mask_transmission(setup.content, px[k], py[k]));
    return;
  }
  const double wavelength = d.spectrum.lines[line].wavelength, k0 = 2 * pi / wavelength;
  const DirectPlan plan = direct_plan(wavelength, gap, setup.reach, model_tolerance(d));
  std::vector<complex> field(px.size());
  for (const study::Direction& dir : directions) {
    double ktx, kty;
    // The directions come from the caller and not from the engine's list, so the tilt is worked
    // out from the direction itself and not by index.
    tilt_wavevector(dir, k0, ktx, kty);
    direct_field(setup.content, plan, ktx, kty, px.data(), py.data(), px.size(), field.data());
    // The line's weight is left out, as this is one line's intensity and not its share of the
    // spectrum.
    for (std::size_t k = 0; k < px.size(); ++k) intensity[k] += dir.weight * std::norm(field[k]);
  }
}

}  // namespace proxsim::exact
