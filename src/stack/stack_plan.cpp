#include "stack/stack_plan.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "engine/engine_words.h"
#include "stack/depth_cd.h"
#include "stack/film_stack.h"

namespace proxsim::stack {
namespace {

// A section's depth media made between two questions to the progress callback: some 10 ms
// of work at the few milliseconds one medium takes.
constexpr std::size_t media_between_asks = 4;
// The media a section holds at once: a medium's tables are 0.1 to 13 MiB (a thin resist to
// the largest table), so 16 MiB of them keeps a section's depths within some tens at a
// time (each pass of its engine then runs a few tens of depths, its set-up shared).
constexpr std::size_t section_media_bytes = std::size_t(16) << 20;
// Media of depths nobody planned kept for a caller asking again: a root finder at one depth
// asks it many times, and a sweep through the depth moves on.
constexpr std::size_t recent_depths_kept = 4;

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

// The media of a plan's planes and measured depths (`count` in all), made one by one and
// counted against the memory limit beside what the plan already holds: the ones still to
// make are taken as large as the largest made, so that thousands of depths are refused after
// the first few.
class MediaBudget {
 public:
  MediaBudget(const StudyDefinition& definition, const engine::EngineInputs& inputs, std::size_t maps, std::size_t count)
      : definition_(definition), limit_(inputs.memory_limit), base_(inputs.held_beside + maps), left_(count) {
    if (limit_ && base_ > limit_)
      engine::refuse_memory(definition, base_, limit_, " of working memory for its maps at every depth", advice);
  }
  waves::Medium make(double depth) {
    waves::Medium medium = stack_medium(*definition_.stack, definition_.spectrum.lines, depth, definition_.origin);
    const std::size_t bytes = waves::medium_bytes(medium);
    held_ += bytes;
    largest_ = std::max(largest_, bytes);
    left_ = left_ > 0 ? left_ - 1 : 0;
    const std::size_t need = base_ + held_ + left_ * largest_;
    if (limit_ && need > limit_) {
      const std::string what = " of working memory for its maps and the media of its " +
                               std::to_string(made_ + 1 + left_) + " depths (about " +
                               engine::bytes_text(largest_) + " each)";
      engine::refuse_memory(definition_, need, limit_, what.c_str(), advice);
    }
    ++made_;
    return medium;
  }
  std::size_t held() const { return held_; }
  std::size_t largest() const { return largest_; }

