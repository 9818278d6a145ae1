// Planning and running a study: the plan reads the mask (its layout and its own shapes),
// samples the source, chooses the engine for the study's model and mask once, and keeps it;
// a run only executes the engine (with a film stack, plane by plane).
//
// The engines: fresnel_model/ (the Fresnel model's corner products), exact/ (the exact
// model on a finite mask) and periodic/ (a periodic mask's orders under either model), all
// behind engine/engine.h.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>

#include "definition/validate.h"
#include "engine/engine_words.h"
#include "exact/exact_engine.h"
#include "fresnel_model/fresnel_engine.h"
#include "fresnel_model/paraxial_estimate.h"
#include "layout/layout.h"
#include "periodic/periodic_engine.h"
#include "resist/resist.h"
#include "platform/numbers.h"
#include "proxsim/study.hpp"
#include "source/source_sampling.h"
#include "stack/film_stack.h"
#include "stack/stack_plan.h"
#include "study/gap_levels.h"
#include "study/gap_map_run.h"
#include "waves/gap_travel.h"

namespace proxsim {
namespace {

using study::Direction;

[[noreturn]] void refuse(const std::string& message) { throw StudyError(StudyError::Kind::input, message); }

std::string where(const StudyDefinition& definition) { return engine::origin_of(definition); }

double as_double(std::size_t n) { return static_cast<double>(n); }

std::size_t machine_memory() {
  const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
  return pages > 0 && page > 0 ? static_cast<std::size_t>(pages) * static_cast<std::size_t>(page)
                               : std::size_t(8) << 30;
}

// The axis's points first to first + count − 1, as the sheet forms its grid: x = i × dx + x_min.
std::vector<double> axis_coordinates(const Axis& axis, std::size_t first, std::size_t count) {
  std::vector<double> values(count);
  const double step = axis.points > 1 ? (axis.to - axis.from) / (axis.points - 1) : 0.0;
  for (std::size_t k = 0; k < count; ++k) {
    const int i = static_cast<int>(first + k);
    values[k] = axis.points > 1 ? i * step + axis.from : axis.from;
  }
  return values;
}

std::vector<double> axis_coordinates(const Axis& axis) {
  return axis_coordinates(axis, 0, static_cast<std::size_t>(axis.points));
}

// A part's coordinates along one axis: the whole grid's points from `first` on, the same
// doubles one run computes (the part's own from and to spaced again would differ from them in
// the last bits). The part's axis must begin and end on them.
std::vector<double> part_coordinates(const StudyDefinition& definition, const char* name, const Axis& part,
                                     const Axis& whole, std::size_t first) {
  const std::size_t count = static_cast<std::size_t>(part.points), points = static_cast<std::size_t>(std::max(whole.points, 0));
  std::vector<double> values;
  if (first < points && count <= points - first) values = axis_coordinates(whole, first, count);
  if (values.empty() || values.front() != part.from || values.back() != part.to)
    refuse(where(definition) + ": grid: the part's " + name + " axis does not lie on the whole grid's points from " +
           std::to_string(first) + " on; give a part cut from the grid it names");
  return values;
}

// Where the source's directions stop meaning anything under the Fresnel model. It shifts the
// image of a wave tilted by θ by gap × θ, where the wave's own image lies at gap × tan θ, and
// propagates the fringes about the tilt as about the axis, where they see a gap about
// 1 / cos³θ as long. Past 0.5 rad (29°) the shift is 9 % short and that gap 40 % long: the
// maps would mean nothing.
constexpr double paraxial_limit = 0.5;

// Checked before sampling: a lattice over angles that wide would only waste time. Angles of
// π/2 or more are no direction at all, and the sampling says so.
void refuse_source_past_the_paraxial_limit(const StudyDefinition& definition) {
  const double widest = study::largest_angle(definition.source);
  if (!(widest > paraxial_limit && widest < pi / 2)) return;
  char angle[32];
  std::snprintf(angle, sizeof angle, "%.3g", widest);
  refuse(where(definition) + ": source: its directions reach " + angle +
         " rad from the axis, past the 0.5 rad (29 degrees) where the Fresnel model stops meaning anything: it "
         "shifts a tilted wave's image by gap x theta where it lies at gap x tan(theta), and its fringes see a gap "
         "1/cos^3(theta) as long; give a source within 0.5 rad");
}

// The program's own resident memory before a study allocates anything (its code, its
// libraries and their tables), counted so that the working memory is what the process
// holds at its peak: 7.3 MiB for `proxsim --version` and 8.6 MiB for a study of nine points,
// measured (a host of the library holds its own, which this stands for).
constexpr std::size_t program_bytes = std::size_t(8) << 20;

// What the plan keeps; StudyPlan::Plan is this, under the name the public header gives it.
struct Prepared {
  StudyDefinition definition;
  std::vector<SourcePoint> source_points;
  std::vector<Direction> directions;
  study::SampledSource sampling;
  std::vector<double> line_weights;  // normalised
  std::vector<double> x, y;
  std::size_t shape_count = 0;
  std::string layout_summary;
  std::size_t memory_limit = 0;
  bool maps_elsewhere = false;  // PlanOptions::maps_elsewhere
  std::size_t caller_bytes = 0;  // PlanOptions::held_beside
  // The one engine of the study's model and mask.
  std::unique_ptr<engine::Engine> engine;
  // A film stack below the gap: the engine's observation planes and sections.
  std::unique_ptr<stack::StackPlan> stack;
  // A gap varying over the field: its tiles, whose levels are the definition's gaps.
  std::optional<study::GapLevels> gap_levels;
  // Under the Fresnel model: its estimated paraxial error, and the warning when that is above
  // the study's paraxial_warning.
  ParaxialEstimate paraxial;
  std::string paraxial_warning;
  // A gap travel over a finite mask: the engine's definition, whose gaps are the travel's
  // nodes, and their weights; the plan's one map is their weighed sum. Empty otherwise (a
  // periodic mask's engine averages in closed form over the plan's own definition).
  std::optional<StudyDefinition> node_definition;
  std::vector<double> travel_weights;
};

// The definition the engine works on: the plan's, or a finite mask's travel nodes.
const StudyDefinition& engine_definition(const Prepared& plan) {
  return plan.node_definition ? *plan.node_definition : plan.definition;
}

// The gaps a study's light crosses: its list, or a travel's two ends.
std::vector<double> gaps_spanned(const StudyDefinition& definition) {
  if (!definition.gap_travel) return definition.gaps;
  return {definition.gap_travel->from, definition.gap_travel->to};
}

// A travel over a finite mask is summed from single gaps: the Gauss–Legendre nodes of the
// travel, as many as the band's fastest cross term e^{iΔz} asks (waves/gap_travel.h), each a
// gap of the engine's definition. The plan's own definition keeps the travel's centre as its
// one gap, which its map is labelled with.
void plan_gap_travel(Prepared& plan) {
  StudyDefinition& d = plan.definition;
  if (!d.gap_travel) return;
  d.gaps = {d.gap_travel->centre()};
  if (d.mask.lattice) return;
  double shortest = d.spectrum.lines.front().wavelength;
  for (const SpectralLine& line : d.spectrum.lines) shortest = std::min(shortest, line.wavelength);
  const double delta = waves::largest_delta_kz(2 * pi / shortest, d.gap_travel->from);
  waves::TravelRule rule = waves::travel_rule(*d.gap_travel, delta, model_tolerance(d));
  plan.node_definition = d;
  plan.node_definition->gap_travel.reset();
  plan.node_definition->gaps = std::move(rule.gaps);
  plan.travel_weights = std::move(rule.weights);
}

// The nodes' maps (gaps, planes, ny, nx) summed with their weights into one.
void sum_travel_maps(const std::vector<double>& weights, StudyResult& result) {
  const std::size_t size = result.intensity.size() / weights.size();
  std::vector<double> map(size, 0.0);
  for (std::size_t g = 0; g < weights.size(); ++g)
    for (std::size_t e = 0; e < size; ++e) map[e] += weights[g] * result.intensity[g * size + e];
  result.intensity = std::move(map);
}

// The maps alone, before anything is read, painted or sampled: a study far past its limit
// is refused at once.
void refuse_maps_past_the_limit(const StudyDefinition& definition, std::size_t limit) {
  const double planes = definition.stack && !definition.depth_average ? std::max<double>(1, as_double(definition.depths.size())) : 1;
  const double maps = definition.gap_map ? 1 : as_double(definition.gaps.size());  // a gap map is one map
  const double maps_bytes = maps * planes * definition.grid.x.points * definition.grid.y.points * 8.0;
  if (maps_bytes > as_double(limit))
    engine::refuse_memory(definition, static_cast<std::size_t>(maps_bytes), limit,
                          " of working memory for its maps alone");
}

// The mask's shapes in painting order: the layout's (read within the window and the reach
// of the study's optics), then the mask's own.
struct MaskShapes {
  std::vector<Shape> shapes;
  std::vector<RoundEnd> round_ends;
  std::string layout_summary;
  mask::ShapeNames names;  // with a layout: a refusal's names of the shapes
};

// How a refusal names the shapes of a mask with a layout: the layout's by their element,
// cell, layer and place (the file read again, only then), the listed ones by their number
// among the mask's own shapes, as the study file counts them; round ends after them all.
mask::ShapeNames layout_shape_names(const StudyDefinition& definition, const layout::LayoutOptics& optics,
                                    std::size_t layout_shapes) {
  static const char* const kinds[] = {"rectangle", "polygon", "circle"};  // in Shape's order
  std::vector<std::uint8_t> listed;
  for (const Shape& shape : definition.mask.shapes) listed.push_back(static_cast<std::uint8_t>(shape.index()));
  const double unit = unit_in_um(definition.unit);
  return [source = *definition.mask.layout, unit, grid = definition.grid, optics, layout_shapes,
          listed = std::move(listed)](std::size_t n) -> std::string {
    if (n >= layout_shapes && n - layout_shapes < listed.size())
      return "shape " + std::to_string(n - layout_shapes + 1) + " (a " + kinds[listed[n - layout_shapes]] + ")";
    const bool round_end = n >= layout_shapes;
    const std::size_t index = round_end ? n - layout_shapes - listed.size() : n;
    const std::string where = layout::describe_layout_shape(source, unit, grid, optics, index, round_end);
    if (!where.empty()) return "the layout's " + where;
    return round_end ? std::string("the round end of a layout path") : "layout shape " + std::to_string(n + 1);
  };
}

MaskShapes load_shapes(const StudyDefinition& definition, std::size_t limit) {
  MaskShapes out;
  if (definition.mask.layout) {
    // The optics the layout's margin is held to.
    double largest_gap = 0, longest = definition.spectrum.lines.front().wavelength;
    const std::vector<double> gaps = gaps_spanned(definition);
    for (double gap : gaps) largest_gap = std::max(largest_gap, gap);
    for (const SpectralLine& line : definition.spectrum.lines) longest = std::max(longest, line.wavelength);
    layout::LayoutOptics optics;
    optics.fresnel_length = std::sqrt(longest * largest_gap);
    double angle = definition.source.half_angle;
    angle = std::max({angle, definition.source.outer, definition.source.centre + definition.source.radius, 3 * definition.source.sigma});
    for (const SourcePoint& p : definition.source.points) angle = std::max(angle, std::hypot(p.theta_x, p.theta_y));
    optics.blur = largest_gap * angle;
    optics.tolerance = model_tolerance(definition);
    if (definition.model == Model::exact) {
      double step = std::max(1.0, std::abs(definition.mask.background));
      for (const LayoutLayer& layer : definition.mask.layout->layers)
        step = std::max(step, std::abs(layer.transmission - definition.mask.background));
      optics.exact = true;
      for (double gap : gaps)
        if (gap > 0)
          optics.exact_margin = std::max(optics.exact_margin, exact::exact_margin(gap, longest, step, model_tolerance(definition),
                                                                                    gap * std::tan(std::min(angle, 1.5))));
    }
    layout::LayoutShapes loaded =
        layout::load_layout_shapes(*definition.mask.layout, unit_in_um(definition.unit), definition.grid, optics, limit);
    out.names = layout_shape_names(definition, optics, loaded.shapes.size());
    out.shapes = std::move(loaded.shapes);
    out.round_ends = std::move(loaded.round_ends);
    out.layout_summary = loaded.summary;
  }
  out.shapes.insert(out.shapes.end(), definition.mask.shapes.begin(), definition.mask.shapes.end());
  return out;
}

// The source's directions as the plan keeps them, from a sampling.
void take_sampling(Prepared& plan, study::SampledSource sampling) {
  plan.sampling = std::move(sampling);
  plan.directions = plan.sampling.directions;
  plan.source_points.clear();
  for (const Direction& d : plan.directions) plan.source_points.push_back({d.theta_x, d.theta_y, d.weight});
}

// What a sampling measured, between the plan's own record (study::SampledSource) and the one
// that travels with its directions (SampledDirections), either way.
template <typename From, typename To>
void copy_sampling_record(const From& from, To& to) {
  to.lattice_steps = from.lattice_steps;
  to.cells = from.cells;
  to.estimated_error = from.estimated_error;
  to.tolerance_met = from.tolerance_met;
  to.mask_checked = from.mask_checked;
}

// The directions a plan of the same study sampled, as this plan keeps them. They come from
// another process (a Dask tile's plan): what could not have been sampled is refused.
study::SampledSource given_sampling(const StudyDefinition& definition, const SampledDirections& given) {
  study::SampledSource sampling;
  double weights = 0;
  for (const SampledDirection& d : given.directions) {
    const SourcePoint& p = d.point;
    if (!std::isfinite(p.theta_x) || !std::isfinite(p.theta_y) || !(p.weight >= 0 && p.weight <= 1) ||
        !std::isfinite(d.sheet_half_angle))
      refuse(where(definition) + ": the source's sampled directions given to its plan hold a direction of no "
                                 "meaning; give those of a plan of the same study (sampled_directions())");
    weights += p.weight;
    sampling.directions.push_back(
        {p.theta_x, p.theta_y, p.weight, d.sheet_lattice, d.lattice_i, d.lattice_j, d.sheet_half_angle});
  }
  // Weights summing to 1 as a sampling leaves them, within the rounding of their sum.
  if (sampling.directions.empty() || std::fabs(weights - 1) > 1e-9)
    refuse(where(definition) + ": the source's sampled directions given to its plan are " +
           (sampling.directions.empty() ? "none" : "weighted to other than 1") +
           "; give those of a plan of the same study (sampled_directions())");
  copy_sampling_record(given, sampling);
  return sampling;
}

study::SampledSource sample(const StudyDefinition& definition, const study::SamplingContext& context) {
  try {
    return study::sample_source(definition.source, context);
  } catch (const StudyError& error) {
    throw StudyError(error.kind(), where(definition) + ": " + error.what());
  }
}

// The optics every sampling is held to: the study's lines and gaps.
study::SamplingContext sampling_optics(const StudyDefinition& definition) {
  study::SamplingContext context;
  for (const SpectralLine& line : definition.spectrum.lines) context.wavelengths.push_back(line.wavelength);
  context.gaps = definition.gaps;
  return context;
}

// The sampling checked on the mask itself, with an engine's own intensities over the window.
void check_on_the_mask(const Prepared& plan, const engine::Engine& probe, study::SamplingContext& context,
                       study::MapEvaluator& evaluator) {
  evaluator.work_per_point = probe.check_work_per_point();
  evaluator.intensities = [&probe](const std::vector<Direction>& directions, std::size_t line, std::size_t gap,
                                   const study::CheckGrid& grid, double* intensity) {
    probe.check_intensities(directions, line, gap, grid.x, grid.y, intensity);
  };
  if (const std::size_t count = probe.direction_sample_count()) {
    evaluator.sample_count = count;
    evaluator.work_per_direction = probe.direction_sample_work();
    evaluator.direction_samples = [&probe](const Direction& direction, std::size_t line, std::size_t gap, double* samples) {
      probe.direction_samples(direction, line, gap, samples);
    };
  }
  context.evaluator = &evaluator;
  context.x_from = plan.x.front();
  context.x_to = plan.x.back();
  context.y_from = plan.y.front();
  context.y_to = plan.y.back();
}

engine::EngineInputs engine_inputs(const Prepared& plan) {
  engine::EngineInputs inputs;
  inputs.definition = &engine_definition(plan);
  inputs.directions = plan.directions;
  inputs.line_weights = plan.line_weights;
  inputs.x = plan.x;
  inputs.y = plan.y;
  inputs.memory_limit = plan.memory_limit;
  inputs.maps_elsewhere = plan.maps_elsewhere;
  inputs.held_beside = program_bytes + plan.caller_bytes;
  return inputs;
}

// The Fresnel model on a finite mask: painted once into corners, the source sampled on the
// mask's own fringes with a probe engine, then the engine of the sampled directions.
void prepare_corner_products(Prepared& plan, std::vector<Shape> shapes, const PlanOptions& options) {
  const std::shared_ptr<const fresnel_model::PaintedMask> painted =
      fresnel_model::paint_mask(shapes, plan.definition, options.reduce_corners);
  refuse_source_past_the_paraxial_limit(plan.definition);
  if (options.part) {  // a part of a study planned elsewhere, which estimates and samples
    take_sampling(plan, given_sampling(plan.definition, options.part->directions));
    plan.engine = fresnel_model::prepare_fresnel(engine_inputs(plan), painted, options.block_bytes);
    return;
  }
  plan.paraxial = study::estimate_paraxial_error(plan.definition, shapes, &painted->corners);
  plan.paraxial_warning = study::paraxial_warning_text(plan.definition, plan.paraxial);
  shapes.clear();
  shapes.shrink_to_fit();
  const std::unique_ptr<engine::Engine> probe =
      fresnel_model::prepare_fresnel(engine_inputs(plan), painted, options.block_bytes);
  study::SamplingContext context = sampling_optics(plan.definition);
  fresnel_model::FringeReach reach = fresnel_model::fringe_reach(*painted, plan.x, plan.y);
  context.reach = reach.reach;
  context.distances = std::move(reach.distances);
  study::MapEvaluator evaluator;
  check_on_the_mask(plan, *probe, context, evaluator);
  take_sampling(plan, sample(plan.definition, context));
  plan.engine = fresnel_model::prepare_fresnel(engine_inputs(plan), painted, options.block_bytes);
}

// The spectral engines (the exact model's finite mask, a periodic mask under either model):
// the source held to a knife edge of the study's optics first, then, for a sampled shape, to
// the engine's own maps, with the engine planned for the knife edge's lattice (the same
// source, so the same band and margin) as the evaluator.
void prepare_spectral(Prepared& plan, std::vector<Shape> shapes, std::vector<RoundEnd> round_ends,
                      mask::ShapeNames names, const std::optional<SampledDirections>& given) {
  const StudyDefinition& d = engine_definition(plan);
  const std::string file = where(d);
  const engine::EngineMaker make_engine = [&](engine::EngineInputs inputs) -> std::unique_ptr<engine::Engine> {
    try {
      if (!d.mask.lattice) return exact::prepare_finite(std::move(inputs));
      return periodic::prepare_periodic(std::move(inputs), d.model == Model::exact ? periodic::Propagation::exact
                                                                                    : periodic::Propagation::paraxial);
    } catch (const StudyError& error) {
      const std::string message = error.what();
      throw StudyError(error.kind(), message.rfind(file, 0) == 0 ? message : file + ": mask: " + message);
    }
  };
  study::SamplingContext context = sampling_optics(d);
  context.reach = std::max(std::fabs(d.grid.x.to - d.grid.x.from), std::fabs(d.grid.y.to - d.grid.y.from));
  take_sampling(plan, given ? given_sampling(d, *given) : sample(d, context));
  engine::EngineInputs inputs = engine_inputs(plan);
  inputs.shapes = std::move(shapes);
  inputs.round_ends = std::move(round_ends);
  inputs.shape_names = std::move(names);
  if (plan.sampling.lattice_steps > 0 && !given) {
    engine::EngineInputs probe_inputs = inputs;
    probe_inputs.probe_only = true;
    const std::unique_ptr<engine::Engine> probe = make_engine(std::move(probe_inputs));
    study::MapEvaluator evaluator;
    check_on_the_mask(plan, *probe, context, evaluator);
    take_sampling(plan, sample(d, context));
    inputs.directions = plan.directions;
  }
  if (d.stack) {
    plan.stack = stack::plan_stack(d, inputs, make_engine);
    inputs.point_media = plan.stack->point_media();
    inputs.map_planes = plan.stack->planes.size();
    inputs.plane_channels = plan.stack->planes.empty() ? 1 : std::max<std::size_t>(1, plan.stack->planes.front().size());
    inputs.held_beside += plan.stack->held_bytes;
  }
  plan.engine = make_engine(std::move(inputs));
}

// A gap map's tiles: their levels become the gaps every engine is planned for. Tiles at
// more than one gap are run through the engine's points, which the exact model's finite mask
// makes dear (a sum over every plane wave of every direction per point).
void take_gap_levels(Prepared& plan, StudyDefinition& definition) {
  plan.gap_levels = study::gap_levels(definition, plan.x, plan.y);
  definition.gaps = plan.gap_levels->gaps;
  if (definition.gaps.size() > 1 && definition.model == Model::exact && !definition.mask.lattice)
    refuse(where(definition) + ": exposure.gap_map: a gap varying over a finite mask is taken by model = \"fresnel\" "
           "and by periodic masks (period or lattice) under either model, not by the exact model's finite mask, "
           "whose points are dear; give exposure.gaps, or the Fresnel model");
}

}  // namespace

struct StudyPlan::Plan : Prepared {};

StudyPlan::StudyPlan(std::unique_ptr<Plan> plan) : plan_(std::move(plan)) {}
StudyPlan::StudyPlan(StudyPlan&&) noexcept = default;
StudyPlan& StudyPlan::operator=(StudyPlan&&) noexcept = default;
StudyPlan::~StudyPlan() = default;

const StudyDefinition& StudyPlan::definition() const { return plan_->definition; }
const std::vector<SourcePoint>& StudyPlan::source_points() const { return plan_->source_points; }

StudyPlan StudyPlan::prepare(StudyDefinition definition, const PlanOptions& options) {
  study::validate_definition(definition);
  // What prints is measured after every map: what it cannot take is refused before them.
  check_measurements(definition);
  auto plan = std::make_unique<Plan>();
  plan->memory_limit = options.memory_limit ? options.memory_limit : machine_memory() / 2;
  plan->maps_elsewhere = options.maps_elsewhere;
  plan->caller_bytes = options.held_beside;
  refuse_maps_past_the_limit(definition, plan->memory_limit);
  plan->x = options.part ? part_coordinates(definition, "x", definition.grid.x, options.part->whole.x, options.part->x_first)
                         : axis_coordinates(definition.grid.x);
  plan->y = options.part ? part_coordinates(definition, "y", definition.grid.y, options.part->whole.y, options.part->y_first)
                         : axis_coordinates(definition.grid.y);
  if (definition.gap_map) take_gap_levels(*plan, definition);
  MaskShapes mask = load_shapes(definition, plan->memory_limit);
  plan->shape_count = mask.shapes.size();
  plan->layout_summary = std::move(mask.layout_summary);
  const bool corner_products = definition.model == Model::fresnel && !definition.mask.lattice;
  // A periodic mask under the Fresnel model is estimated from its orders here; a finite one
  // from its painted corners once they are painted.
  if (definition.model == Model::fresnel && !corner_products && !options.part) {
    plan->paraxial = study::estimate_paraxial_error(definition, mask.shapes);
    plan->paraxial_warning = study::paraxial_warning_text(definition, plan->paraxial);
  }
  double weight_sum = 0;
  for (const SpectralLine& line : definition.spectrum.lines) weight_sum += line.weight;
  for (const SpectralLine& line : definition.spectrum.lines) plan->line_weights.push_back(line.weight / weight_sum);
  plan->definition = std::move(definition);
  plan_gap_travel(*plan);
  if (corner_products)
    prepare_corner_products(*plan, std::move(mask.shapes), options);
  else
    prepare_spectral(*plan, std::move(mask.shapes), std::move(mask.round_ends), std::move(mask.names),
                     options.part ? std::optional<SampledDirections>(options.part->directions) : std::nullopt);
  return StudyPlan(std::move(plan));
}

SampledDirections StudyPlan::sampled_directions() const {
  const study::SampledSource& sampling = plan_->sampling;
  SampledDirections out;
  for (const Direction& d : plan_->directions)
    out.directions.push_back(
        {{d.theta_x, d.theta_y, d.weight}, d.sheet_lattice, d.lattice_i, d.lattice_j, d.sheet_half_angle});
  copy_sampling_record(sampling, out);
  return out;
}

double StudyPlan::source_error() const { return plan_->sampling.estimated_error; }

bool StudyPlan::points_are_cheap() const { return plan_->engine->points_are_cheap(); }

GridPart StudyPlan::least_part() const { return plan_->engine->least_part(); }

std::function<void(const double*, const double*, std::size_t, double*)> StudyPlan::refined_intensity(
    std::size_t gap_index, int threads, const std::function<bool(std::size_t, std::size_t)>& progress) const {
  const Plan& p = *plan_;
  if (gap_index >= p.definition.gaps.size())
    throw StudyError(StudyError::Kind::input, where(p.definition) + ": gap index " + std::to_string(gap_index) +
                                                  " is past the study's " + std::to_string(p.definition.gaps.size()) +
                                                  " gaps");
  if (p.stack) return {};
  if (p.travel_weights.empty()) return p.engine->refined_intensity(gap_index, threads, progress);
  // A travel's: each node's refined intensity, weighed as the map's (every node's grid held at
  // once: a travel's measures hold its nodes' grids together).
  std::vector<engine::Engine::PointsIntensity> nodes;
  for (std::size_t g = 0; g < p.travel_weights.size(); ++g) {
    nodes.push_back(p.engine->refined_intensity(g, threads, progress));
    if (!nodes.back()) return {};
  }
  return [nodes = std::move(nodes), weights = p.travel_weights](const double* x, const double* y, std::size_t count,
                                                                double* intensity) {
    std::fill(intensity, intensity + count, 0.0);
    std::vector<double> node(count);
    for (std::size_t g = 0; g < nodes.size(); ++g) {
      nodes[g](x, y, count, node.data());
      for (std::size_t k = 0; k < count; ++k) intensity[k] += weights[g] * node[k];
    }
  };
}

std::size_t StudyPlan::working_memory(int threads) const { return plan_->engine->working_memory(threads); }

// The gaps as the summary counts them, or the travel with how it is averaged.
static std::string gaps_summary(const Prepared& p) {
  const std::optional<GapTravel>& travel = p.definition.gap_travel;
  if (!travel) return std::to_string(p.definition.gaps.size()) + (p.definition.gaps.size() == 1 ? " gap" : " gaps");
  char text[200];
  if (travel->weight == GapTravel::Weight::gaussian)
    std::snprintf(text, sizeof text, "gap travel %.6g to %.6g (gaussian, sigma %.3g)", travel->from, travel->to,
                  travel->sigma);
  else
    std::snprintf(text, sizeof text, "gap travel %.6g to %.6g (uniform)", travel->from, travel->to);
  std::string out = text;
  if (p.travel_weights.empty()) return out + " in closed form over the orders";
  return out + " by Gauss-Legendre over " + std::to_string(p.travel_weights.size()) + " gaps";
}

std::string StudyPlan::summary() const {
  const Plan& p = *plan_;
  const auto counted = [](std::size_t count, const char* noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
  };
  std::string text = std::to_string(p.x.size()) + " x " + std::to_string(p.y.size()) + " grid, " +
                     gaps_summary(p) + ", " + counted(p.shape_count, "shape");
  if (const std::string note = p.engine->mask_note(); !note.empty()) text += " (" + note + ")";
  text += ", " + counted(p.directions.size(), "source point") + ", " + counted(p.definition.spectrum.lines.size(), "line");
  if (const std::string decided = p.engine->summary(); !decided.empty()) text += "; " + decided;
  if (p.definition.tolerance) {
    char note[96];
    std::snprintf(note, sizeof note, "; model tolerance %.2g", *p.definition.tolerance);
    text += note;
  }
  if (p.sampling.measured()) {
    char note[200];
    std::snprintf(note, sizeof note, "; source sampling error at most %.2g (tolerance %.2g)", p.sampling.estimated_error,
                  p.definition.source.tolerance);
    text += note;
  }
  if (p.sampling.measured() && !p.sampling.tolerance_met) {
    char note[160];
    std::snprintf(note, sizeof note, "; the source's sampling reaches %.2g, not its tolerance %.2g",
                  p.sampling.estimated_error, p.definition.source.tolerance);
    text += note;
  }
  if (p.sampling.measured() && !p.sampling.mask_checked)
    text += "; the source's sampling was held to a knife edge only (the mask is too large to check it on)";
  if (!p.paraxial_warning.empty()) {
    char note[160];
    std::snprintf(note, sizeof note, "; paraxial error about %.2g, above paraxial_warning %.2g", p.paraxial.error,
                  p.definition.paraxial_warning);
    text += note;
  }
  if (!p.layout_summary.empty()) text += "; " + p.layout_summary;
  return text;
}

std::vector<std::string> StudyPlan::warnings() const {
  const Plan& p = *plan_;
  std::vector<std::string> out = study_warnings(p.definition);
  if (p.sampling.cells > 0 && !p.sampling.tolerance_met) {
    char note[400];
    std::snprintf(note, sizeof note,
                  "[illumination] the source's sampling reaches %.2g of the unobstructed intensity, %.2g times its "
                  "tolerance %.2g: anywhere on the map the intensity may lie that far from the continuous source's "
                  "(the check of its %zu directions stops at about a second of work); raise the tolerance to %.2g, "
                  "or take the map as that close",
                  p.sampling.estimated_error, p.sampling.estimated_error / p.definition.source.tolerance,
                  p.definition.source.tolerance, p.directions.size(), p.sampling.estimated_error);
    out.push_back(note);
  } else if (p.sampling.measured() && !p.sampling.tolerance_met) {
    char note[320];
    std::snprintf(note, sizeof note,
                  "[illumination] the source's sampling reaches %.2g, not its tolerance %.2g: the map is further "
                  "from the continuous source's than asked (the sampling stops at 48 steps and about a second of "
                  "checking); raise the tolerance or bring the map nearer the mask's edges",
                  p.sampling.estimated_error, p.definition.source.tolerance);
    out.push_back(note);
  }
  if (p.sampling.measured() && !p.sampling.mask_checked)
    out.push_back("[illumination] the source's sampling was held to a knife edge only (the mask is too large to check it on)");
  // The layout's warnings stand in its summary as "; warning: ..." parts.
  const std::string marker = "warning: ";
  for (std::size_t at = p.layout_summary.find(marker); at != std::string::npos;
       at = p.layout_summary.find(marker, at + 1)) {
    const std::size_t end = p.layout_summary.find("; ", at);
    out.push_back("[mask] " + p.layout_summary.substr(at + marker.size(), end == std::string::npos ? end : end - at - marker.size()));
  }
  if (p.definition.mask.layout && p.shape_count == 0)
    out.push_back("[mask] the layout gives no shape within the window and no shape is listed: the map is the "
                  "background's everywhere");
  if (p.definition.resist && !points_are_cheap() && p.stack)
    out.push_back("[resist] under the exact model a finite mask's printed edges and CDs in a film stack are placed "
                  "by cubic interpolation of the map, not by root finding on the intensity (each exact value at a "
                  "single point costs a sum over every plane wave of every direction): give a grid whose step "
                  "resolves the fringes, a fifth of a wavelength or finer near the edges measured");
  if (!p.paraxial_warning.empty()) out.push_back(p.paraxial_warning);
  return out;
}

namespace {

// One map whose tiles ran at their own gaps; its gap is their mean over the map's points.
void run_varying_gap(const Prepared& p, const RunOptions& options, StudyResult& result) {
  study::run_gap_map(p.definition, *p.engine, *p.gap_levels, p.x, p.y, options, result);
  double sum = 0;
  for (const double gap : p.gap_levels->point_gaps) sum += gap;
  result.gaps = {sum / as_double(p.gap_levels->point_gaps.size())};
}

}  // namespace

StudyResult StudyPlan::run(const RunOptions& options) const {
  const Plan& p = *plan_;
  const auto start = std::chrono::steady_clock::now();
  StudyResult result;
  result.x = p.x;
  result.y = p.y;
  result.gaps = p.definition.gaps;
  result.source_error = p.sampling.estimated_error;
  if (p.stack)
    stack::run_stack(*p.stack, *p.engine, p.definition, p.source_points, options, result);
  else if (p.gap_levels && p.gap_levels->gaps.size() > 1)
    run_varying_gap(p, options, result);
  else
    p.engine->run(options, {}, result);
  if (p.gap_levels) result.gap_map = p.gap_levels->point_gaps;
  if (!p.travel_weights.empty()) sum_travel_maps(p.travel_weights, result);
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return result;
}

void StudyPlan::intensity_at_depth(std::size_t gap_index, double depth, const double* x, const double* y,
                                   std::size_t count, double* intensity) const {
  const Plan& p = *plan_;
  if (!p.stack)
    throw StudyError(StudyError::Kind::input, where(p.definition) + ": the intensity at a depth needs a film stack");
  if (gap_index >= p.definition.gaps.size())
    throw StudyError(StudyError::Kind::input, where(p.definition) + ": gap index " + std::to_string(gap_index) +
                                                  " is not below " + std::to_string(p.definition.gaps.size()));
  p.engine->intensity_at(gap_index, *p.stack->medium_at(p.definition, depth), x, y, count, intensity);
}

StudyResult StudyPlan::maps_at_depth(double depth, const RunOptions& options) const {
  const Plan& p = *plan_;
  if (!p.stack) throw StudyError(StudyError::Kind::input, where(p.definition) + ": maps at a depth need a film stack");
  StudyResult result;
  result.x = p.x;
  result.y = p.y;
  result.gaps = p.definition.gaps;
  result.source_error = p.sampling.estimated_error;
  p.engine->run(options, {*p.stack->medium_at(p.definition, depth)}, result);
  result.depths = {depth};
  return result;
}

void StudyPlan::intensity_at(std::size_t gap_index, const double* x, const double* y, std::size_t count,
                             double* intensity) const {
  const Plan& p = *plan_;
  if (gap_index >= p.definition.gaps.size())
    throw StudyError(StudyError::Kind::input, where(p.definition) + ": gap index " + std::to_string(gap_index) +
                                                  " is past the study's " + std::to_string(p.definition.gaps.size()) +
                                                  " gaps");
  if (!p.stack && !p.travel_weights.empty()) {
    std::fill(intensity, intensity + count, 0.0);
    std::vector<double> node(count);
    for (std::size_t g = 0; g < p.travel_weights.size(); ++g) {
      p.engine->intensity_at(g, x, y, count, node.data());
      for (std::size_t k = 0; k < count; ++k) intensity[k] += p.travel_weights[g] * node[k];
    }
    return;
  }
  if (!p.stack) {
    p.engine->intensity_at(gap_index, x, y, count, intensity);
    return;
  }
  // As the map has it: its first plane, or the depth average's planes weighed.
  if (p.stack->average_weights.empty()) {
    p.engine->intensity_at(gap_index, p.stack->planes.front(), x, y, count, intensity);
    return;
  }
  std::fill(intensity, intensity + count, 0.0);
  std::vector<double> plane(count);
  for (std::size_t k = 0; k < p.stack->planes.size(); ++k) {
    p.engine->intensity_at(gap_index, p.stack->planes[k], x, y, count, plane.data());
    for (std::size_t n = 0; n < count; ++n) intensity[n] += p.stack->average_weights[k] * plane[n];
  }
}

}  // namespace proxsim
