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

  // The media at the depths the plan measures at (its CDs through the depth), made when it
  // is planned, by increasing depth.
  std::vector<double> measured_depths;
  std::vector<std::unique_ptr<waves::Medium>> measured_media;

  // The medium at any depth for the intensity at points: a plane's or a measured depth's,
  // read without a lock; another depth's is made once, under a lock, and kept. Thread-safe.
  const waves::Medium& medium_at(const StudyDefinition& definition, double depth) const;

  // Every medium the plan made (its planes, its measured depths), for the engine to prepare.
  std::vector<const waves::Medium*> point_media() const;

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
