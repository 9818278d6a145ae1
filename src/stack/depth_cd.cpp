#include "stack/depth_cd.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "stack/film_stack.h"

namespace proxsim::stack {
namespace {

constexpr double degrees_per_radian = 57.295779513082320876798154814105;

// The slope of the least-squares line through (z, s) pairs.
double fitted_slope(const std::vector<double>& z, const std::vector<double>& s) {
  const double n = static_cast<double>(z.size());
  double mz = 0, ms = 0;
  for (std::size_t k = 0; k < z.size(); ++k) mz += z[k], ms += s[k];
  mz /= n, ms /= n;
  double szz = 0, szs = 0;
  for (std::size_t k = 0; k < z.size(); ++k) szz += (z[k] - mz) * (z[k] - mz), szs += (z[k] - mz) * (s[k] - ms);
  return szs / szz;
}

CdTable measure_at(const StudyDefinition& definition, const IntensityAtDepth& intensity, double depth) {
  const IntensityAt at = [&](std::size_t gap_index, const double* x, const double* y, std::size_t count, double* out) {
    intensity(gap_index, depth, x, y, count, out);
  };
  return measure(definition, at);
}

double cd_or_nothing(const CdRow& row) { return row.status == EdgeStatus::measured ? row.cd : no_value; }

}  // namespace

double sidewall_angle(double slope_left, double slope_right, Feature feature) {
  const double s = feature == Feature::resist ? 1.0 : -1.0;
  return 90.0 - s * (std::atan(slope_right) - std::atan(slope_left)) * degrees_per_radian / 2.0;
}

std::size_t wall_depth_count(const StudyDefinition& definition) {
  const FilmStack& stack = *definition.stack;
  const double thickness = stack.layers[stack.resist].thickness;
  double periods = 0;
  for (const SpectralLine& line : definition.spectrum.lines) {
    const StackOptics optics = stack_optics(stack, line.wavelength, definition.origin);
    periods = std::max(periods, thickness * 2 * optics.films[optics.resist].index.real() / line.wavelength);
  }
  return std::clamp<std::size_t>(static_cast<std::size_t>(std::ceil(8 * periods)) + 1, 3, 65);
}

namespace {

// A hole's or a shape's edges are measured on the contours of a map, which exists at the
// map's own plane only; through the depth only the measures along a cut are taken.
bool measured_along_a_cut(const Measurement& m) { return m.feature != Feature::hole && m.feature != Feature::edges; }

// The depth CDs of the whole study from those of its cut measures: a hole's or edges' rows
// hold NaN, in the CD table's order (measurement, gap, dose).
DepthCds spread_over_every_measure(const StudyDefinition& definition, const DepthCds& on_cuts) {
  DepthCds result;
  result.angle_depths = on_cuts.angle_depths;
  const std::size_t per_measure = definition.gaps.size() * definition.resist->doses.size();
  std::size_t taken = 0;
  for (const Measurement& m : definition.measurements) {
    for (std::size_t r = 0; r < per_measure; ++r) {
      const bool has = measured_along_a_cut(m);
      const std::size_t k = taken + r;
      result.cd_top.push_back(has ? on_cuts.cd_top[k] : no_value);
      result.cd_middle.push_back(has ? on_cuts.cd_middle[k] : no_value);
      result.cd_bottom.push_back(has ? on_cuts.cd_bottom[k] : no_value);
      result.sidewall_angle.push_back(has ? on_cuts.sidewall_angle[k] : no_value);
    }
    if (measured_along_a_cut(m)) taken += per_measure;
  }
  return result;
}

DepthCds measure_cuts_at_depths(const StudyDefinition& definition, const IntensityAtDepth& intensity) {
  DepthCds result;
  const double thickness = definition.stack->layers[definition.stack->resist].thickness;
  result.angle_depths = wall_depths(definition);
  const std::size_t planes = result.angle_depths.size();
  std::vector<CdTable> tables;
  for (const double depth : result.angle_depths) tables.push_back(measure_at(definition, intensity, depth));
  // The middle is one of the fit's planes when their count is odd, else measured on its own.
  const CdTable middle = planes % 2 == 1 ? tables[planes / 2] : measure_at(definition, intensity, thickness / 2);
  const std::size_t rows = tables.front().rows.size();
  for (std::size_t r = 0; r < rows; ++r) {
    result.cd_top.push_back(cd_or_nothing(tables.front().rows[r]));
    result.cd_middle.push_back(cd_or_nothing(middle.rows[r]));
    result.cd_bottom.push_back(cd_or_nothing(tables.back().rows[r]));
    std::vector<double> z, left, right;
    for (std::size_t k = 0; k < planes; ++k) {
      const CdRow& row = tables[k].rows[r];
      if (row.status != EdgeStatus::measured) continue;
      z.push_back(result.angle_depths[k]);
      left.push_back(row.left);
      right.push_back(row.right);
    }
    const Feature feature = definition.measurements[tables.front().rows[r].measurement].feature;
    // A wall is a wall only where the edge runs through the whole resist: a line that prints
    // in the top planes alone (or is lost at some depth) has no sidewall to fit.
    result.sidewall_angle.push_back(z.size() == planes ? sidewall_angle(fitted_slope(z, left), fitted_slope(z, right), feature)
                                                       : no_value);
  }
  return result;
}

}  // namespace

std::vector<double> wall_depths(const StudyDefinition& definition) {
  const double thickness = definition.stack->layers[definition.stack->resist].thickness;
  const std::size_t planes = wall_depth_count(definition);
  std::vector<double> depths;
  for (std::size_t k = 0; k < planes; ++k) {
    // The last plane is the resist's bottom itself: thickness × k / (planes − 1) rounds
    // above the thickness for some films (0.1, 0.2), which the stack refuses as outside.
    depths.push_back(k + 1 == planes ? thickness
                                     : std::min(thickness, thickness * static_cast<double>(k) / static_cast<double>(planes - 1)));
  }
  return depths;
}

std::vector<double> measured_depths(const StudyDefinition& definition) {
  std::vector<double> depths = wall_depths(definition);
  if (depths.size() % 2 == 0) depths.push_back(definition.stack->layers[definition.stack->resist].thickness / 2);
  return depths;
}

DepthCds measure_at_depths(const StudyDefinition& definition, const IntensityAtDepth& intensity) {
  if (!definition.stack || !definition.resist || definition.measurements.empty()) return {};
  StudyDefinition on_cuts = definition;
  on_cuts.measurements.clear();
  for (const Measurement& m : definition.measurements)
    if (measured_along_a_cut(m)) on_cuts.measurements.push_back(m);
  const DepthCds measured = on_cuts.measurements.empty() ? DepthCds{} : measure_cuts_at_depths(on_cuts, intensity);
  return spread_over_every_measure(definition, measured);
}

namespace {

bool has_cut_measures(const StudyDefinition& definition) {
  if (!definition.stack || !definition.resist) return false;
  for (const Measurement& m : definition.measurements)
    if (measured_along_a_cut(m)) return true;
  return false;
}

// The maps of one depth at a time, made when a measure first asks for that depth and kept
// until another is asked for: measure_at_depths measures depth after depth.
class DepthMaps {
 public:
  DepthMaps(const StudyPlan& plan, int threads, const StopToken& stop) : plan_(plan), stop_(stop) {
    options_.threads = threads;
    // The engine stops on false; a throw from inside its watch would leave its workers running.
    options_.progress = [this](std::size_t, std::size_t) {
      try {
        stop_.check();
        return true;
      } catch (const StudyError&) {
        return false;
      }
    };
  }