 private:
  static constexpr const char* advice = "use fewer depths, a smaller grid or fewer gaps";
  const StudyDefinition& definition_;
  std::size_t limit_, base_, left_, made_ = 0, held_ = 0, largest_ = 0;
};

// The maps a run holds for every plane, and beside them the depth average's mean.
std::size_t plane_maps_bytes(const StudyDefinition& definition, const engine::EngineInputs& inputs, std::size_t planes,
                             bool averaged) {
  const std::size_t per_plane = definition.gaps.size() * inputs.x.size() * inputs.y.size() * sizeof(double);
  return per_plane * (planes + (averaged ? 1 : 0));
}

// What prints through the depth on a finite mask is measured on the maps of one depth at a
// time (depth_cd.h), held beside the study's own.
bool measures_maps_at_depths(const StudyDefinition& definition) {
  return !definition.mask.lattice && depth_cd_work(definition) > 0;
}

// One section: its depths a few at a time (SectionPlan::depths_at_once), each batch's media
// made, run on the section's engine and let go, the maps copied into the section's place.
// Each depth's map is its own pass of the engine, so the batches change no bit.
SectionResult run_section(const SectionPlan& s, const StudyDefinition& definition, const RunOptions& options) {
  const std::size_t depths = s.depth.size(), gaps = definition.gaps.size(), points = s.along.size();
  SectionResult out;
  out.name = s.section.name;
  out.along = s.along;
  out.depth = s.depth;
  out.intensity.assign(gaps * depths * points, 0.0);  // (gaps, depths, 1, n) or (gaps, depths, n, 1): the same order
  for (std::size_t first = 0; first < depths; first += s.depths_at_once) {
    const std::size_t count = std::min(s.depths_at_once, depths - first);
    // This batch's share of the section's count.
    RunOptions batch = options;
    if (options.progress)
      batch.progress = [&options, first, count, depths](std::size_t done, std::size_t total) {
        const std::size_t whole = std::max<std::size_t>(total, 1);
        return options.progress(first * whole + std::min(done, whole) * count, depths * whole);
      };
    std::vector<waves::Medium> planes;
    for (std::size_t d = first; d < first + count; ++d) {
      // Each depth's medium is a table over the band: thousands of them take seconds, so the
      // caller is asked every few of them.
      if (planes.size() % media_between_asks == 0 && batch.progress && !batch.progress(0, 1))
        throw StudyError(StudyError::Kind::stopped, (definition.origin.empty() ? "study" : definition.origin) + ": stopped");
      planes.push_back(stack_medium(*definition.stack, definition.spectrum.lines, s.depth[d], definition.origin));
    }
    StudyResult cut;
    cut.x = s.section.cut.horizontal ? s.along : std::vector<double>{s.section.cut.at};
    cut.y = s.section.cut.horizontal ? std::vector<double>{s.section.cut.at} : s.along;
    s.engine->run(batch, planes, cut);
    for (std::size_t g = 0; g < gaps; ++g)
      std::copy_n(cut.intensity.begin() + static_cast<std::ptrdiff_t>(g * count * points), count * points,
                  out.intensity.begin() + static_cast<std::ptrdiff_t>((g * depths + first) * points));
  }
  return out;
}

}  // namespace

std::shared_ptr<const waves::Medium> StackPlan::medium_at(const StudyDefinition& definition, double depth) const {
  const auto planned = [](const waves::Medium& m) { return std::shared_ptr<const waves::Medium>(std::shared_ptr<void>(), &m); };
  for (std::size_t k = 0; k < depths.size(); ++k)
    if (depths[k] == depth) return planned(planes[k]);
  const auto at = std::lower_bound(measured_depths.begin(), measured_depths.end(), depth);
  if (at != measured_depths.end() && *at == depth) return planned(*measured_media[static_cast<std::size_t>(at - measured_depths.begin())]);
  // A depth nobody planned (a caller's own).
  std::lock_guard<std::mutex> hold(lock_);
  for (const auto& [kept_depth, medium] : recent_)
    if (kept_depth == depth) return medium;
  auto medium = std::make_shared<const waves::Medium>(
      stack_medium(*definition.stack, definition.spectrum.lines, depth, definition.origin));
  if (recent_.size() == recent_depths_kept) recent_.erase(recent_.begin());
  recent_.emplace_back(depth, medium);
  return medium;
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
  const std::size_t maps = plane_maps_bytes(definition, inputs, plan.depths.size(), definition.depth_average);
  // The depths the CDs through the resist are measured at, unless a plane stands there.
  if (definition.resist && !definition.measurements.empty()) {
    std::vector<double> measured = measured_depths(definition);
    std::sort(measured.begin(), measured.end());
    for (const double depth : measured) {
      if (std::find(plan.depths.begin(), plan.depths.end(), depth) != plan.depths.end()) continue;
      if (!plan.measured_depths.empty() && plan.measured_depths.back() == depth) continue;
      plan.measured_depths.push_back(depth);
    }
  }
  MediaBudget media(definition, inputs, maps, plan.depths.size() + plan.measured_depths.size());
  for (const double depth : plan.depths) plan.planes.push_back(media.make(depth));
  for (const double depth : plan.measured_depths) plan.measured_media.push_back(std::make_unique<waves::Medium>(media.make(depth)));
  // A section's media are made as it runs, each about as large as the planes' (the same
  // films and lines; the depth moves the tables' refinement little).
  const std::size_t section_medium = std::max<std::size_t>(media.largest(), 1);
  std::size_t sections_kept = 0, later_phase = 0;
  for (const Section& s : definition.sections) {
    SectionPlan section;
    section.section = s;
    section.along = spaced(s.cut.from, s.cut.to, s.points);
    section.depth = spaced(0, thickness, s.depth_points);
    section.depths_at_once = std::clamp<std::size_t>(section_media_bytes / section_medium, 1, section.depth.size());
    engine::EngineInputs cut = inputs;
    cut.x = s.cut.horizontal ? section.along : std::vector<double>{s.cut.at};
    cut.y = s.cut.horizontal ? std::vector<double>{s.cut.at} : section.along;
    cut.map_planes = section.depths_at_once;
    cut.plane_channels = plan.planes.empty() ? 1 : std::max<std::size_t>(1, plan.planes.front().size());
    cut.held_beside = 0;
    section.engine = make_engine(std::move(cut));
    sections_kept += definition.gaps.size() * section.depth.size() * section.along.size() * sizeof(double);
    later_phase = std::max(later_phase, section.engine->working_memory(1) + section.depths_at_once * section_medium);
    plan.sections.push_back(std::move(section));
  }
  if (measures_maps_at_depths(definition)) later_phase = std::max(later_phase, plane_maps_bytes(definition, inputs, 1, false));
  plan.held_bytes = media.held() + (maps - plane_maps_bytes(definition, inputs, plan.depths.size(), false)) +
                    sections_kept + later_phase;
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
  for (std::size_t k = 0; k < plan.sections.size(); ++k)
    result.sections.push_back(run_section(plan.sections[k], definition, phases.phase(1 + k)));
  if (definition.swing)
    result.swing = study_swing(definition, source_points, phases.phase(1 + plan.sections.size()).progress);
}

}  // namespace proxsim::stack
