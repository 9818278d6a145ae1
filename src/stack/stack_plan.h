// What a plan adds to the exact model's run for a film stack: the observation planes (one
// medium per depth, or the nodes of the depth average), the sections (each its own small
// engine over the cut, one plane per depth), the swing curve.
#pragma once

#include <map>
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
  std::unique_ptr<engine::Engine> engine;  // its grid: the cut
};

struct StackPlan {
  std::vector<waves::Medium> planes;   // the map's observation planes
  std::vector<double> depths;          // the depth of each plane
  std::vector<double> average_weights;  // the depth average's weights (empty: a map per plane)
  std::vector<SectionPlan> sections;

  // The medium at any depth for the intensity at points, made once per depth and kept (an
  // engine may keep what it computed for a medium by its address). Thread-safe.
  const waves::Medium& medium_at(const StudyDefinition& definition, double depth) const;

 private:
  mutable std::mutex lock_;
  mutable std::map<double, std::unique_ptr<waves::Medium>> at_depth_;
};

// Plans the stack of definition (which has one) for the engine made from `inputs` (the map's),
// preparing an engine per section over its cut with the plan's own maker.
std::unique_ptr<StackPlan> plan_stack(const StudyDefinition& definition, const engine::EngineInputs& inputs,
                                      const engine::EngineMaker& make_engine);

// Runs the map's planes on `engine` into result (the depth average combined into one map of
// depth NaN), then the sections, then the swing curve over the sampled source.
void run_stack(const StackPlan& plan, const engine::Engine& engine, const StudyDefinition& definition,
               const std::vector<SourcePoint>& source_points, const RunOptions& options, StudyResult& result);

}  // namespace proxsim::stack
