// What a plan adds to the exact model's run for a film stack: the observation planes (one
// medium per depth, or the nodes of the depth average), the sections (each its own small
// engine over the cut, one plane per depth), the swing curve.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "proxsim/study.hpp"

namespace proxsim::stack {

struct SectionPlan {
  Section section;
  std::vector<double> along, depth;
  std::unique_ptr<engine::Engine> engine;  // its grid: the cut, its maps depths_at_once planes
  // The depths whose media a run makes and runs at once: a medium's tables take up to some
  // MiB, so thousands of depths are streamed through the engine a few at a time.
  std::size_t depths_at_once = 1;
};

struct StackPlan {
  std::vector<waves::Medium> planes;   // the map's observation planes
  std::vector<double> depths;          // the depth of each plane
  std::vector<double> average_weights;  // the depth average's weights (empty: a map per plane)
  std::vector<SectionPlan> sections;
  // Bytes the plan holds beside the map's engine through a run: the media of its planes and
  // measured depths, the depth average's mean maps, the sections' maps, and the largest of
  // what a later phase makes at once (a section's run and its depths' media, or the maps of
  // one measured depth).
  std::size_t held_bytes = 0;

  // The media at the depths the plan measures at (its CDs through the depth), made when it
  // is planned, by increasing depth.
  std::vector<double> measured_depths;
  std::vector<std::unique_ptr<waves::Medium>> measured_media;

  // The medium at any depth for the intensity at points: a plane's or a measured depth's,
  // read without a lock (the pointer owns nothing); another depth's is made under a lock and
  // kept among the last few asked for, which a caller asking depth after depth reuses
  // without the plan growing by a medium per depth. Thread-safe.
  std::shared_ptr<const waves::Medium> medium_at(const StudyDefinition& definition, double depth) const;

  // Every medium the plan made (its planes, its measured depths), for the engine to prepare.
  std::vector<const waves::Medium*> point_media() const;

 private:
  mutable std::mutex lock_;
  mutable std::vector<std::pair<double, std::shared_ptr<const waves::Medium>>> recent_;  // the latest last
};

// Plans the stack of definition (which has one) for the engine made from `inputs` (the map's),
// preparing an engine per section over its cut with the plan's own maker. Refuses with
// StudyError(memory) as soon as the maps of its planes and the media made for them pass
// inputs.memory_limit beside inputs.held_beside.
std::unique_ptr<StackPlan> plan_stack(const StudyDefinition& definition, const engine::EngineInputs& inputs,
                                      const engine::EngineMaker& make_engine);

// Runs the map's planes on `engine` into result (the depth average combined into one map of
// depth NaN), then the sections, then the swing curve over the sampled source.
void run_stack(const StackPlan& plan, const engine::Engine& engine, const StudyDefinition& definition,
               const std::vector<SourcePoint>& source_points, const RunOptions& options, StudyResult& result);

}  // namespace proxsim::stack
