// The face every study engine offers the plan: what it needs (the inputs a plan gathers once)
// and what it does (maps, points, the source's check, memory and a summary). The plan picks
// one engine for the study's model and mask, once; nothing after asks the model again.
//
// The engines: the Fresnel model's corner products (fresnel_model/), the exact model's
// transforms of a finite mask (exact/), and the diffraction orders of a periodic mask under
// either model (periodic/).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mask/mask_content.h"
#include "proxsim/study.hpp"
#include "source/source_sampling.h"
#include "waves/transfer.h"

namespace proxsim::engine {

using waves::Medium;

struct EngineInputs {
  const StudyDefinition* definition = nullptr;
  std::vector<Shape> shapes;  // in painting order: the layout's, then the mask's own
  std::vector<RoundEnd> round_ends;  // of the layout's round-ended paths
  // How a refusal names shape n of shapes (then of round_ends): where a layout holds it, or
  // its number among the listed shapes. Empty: by its number in shapes.
  mask::ShapeNames shape_names;
  std::vector<study::Direction> directions;
  std::vector<double> line_weights;  // normalised
  std::vector<double> x, y;          // the map's grid
  std::size_t memory_limit = 0;  // bytes
  // The observation planes per gap a run's maps hold (a film stack's depths; 1 in air).
  std::size_t map_planes = 1;
  // The channels of each plane's medium (waves/transfer.h; 1 in air), which a run may fold
  // together: the fields it holds at once.
  std::size_t plane_channels = 1;
  // Bytes the plan holds beside the engine through a run (the program itself, a film stack's
  // media, its sections), which the engine's working memory and its limit count too.
  std::size_t held_beside = 0;
  // The engine serves check_intensities alone (the source's probe while it is sampled): it
  // keeps nothing that only maps and points read.
  bool probe_only = false;
  // The plan's maps are computed elsewhere (PlanOptions::maps_elsewhere): nothing that only
  // maps read need be made.
  bool maps_elsewhere = false;
  // The media below the gap whose maps and points the plan will ask for (a film stack's
  // planes and the depths its CDs are measured at), owned by the plan and outliving the
  // engine's use: an engine may make at prepare what each needs, so that calls only read it.
  std::vector<const waves::Medium*> point_media;
};

class Engine {
 public:
  virtual ~Engine() = default;
  // Bytes a run with this many threads needs at most, what the plan holds beside the engine
  // (EngineInputs::held_beside) included.
  virtual std::size_t working_memory(int threads) const = 0;
  // What the plan decided: margin, period or tiles, transform sizes (empty: nothing to say).
  virtual std::string summary() const = 0;
  // How the engine holds the mask, said beside the count of shapes (the Fresnel model's
  // corners and classes); empty when the summary says it all.
  virtual std::string mask_note() const { return {}; }
  // Every map for each gap and each observation plane (planes empty: one plane in air):
  // result.intensity of shape (gaps, planes, ny, nx), x fastest.
  virtual void run(const RunOptions& options, const std::vector<Medium>& planes, StudyResult& result) const = 0;
  // The intensity at arbitrary points for one gap, in air, as the map has it: by default the
  // medium overload's with the empty medium (air), for an engine that sums its plane waves
  // below any medium alike.
  virtual void intensity_at(std::size_t gap_index, const double* x, const double* y, std::size_t count,
                            double* intensity) const {
    intensity_at(gap_index, Medium{}, x, y, count, intensity);
  }
  // For holding the source's sampling to this model: the intensity at every (x[i], y[j])
  // under other directions (weights summing to 1), for one line and gap, in air, and the
  // work of one point and direction in complex multiply-adds.
  virtual void check_intensities(const std::vector<study::Direction>& directions, std::size_t line,
                                 std::size_t gap_index, const std::vector<double>& x, const std::vector<double>& y,
                                 double* intensity) const = 0;
  virtual double check_work_per_point() const = 0;
  // Where one direction alone is cheap (a periodic mask's orders), the source's sampling is
  // held to it direction by direction: the count of values that give the map under one
  // direction everywhere (0: not offered), those values for one line and gap in air, and
  // their work in complex multiply-adds.
  virtual std::size_t direction_sample_count() const { return 0; }
  virtual void direction_samples(const study::Direction& direction, std::size_t line, std::size_t gap_index,
                                 double* samples) const {
    (void)direction, (void)line, (void)gap_index, (void)samples;
  }
  virtual double direction_sample_work() const { return 0; }
  // The same below a medium (a film stack's plane): each channel's field summed from the
  // plane waves with its factor h, the intensity Σ weight |U|². `medium` must outlive the
  // engine's use of it (a periodic mask keeps its coefficients per medium). Empty: in air.
  virtual void intensity_at(std::size_t gap_index, const Medium& medium, const double* x, const double* y,
                            std::size_t count, double* intensity) const = 0;
  // Whether a single point costs what a map point does (the Fresnel model's line sums, a
  // periodic mask's series): what prints is then placed on the exact intensity; otherwise
  // on the map, interpolated.
  virtual bool points_are_cheap() const = 0;
  // What StudyPlan::least_part says: the fewest points a side of a part of the map planned
  // on its own; zero where any part costs only its points.
  virtual GridPart least_part() const { return {}; }
  // The intensity of one gap in air at many points near the map, for placing what prints:
  // where single points are dear, made once (on `threads` threads, 0: one per core) at about
  // the cost of a map and then cheap at every point; the same intensity intensity_at gives.
  // Empty where intensity_at itself is cheap enough. `progress` is asked about every 50 ms
  // while it is made (passes done of the whole); false stops it, which throws
  // StudyError(stopped) and keeps nothing. The working memory counts one gap's at a time.
  using PointsIntensity = std::function<void(const double* x, const double* y, std::size_t count, double* intensity)>;
  using BuildProgress = std::function<bool(std::size_t done, std::size_t total)>;
  virtual PointsIntensity refined_intensity(std::size_t /*gap_index*/, int /*threads*/,
                                            const BuildProgress& /*progress*/) const {
    return {};
  }
};

// Makes the engine of the plan's choice for other inputs (a section's cut, a refined source),
// so that a room below the plan never chooses a model itself.
using EngineMaker = std::function<std::unique_ptr<Engine>(EngineInputs)>;

}  // namespace proxsim::engine
