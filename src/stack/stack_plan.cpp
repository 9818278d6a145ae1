#include "stack/stack_plan.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "stack/depth_cd.h"
#include "stack/film_stack.h"

namespace proxsim::stack {
namespace {

// A section's depth media made between two questions to the progress callback: some 10 ms
// of work at the few milliseconds one medium takes.
constexpr std::size_t media_between_asks = 4;

std::vector<double> spaced(double from, double to, int points) {
  std::vector<double> values(static_cast<std::size_t>(points));
  for (int k = 0; k < points; ++k)
    values[static_cast<std::size_t>(k)] = points == 1 ? from : from + (to - from) * k / (points - 1.0);
  return values;
}

// The run's phases (the map's planes, each section, the swing curve) told to the caller as
// one count, so that a bar runs once over the whole run: each phase takes an equal share of
// the passes of one engine run (source directions × lines × gaps), and its own count is
// scaled into its share. A phase's false stops the run, as the engine's does.
class RunPhases {
 public:
  RunPhases(const RunOptions& options, std::size_t phases, std::size_t share)
      : caller_(options), share_(std::max<std::size_t>(share, 1)), phases_(phases) {}

  // The options of phase k: the caller's threads, and its progress moved into the share.
  RunOptions phase(std::size_t k) const {
    RunOptions options = caller_;
    if (!caller_.progress) return options;
    options.progress = [this, k](std::size_t done, std::size_t total) {
      const double part = total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 0.0;
      const std::size_t whole = share_ * phases_;
      const std::size_t at = k * share_ + static_cast<std::size_t>(part * static_cast<double>(share_));
      return caller_.progress(std::min(at, whole - 1), whole);
    };
    return options;
  }

 private:
  const RunOptions& caller_;
  std::size_t share_, phases_;
};

}  // namespace

const waves::Medium& StackPlan::medium_at(const StudyDefinition& definition, double depth) const {
  for (std::size_t k = 0; k < depths.size(); ++k)
    if (depths[k] == depth) return planes[k];
  const auto at = std::lower_bound(measured_depths.begin(), measured_depths.end(), depth);
  if (at != measured_depths.end() && *at == depth) return *measured_media[static_cast<std::size_t>(at - measured_depths.begin())];
  // A depth nobody planned (a caller's own): rare, so made here once and kept.
  std::lock_guard<std::mutex> hold(lock_);
  std::unique_ptr<waves::Medium>& medium = at_depth_[depth];
  if (!medium)
    medium = std::make_unique<waves::Medium>(
        stack_medium(*definition.stack, definition.spectrum.lines, depth, definition.origin));
  return *medium;
}

std::vector<const waves::Medium*> StackPlan::point_media() const {
  std::vector<const waves::Medium*> out;
  for (const waves::Medium& m : planes) out.push_back(&m);
  for (const auto& m : measured_media) out.push_back(m.get());
  return out;
}

std::unique_ptr<StackPlan> plan_stack(const StudyDefinition& definition, const engine::EngineInputs& inputs,
                                      const engine::EngineMaker& make_engine) {
  auto made = std::make_unique<StackPlan>();
  StackPlan& plan = *made;
  const FilmStack& stack = *definition.stack;
  const std::vector<SpectralLine>& lines = definition.spectrum.lines;
  const double thickness = stack.layers[stack.resist].thickness;
  if (definition.depth_average) {
    depth_average_nodes(stack, lines, plan.depths, plan.average_weights, definition.origin);
  } else {
    plan.depths = definition.depths.empty() ? std::vector<double>{0.0} : definition.depths;
  }
  for (const double depth : plan.depths) plan.planes.push_back(stack_medium(stack, lines, depth, definition.origin));
  // The depths the CDs through the resist are measured at, unless a plane stands there.
  if (definition.resist && !definition.measurements.empty()) {
    std::vector<double> measured = measured_depths(definition);
    std::sort(measured.begin(), measured.end());
    for (const double depth : measured) {
      if (std::find(plan.depths.begin(), plan.depths.end(), depth) != plan.depths.end()) continue;
      if (!plan.measured_depths.empty() && plan.measured_depths.back() == depth) continue;
      plan.measured_depths.push_back(depth);
      plan.measured_media.push_back(
          std::make_unique<waves::Medium>(stack_medium(stack, lines, depth, definition.origin)));
    }
  }
  for (const Section& s : definition.sections) {
    SectionPlan section;
    section.section = s;
    section.along = spaced(s.cut.from, s.cut.to, s.points);
    section.depth = spaced(0, thickness, s.depth_points);
    engine::EngineInputs cut = inputs;
    cut.x = s.cut.horizontal ? section.along : std::vector<double>{s.cut.at};
    cut.y = s.cut.horizontal ? std::vector<double>{s.cut.at} : section.along;
    section.engine = make_engine(std::move(cut));
    plan.sections.push_back(std::move(section));
  }
  return made;
}

void run_stack(const StackPlan& plan, const engine::Engine& engine, const StudyDefinition& definition,
               const std::vector<SourcePoint>& source_points, const RunOptions& options, StudyResult& result) {
  const std::size_t passes = definition.gaps.size() * definition.spectrum.lines.size() * source_points.size();
  const RunPhases phases(options, 1 + plan.sections.size() + (definition.swing ? 1 : 0), passes);
  engine.run(phases.phase(0), plan.planes, result);
  const std::size_t cells = result.x.size() * result.y.size(), gaps = definition.gaps.size();
  if (!plan.average_weights.empty()) {
    // Σ_k w_k I(z_k) per gap, in node order: the Gauss–Legendre mean through the resist.
    std::vector<double> mean(gaps * cells, 0.0);
    const std::size_t planes = plan.planes.size();
    for (std::size_t g = 0; g < gaps; ++g)
      for (std::size_t p = 0; p < planes; ++p) {
        const double w = plan.average_weights[p];
        const double* map = result.intensity.data() + (g * planes + p) * cells;
        double* out = mean.data() + g * cells;
        for (std::size_t c = 0; c < cells; ++c) out[c] += w * map[c];
      }
    result.intensity = std::move(mean);
    result.depths = {std::numeric_limits<double>::quiet_NaN()};
  } else {
    result.depths = plan.depths;
  }
  for (std::size_t k = 0; k < plan.sections.size(); ++k) {
    const SectionPlan& s = plan.sections[k];
    const RunOptions section = phases.phase(1 + k);
    std::vector<waves::Medium> planes;
    for (const double depth : s.depth) {
      // Each depth's medium is a table over the band: thousands of them take seconds, so the
      // caller is asked, at the start of the section's share, every few of them.
      if (planes.size() % media_between_asks == 0 && section.progress && !section.progress(0, 1))
        throw StudyError(StudyError::Kind::stopped, (definition.origin.empty() ? "study" : definition.origin) + ": stopped");
      planes.push_back(stack_medium(*definition.stack, definition.spectrum.lines, depth, definition.origin));
    }
    StudyResult cut;
    cut.x = s.section.cut.horizontal ? s.along : std::vector<double>{s.section.cut.at};
    cut.y = s.section.cut.horizontal ? std::vector<double>{s.section.cut.at} : s.along;
    s.engine->run(section, planes, cut);
    SectionResult out;
    out.name = s.section.name;
    out.along = s.along;
    out.depth = s.depth;
    out.intensity = std::move(cut.intensity);  // (gaps, depths, 1, n) or (gaps, depths, n, 1): the same order
    result.sections.push_back(std::move(out));
  }
  if (definition.swing)
    result.swing = study_swing(definition, source_points, phases.phase(1 + plan.sections.size()).progress);
}

}  // namespace proxsim::stack