  void intensity(std::size_t gap_index, double depth, const double* x, const double* y, std::size_t count,
                 double* out) {
    stop_.check();
    if (!maps_ || depth_ != depth) {
      maps_.reset();
      maps_ = std::make_unique<StudyResult>(plan_.maps_at_depth(depth, options_));
      depth_ = depth;
      stop_.advance();
      const auto off_map = [this, depth](std::size_t g, const double* px, const double* py, std::size_t n, double* v) {
        plan_.intensity_at_depth(g, depth, px, py, n, v);
      };
      on_map_ = intensity_of_map(*maps_, off_map);
    }
    on_map_(gap_index, x, y, count, out);
  }

 private:
  const StudyPlan& plan_;
  const StopToken& stop_;
  RunOptions options_;
  std::unique_ptr<StudyResult> maps_;
  double depth_ = 0;
  IntensityAt on_map_;
};

}  // namespace

std::size_t depth_cd_work(const StudyDefinition& definition) {
  return has_cut_measures(definition) ? measured_depths(definition).size() : 0;
}

DepthCds measure_study_at_depths(const StudyPlan& plan, int threads, const StopToken& stop) {
  const StudyDefinition& definition = plan.definition();
  if (!has_cut_measures(definition)) return measure_at_depths(definition, {});
  if (plan.points_are_cheap()) {
    double last = std::numeric_limits<double>::quiet_NaN();
    return measure_at_depths(definition, [&](std::size_t g, double depth, const double* x, const double* y,
                                             std::size_t count, double* out) {
      stop.check();
      if (!(depth == last)) stop.advance();
      last = depth;
      plan.intensity_at_depth(g, depth, x, y, count, out);
    });
  }
  DepthMaps maps(plan, threads, stop);
  return measure_at_depths(definition, [&maps](std::size_t g, double depth, const double* x, const double* y,
                                               std::size_t count, double* out) {
    maps.intensity(g, depth, x, y, count, out);
  });
}

}  // namespace proxsim::stack
