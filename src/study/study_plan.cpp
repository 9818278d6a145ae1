// Planning and running a study.
//
// The field behind the painted mask, for one line, gap and direction, is
//   U(x_i, y_j) = b + Σ_a Q[a][i] P[j][a],   Q[a][i] = E(s ((X_a − x_i) − O_x)),
//   P[j][a] = Σ_b M_ab E(s ((Y_b − y_j) − O_y))   (M with 1/(2i) folded in),
// a dense complex product of depth K (the distinct corner coordinates of one axis) after a
// sparse one. Q depends only on the x shift and P only on the y shift, so both are tabulated
// once per distinct shift and shared by every direction that has it. The intensity kernel
// forms 2 × 8 blocks of the product and squares them at once. The axis with fewer distinct
// corners becomes the product's depth.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <unordered_map>
#include <unistd.h>

#include "corner_classes.h"
#include "exact/exact_engine.h"
#include "corner_matrix.h"
#include "fresnel/fresnel_exact.h"
#include "intensity_kernel.h"
#include "layout/layout.h"
#include "paraxial_estimate.h"
#include "proxsim/study.hpp"
#include "stack/film_stack.h"
#include "stack/stack_plan.h"
#include "source_sampling.h"
#include "work_team.h"

namespace proxsim {
namespace {

using study::CornerMatrix;
using study::Direction;
using study::Oriented;
using study::orient;

[[noreturn]] void refuse(const std::string& message) { throw StudyError(StudyError::Kind::input, message); }

std::string where(const StudyDefinition& definition) { return definition.origin.empty() ? std::string("study") : definition.origin; }

double as_double(std::size_t n) { return static_cast<double>(n); }

// E(s ((corner − point) − shift)) for every corner: C into re, S into im. At a gap of 0 the
// scale is infinite and the map is the mask's shadow; a point exactly under an edge then
// gets E(0) = 0, the edge's own limit (half the field, a quarter of the intensity) instead
// of the NaN of ∞ × 0.
void edge_integrals(const std::vector<double>& corners, double point, double shift, double scale, double* argument,
                    double* re, double* im) {
  const std::size_t n = corners.size();
  if (std::isinf(scale)) {
    for (std::size_t k = 0; k < n; ++k) {
      const double offset = (corners[k] - point) - shift;
      argument[k] = offset == 0 ? 0.0 : scale * offset;
    }
  } else {
    for (std::size_t k = 0; k < n; ++k) argument[k] = scale * ((corners[k] - point) - shift);
  }
  fresnel_exact_batch(argument, static_cast<int>(n), re, im);
}

std::string megabytes(std::size_t bytes) {
  char text[64];
  if (bytes < (std::size_t(1) << 20)) return std::to_string(bytes) + " bytes";
  if (bytes >= (std::size_t(1) << 30))
    std::snprintf(text, sizeof text, "%.2f GiB", as_double(bytes) / 1073741824.0);
  else
    std::snprintf(text, sizeof text, "%.1f MiB", as_double(bytes) / 1048576.0);
  return text;
}

std::size_t machine_memory() {
  const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
  return pages > 0 && page > 0 ? static_cast<std::size_t>(pages) * static_cast<std::size_t>(page)
                               : std::size_t(8) << 30;
}

std::vector<double> axis_coordinates(const Axis& axis) {
  // As the sheet forms its grid: x = i × dx + x_min.
  std::vector<double> values(static_cast<std::size_t>(axis.points));
  const double step = axis.points > 1 ? (axis.to - axis.from) / (axis.points - 1) : 0.0;
  for (int i = 0; i < axis.points; ++i) values[i] = axis.points > 1 ? i * step + axis.from : axis.from;
  return values;
}

void check_definition(const StudyDefinition& definition) {
  const std::string file = where(definition);
  for (const auto& [axis, name] : {std::pair{&definition.grid.x, "x"}, std::pair{&definition.grid.y, "y"}}) {
    if (axis->points < 1 || axis->points > 20001)
      refuse(file + ": grid " + name + ": points is " + std::to_string(axis->points) +
             "; a grid has 1 to 20001 points a side");
    if (!std::isfinite(axis->from) || !std::isfinite(axis->to))
      refuse(file + ": grid " + name + ": from and to must be finite numbers");
  }
  if (definition.spectrum.lines.empty()) refuse(file + ": the spectrum has no lines; give spectrum = \"i\" or lines = [...]");
  double weights = 0;
  for (const SpectralLine& line : definition.spectrum.lines) {
    if (!(line.wavelength > 0) || !std::isfinite(line.wavelength))
      refuse(file + ": a wavelength must be a positive number");
    if (!(line.weight >= 0) || !std::isfinite(line.weight))
      refuse(file + ": a line's weight must be 0 or a positive number");
    weights += line.weight;
  }
  if (!(weights > 0)) refuse(file + ": the weights of the spectrum's lines sum to 0; at least one must be positive");
  if (definition.gaps.empty()) refuse(file + ": no gap; give gap = 30 or gaps = [20, 30, 40]");
  for (double gap : definition.gaps)
    if (!(gap >= 0) || !std::isfinite(gap) || std::signbit(gap))
      refuse(file + ": a gap must be 0 or a positive number");
  if (!std::isfinite(definition.mask.background.real()) || !std::isfinite(definition.mask.background.imag()))
    refuse(file + ": the background transmission must be finite");
}

// The distinct values of a list, and for each entry the index of its value.
std::vector<double> distinct(const std::vector<double>& values, std::vector<int>& index) {
  std::vector<double> sorted = values;
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  index.resize(values.size());
  for (std::size_t k = 0; k < values.size(); ++k)
    index[k] = static_cast<int>(std::lower_bound(sorted.begin(), sorted.end(), values[k]) - sorted.begin());
  return sorted;
}

// The Fresnel model's intensities on a check grid under any set of directions, straight from
// the gathered corner classes: per distinct shift, the depth axis's class sums at each grid
// coordinate and the other axis's class patterns, then per direction and point the field
// b + Σ_c classes × pattern. What the source's sampling is checked with on the study's mask.
void fresnel_check_intensities(const Oriented& o, complex background, double scale, double gap,
                               const std::vector<Direction>& directions, const study::CheckGrid& grid,
                               double* intensity) {
  const bool along_x = o.depth_along_x;
  const std::vector<double>& grid_v = along_x ? grid.x : grid.y;
  const std::vector<double>& grid_b = along_x ? grid.y : grid.x;
  const std::size_t kd = o.depth_corners.size(), km = o.other_corners.size(), classes = o.classes;
  std::vector<double> argument(std::max(kd, km)), re(std::max(kd, km)), im(std::max(kd, km));
  std::map<double, std::vector<complex>> depth_tables, other_tables;  // [point][class] per shift
  auto depth_table = [&](double shift) -> const std::vector<complex>& {
    std::vector<complex>& table = depth_tables[shift];
    if (!table.empty() || classes == 0) return table;
    table.assign(grid_v.size() * classes, complex(0, 0));
    for (std::size_t i = 0; i < grid_v.size(); ++i) {
      edge_integrals(o.depth_corners, grid_v[i], shift, scale, argument.data(), re.data(), im.data());
      for (std::size_t a = 0; a < kd; ++a)
        if (o.class_of[a] >= 0)
          table[i * classes + o.class_of[a]] += complex(o.scale_re[a], o.scale_im[a]) * complex(re[a], im[a]);
    }
    return table;
  };
  auto other_table = [&](double shift) -> const std::vector<complex>& {
    std::vector<complex>& table = other_tables[shift];
    if (!table.empty() || classes == 0) return table;
    table.assign(grid_b.size() * classes, complex(0, 0));
    for (std::size_t j = 0; j < grid_b.size(); ++j) {
      edge_integrals(o.other_corners, grid_b[j], shift, scale, argument.data(), re.data(), im.data());
      for (std::size_t c = 0; c < classes; ++c) {
        complex pattern = 0;
        for (std::size_t e = o.row_start[c]; e < o.row_start[c + 1]; ++e)
          pattern += complex(o.value_re[e], o.value_im[e]) * complex(re[o.column[e]], im[o.column[e]]);
        table[j * classes + c] = pattern;
      }
    }
    return table;
  };
  const std::size_t nx = grid.x.size();
  for (const Direction& d : directions) {
    const double sv = along_x ? study::shift_x(d, gap) : study::shift_y(d, gap);
    const double sb = along_x ? study::shift_y(d, gap) : study::shift_x(d, gap);
    const std::vector<complex>& q = depth_table(sv);
    const std::vector<complex>& p = other_table(sb);
    for (std::size_t j = 0; j < grid_b.size(); ++j)
      for (std::size_t i = 0; i < grid_v.size(); ++i) {
        complex field = background;
        for (std::size_t c = 0; c < classes; ++c) field += q[i * classes + c] * p[j * classes + c];
        intensity[along_x ? j * nx + i : i * nx + j] += d.weight * std::norm(field);
      }
  }
}

// Where the source's directions stop meaning anything under the Fresnel model. It shifts the
// image of a wave tilted by θ by gap × θ, where the wave's own image lies at gap × tan θ, and
// propagates the fringes about the tilt as about the axis, where they see a gap about
// 1 / cos³θ as long. Past 0.5 rad (29°) the shift is 9 % short and that gap 40 % long: the
// maps would mean nothing.
constexpr double paraxial_limit = 0.5;

// Tiles of the product: square pieces of the grid, in 2-row pairs on the broadcast axis and
// 8-column panels on the vector axis. A tile runs every direction in turn, and each
// direction brings new tables (for a new shift), so a tile is as large as keeps its two
// tables in a core's L2 cache (512 KiB): the work per direction grows as the tile's area,
// the tables it reads only as its side. The grid is cut into at least four tiles per thread.
// Tiling never changes a map: every point sums its lines and directions in one order.
int tile_side(std::size_t depth, std::size_t broadcast_points, std::size_t vector_points) {
  int side = static_cast<int>(std::clamp<std::size_t>(16384 / std::max<std::size_t>(depth, 1), 32, 256)) / 16 * 16;
  const std::size_t threads = std::max(1u, std::thread::hardware_concurrency());
  auto tiles = [&](int s) {
    return ((broadcast_points + static_cast<std::size_t>(s) - 1) / static_cast<std::size_t>(s)) *
           ((vector_points + static_cast<std::size_t>(s) - 1) / static_cast<std::size_t>(s));
  };
  while (side > 16 && tiles(side) < 4 * threads) side -= 16;
  return side;
}

}  // namespace

struct StudyPlan::Plan {
  StudyDefinition definition;
  CornerMatrix corners;
  Oriented oriented;
  std::vector<SourcePoint> source_points;
  std::vector<Direction> directions;
  study::SampledSource sampling;
  std::vector<double> line_weights;  // normalised
  std::vector<double> x, y;
  std::size_t shape_count = 0, rectangle_count = 0;
  std::string layout_summary;
  // Blocks of the grid that bound the tables' memory.
  int band_pairs = 0, band_panels = 0;
  int tile_pairs = 16, tile_panels = 4;
  std::size_t fixed_bytes = 0, table_bytes = 0, result_bytes = 0;
  // The exact model, or any periodic mask: the spectral engine in place of the corner
  // product.
  std::unique_ptr<exact::Engine> spectral;
  // A film stack below the gap: the exact engine's observation planes and sections.
  std::unique_ptr<stack::StackPlan> stack;
  // Under the Fresnel model: its estimated paraxial error, and the warning when that is above
  // the study's paraxial_warning.
  ParaxialEstimate paraxial;
  std::string paraxial_warning;
};

StudyPlan::StudyPlan(std::unique_ptr<Plan> plan) : plan_(std::move(plan)) {}
StudyPlan::StudyPlan(StudyPlan&&) noexcept = default;
StudyPlan& StudyPlan::operator=(StudyPlan&&) noexcept = default;
StudyPlan::~StudyPlan() = default;

const StudyDefinition& StudyPlan::definition() const { return plan_->definition; }
const std::vector<SourcePoint>& StudyPlan::source_points() const { return plan_->source_points; }

StudyPlan StudyPlan::prepare(StudyDefinition definition, const PlanOptions& options) {
  check_definition(definition);
  // A film stack is carried by the exact model alone.
  stack::check_stack(definition, definition.model == Model::exact);
  auto plan = std::make_unique<Plan>();
  const std::string file = where(definition);
  // The maps alone, before anything is read, painted or sampled: a study far past its limit
  // is refused at once.
  const std::size_t limit = options.memory_limit ? options.memory_limit : machine_memory() / 2;
  const double maps_bytes = as_double(definition.gaps.size()) * definition.grid.x.points * definition.grid.y.points * 8.0;
  if (maps_bytes > as_double(limit))
    throw StudyError(StudyError::Kind::memory,
                     file + ": the study needs " + megabytes(static_cast<std::size_t>(maps_bytes)) +
                         " of working memory for its maps alone, above its limit of " + megabytes(limit) + "; use a smaller grid or fewer gaps, or raise the limit");
  plan->x = axis_coordinates(definition.grid.x);
  plan->y = axis_coordinates(definition.grid.y);

  // The optics the layout's margin and the source's sampling are held to.
  double largest_gap = 0, shortest = definition.spectrum.lines.front().wavelength, longest = shortest;
  for (double gap : definition.gaps) largest_gap = std::max(largest_gap, gap);
  for (const SpectralLine& line : definition.spectrum.lines) {
    shortest = std::min(shortest, line.wavelength);
    longest = std::max(longest, line.wavelength);
  }

  std::vector<Shape> shapes;
  std::vector<RoundEnd> round_ends;
  if (definition.mask.layout) {
    layout::LayoutOptics optics;
    optics.fresnel_length = std::sqrt(longest * largest_gap);
    double angle = definition.source.half_angle;
    angle = std::max({angle, definition.source.outer, definition.source.centre + definition.source.radius, 3 * definition.source.sigma});
    for (const SourcePoint& p : definition.source.points) angle = std::max(angle, std::hypot(p.theta_x, p.theta_y));
    optics.blur = largest_gap * angle;
    if (definition.model == Model::exact) {
      double step = std::max(1.0, std::abs(definition.mask.background));
      for (const LayoutLayer& layer : definition.mask.layout->layers)
        step = std::max(step, std::abs(layer.transmission - definition.mask.background));
      optics.exact = true;
      for (double gap : definition.gaps)
        if (gap > 0)
          optics.exact_margin = std::max(optics.exact_margin, exact::exact_margin(gap, longest, step, definition.source.tolerance,
                                                                                    gap * std::tan(std::min(angle, 1.5))));
    }
    layout::LayoutShapes loaded =
        layout::load_layout_shapes(*definition.mask.layout, unit_in_um(definition.unit), definition.grid, optics,
                                   options.memory_limit ? options.memory_limit : machine_memory() / 2);
    shapes = std::move(loaded.shapes);
    round_ends = std::move(loaded.round_ends);
    plan->layout_summary = loaded.summary;
  }
  shapes.insert(shapes.end(), definition.mask.shapes.begin(), definition.mask.shapes.end());
  plan->shape_count = shapes.size();
  if (definition.model == Model::exact || definition.mask.lattice)
    return prepare_spectral(std::move(definition), std::move(plan), std::move(shapes), options, std::move(round_ends));
  for (std::size_t n = 0; n < shapes.size(); ++n)
    if (std::holds_alternative<Circle>(shapes[n]))
      refuse(file + ": mask: shape " + std::to_string(n + 1) +
             " is a circle, which the Fresnel model does not take; set [exposure] model = \"exact\"");
  study::PaintStatistics paint_counts;
  try {
    plan->corners = study::paint_corner_matrix(shapes, definition.mask.background, definition.mask.stacking, &paint_counts);
  } catch (const StudyError& error) {
    throw StudyError(error.kind(), file + ": mask: " + error.what());
  }
  plan->paraxial = study::estimate_paraxial_error(definition, shapes, &plan->corners);
  plan->paraxial_warning = study::paraxial_warning_text(definition, plan->paraxial);
  shapes.clear();
  shapes.shrink_to_fit();
  plan->rectangle_count = paint_counts.rectangles;
  plan->oriented = orient(plan->corners, options.reduce_corners);

  // How far into an edge's fringes the map sees: for each corner, the offsets from it that
  // the grid's points have along its axis, joined where they overlap.
  std::vector<std::pair<double, double>> distances;
  double reach = 0;
  auto offsets = [&](const std::vector<double>& grid, const std::vector<double>& corners) {
    for (double c : corners) {
      if (!std::isfinite(c)) continue;
      const double near = c < grid.front() ? grid.front() - c : c > grid.back() ? c - grid.back() : 0.0;
      const double far = std::max(std::fabs(c - grid.front()), std::fabs(c - grid.back()));
      distances.push_back({near, far});
      reach = std::max(reach, far);
    }
  };
  offsets(plan->x, plan->corners.x);
  offsets(plan->y, plan->corners.y);
  std::sort(distances.begin(), distances.end());
  std::vector<std::pair<double, double>> joined;
  for (const auto& span : distances) {
    if (!joined.empty() && span.first <= joined.back().second)
      joined.back().second = std::max(joined.back().second, span.second);
    else
      joined.push_back(span);
  }
  study::SamplingContext context;
  for (const SpectralLine& line : definition.spectrum.lines) context.wavelengths.push_back(line.wavelength);
  context.gaps = definition.gaps;
  context.reach = reach;
  context.distances = std::move(joined);
  context.x_from = plan->x.front();
  context.x_to = plan->x.back();
  context.y_from = plan->y.front();
  context.y_to = plan->y.back();
  // The sampling is checked on the mask itself, with this model's intensities.
  study::MapEvaluator evaluator;
  const Oriented& oriented = plan->oriented;
  const complex background = plan->corners.background;
  evaluator.work_per_point = as_double(oriented.classes + 1);
  evaluator.intensities = [&](const std::vector<Direction>& directions, std::size_t line, std::size_t gap,
                              const study::CheckGrid& grid, double* intensity) {
    const double z = context.gaps[gap];
    fresnel_check_intensities(oriented, background, std::sqrt(2 / (context.wavelengths[line] * z)), z, directions,
                              grid, intensity);
  };
  context.evaluator = &evaluator;
  // Checked before sampling: a lattice over angles that wide would only waste time. Angles of
  // π/2 or more are no direction at all, and the sampling says so.
  if (const double widest = study::largest_angle(definition.source); widest > paraxial_limit && widest < M_PI / 2) {
    char angle[32];
    std::snprintf(angle, sizeof angle, "%.3g", widest);
    refuse(file + ": source: its directions reach " + angle +
           " rad from the axis, past the 0.5 rad (29 degrees) where the Fresnel model stops meaning anything: it "
           "shifts a tilted wave's image by gap x theta where it lies at gap x tan(theta), and its fringes see a gap "
           "1/cos^3(theta) as long; give a source within 0.5 rad");
  }
  try {
    plan->sampling = study::sample_source(definition.source, context);
  } catch (const StudyError& error) {
    throw StudyError(error.kind(), file + ": " + error.what());
  }
  plan->directions = plan->sampling.directions;
  for (const Direction& d : plan->directions) plan->source_points.push_back({d.theta_x, d.theta_y, d.weight});
  double weight_sum = 0;
  for (const SpectralLine& line : definition.spectrum.lines) weight_sum += line.weight;
  for (const SpectralLine& line : definition.spectrum.lines) plan->line_weights.push_back(line.weight / weight_sum);

  // Memory: the maps, the corner matrix, and per block the P and Q tables of every
  // distinct shift. Blocks shrink until their tables fit a quarter of the limit.
  const bool along_x = plan->oriented.depth_along_x;
  const std::size_t depth = std::max<std::size_t>(plan->oriented.classes, 1);
  const std::size_t vector_points = along_x ? plan->x.size() : plan->y.size();
  const std::size_t broadcast_points = along_x ? plan->y.size() : plan->x.size();
  std::size_t vector_shifts = 0, broadcast_shifts = 0;
  for (double gap : definition.gaps) {
    std::vector<double> sx, sy;
    for (const Direction& d : plan->directions) {
      sx.push_back(study::shift_x(d, gap));
      sy.push_back(study::shift_y(d, gap));
    }
    std::vector<int> ix, iy;
    const std::size_t nx_shifts = distinct(sx, ix).size(), ny_shifts = distinct(sy, iy).size();
    vector_shifts = std::max(vector_shifts, along_x ? nx_shifts : ny_shifts);
    broadcast_shifts = std::max(broadcast_shifts, along_x ? ny_shifts : nx_shifts);
  }
  const int side = tile_side(depth, broadcast_points, vector_points);
  const int pairs_per_tile = side / 2, panels_per_tile = side / 8;
  plan->tile_pairs = pairs_per_tile;
  plan->tile_panels = panels_per_tile;
  int pairs = static_cast<int>((broadcast_points + 1) / 2), panels = static_cast<int>((vector_points + 7) / 8);
  auto table_bytes = [&](int p, int q) {
    return (static_cast<std::size_t>(p) * 2 * broadcast_shifts + static_cast<std::size_t>(q) * 8 * vector_shifts) *
           depth * 2 * sizeof(double);
  };
  const std::size_t table_budget =
      options.block_bytes ? options.block_bytes : std::max<std::size_t>(limit / 4, std::size_t(64) << 20);
  while (table_bytes(pairs, panels) > table_budget && (pairs > pairs_per_tile || panels > panels_per_tile)) {
    if (static_cast<std::size_t>(pairs) * 2 * broadcast_shifts >= static_cast<std::size_t>(panels) * 8 * vector_shifts &&
        pairs > pairs_per_tile)
      pairs = std::max(pairs_per_tile, (pairs / 2 + pairs_per_tile - 1) / pairs_per_tile * pairs_per_tile);
    else
      panels = std::max(panels_per_tile, (panels / 2 + panels_per_tile - 1) / panels_per_tile * panels_per_tile);
  }
  plan->band_pairs = pairs;
  plan->band_panels = panels;
  plan->table_bytes = table_bytes(pairs, panels);
  plan->result_bytes = definition.gaps.size() * plan->x.size() * plan->y.size() * sizeof(double);
  plan->fixed_bytes = plan->corners.entries() * (sizeof(int) + 2 * sizeof(double)) * 2 +
                      (plan->corners.x.size() + plan->corners.y.size()) * sizeof(double) * 4;
  plan->definition = std::move(definition);
  StudyPlan result(std::move(plan));
  const std::size_t need = result.working_memory(static_cast<int>(std::thread::hardware_concurrency()));
  if (need > limit)
    throw StudyError(StudyError::Kind::memory,
                     file + ": the study needs " + megabytes(need) + " of working memory, above its limit of " +
                         megabytes(limit) + "; use a smaller grid or fewer gaps, or raise the limit");
  return result;
}

double StudyPlan::source_error() const { return plan_->sampling.estimated_error; }

StudyPlan StudyPlan::prepare_spectral(StudyDefinition definition, std::unique_ptr<Plan> plan, std::vector<Shape> shapes,
                                      const PlanOptions& options, std::vector<RoundEnd> round_ends) {
  const std::string file = where(definition);
  if (definition.mask.lattice && definition.mask.layout)
    refuse(file + ": mask: a periodic mask (period or lattice) takes its cell from rectangles, polygons and circles, not from a layout");
  // The source, held to a knife edge of the study's optics; the exact model's own maps are
  // not probed for it.
  study::SamplingContext context;
  for (const SpectralLine& line : definition.spectrum.lines) context.wavelengths.push_back(line.wavelength);
  context.gaps = definition.gaps;
  context.reach = std::max(std::fabs(definition.grid.x.to - definition.grid.x.from), std::fabs(definition.grid.y.to - definition.grid.y.from));
  try {
    plan->sampling = study::sample_source(definition.source, context);
  } catch (const StudyError& error) {
    throw StudyError(error.kind(), file + ": " + error.what());
  }
  plan->directions = plan->sampling.directions;
  for (const Direction& d : plan->directions) plan->source_points.push_back({d.theta_x, d.theta_y, d.weight});
  double weight_sum = 0;
  for (const SpectralLine& line : definition.spectrum.lines) weight_sum += line.weight;
  for (const SpectralLine& line : definition.spectrum.lines) plan->line_weights.push_back(line.weight / weight_sum);
  if (definition.model == Model::fresnel) {
    plan->paraxial = study::estimate_paraxial_error(definition, shapes);
    plan->paraxial_warning = study::paraxial_warning_text(definition, plan->paraxial);
  }
  plan->definition = std::move(definition);
  exact::EngineInputs inputs;
  inputs.definition = &plan->definition;
  inputs.shapes = std::move(shapes);
  inputs.round_ends = std::move(round_ends);
  inputs.directions = plan->directions;
  inputs.line_weights = plan->line_weights;
  inputs.x = plan->x;
  inputs.y = plan->y;
  inputs.propagation = plan->definition.model == Model::exact ? exact::Propagation::exact : exact::Propagation::paraxial;
  inputs.memory_limit = options.memory_limit ? options.memory_limit : machine_memory() / 2;
  auto make_engine = [&](exact::EngineInputs engine_inputs) {
    try {
      return plan->definition.mask.lattice ? exact::prepare_periodic(std::move(engine_inputs))
                                           : exact::prepare_finite(std::move(engine_inputs));
    } catch (const StudyError& error) {
      const std::string message = error.what();
      throw StudyError(error.kind(), message.rfind(file, 0) == 0 ? message : file + ": mask: " + message);
    }
  };
  // A film stack's planes and sections, for the engine's final inputs.
  const auto plan_stack = [&](const exact::EngineInputs& engine_inputs) {
    if (plan->definition.stack)
      plan->stack = stack::plan_stack(plan->definition, engine_inputs, plan->definition.mask.lattice.has_value());
  };
  if (plan->sampling.lattice_steps == 0) {
    plan_stack(inputs);
    plan->spectral = make_engine(std::move(inputs));
    return StudyPlan(std::move(plan));
  }
  // A sampled shape is held to the model's own maps as well: its lattice grows until the
  // map over the window changes by less than the tolerance, with the engine planned for the
  // knife edge's lattice (the same source, so the same band and margin) as the evaluator.
  const exact::EngineInputs kept = inputs;
  const std::unique_ptr<exact::Engine> first = make_engine(std::move(inputs));
  study::MapEvaluator evaluator;
  evaluator.work_per_point = first->check_work_per_point();
  evaluator.intensities = [&](const std::vector<Direction>& directions, std::size_t line, std::size_t gap,
                              const study::CheckGrid& grid, double* intensity) {
    first->check_intensities(directions, line, gap, grid.x, grid.y, intensity);
  };
  context.evaluator = &evaluator;
  context.x_from = plan->x.front();
  context.x_to = plan->x.back();
  context.y_from = plan->y.front();
  context.y_to = plan->y.back();
  try {
    plan->sampling = study::sample_source(plan->definition.source, context);
  } catch (const StudyError& error) {
    throw StudyError(error.kind(), file + ": " + error.what());
  }
  plan->directions = plan->sampling.directions;
  plan->source_points.clear();
  for (const Direction& d : plan->directions) plan->source_points.push_back({d.theta_x, d.theta_y, d.weight});
  exact::EngineInputs refined = kept;
  refined.directions = plan->directions;
  plan_stack(refined);
  plan->spectral = make_engine(std::move(refined));
  return StudyPlan(std::move(plan));
}

std::size_t StudyPlan::working_memory(int threads) const {
  const Plan& p = *plan_;
  if (p.spectral) return p.spectral->working_memory(threads);
  const std::size_t per_thread = (p.corners.x.size() + p.corners.y.size() + 64) * 6 * sizeof(double);
  return p.fixed_bytes + p.table_bytes + p.result_bytes + static_cast<std::size_t>(std::max(threads, 1)) * per_thread;
}

std::string StudyPlan::summary() const {
  const Plan& p = *plan_;
  std::string text = std::to_string(p.x.size()) + " x " + std::to_string(p.y.size()) + " grid, " +
                     std::to_string(p.definition.gaps.size()) + (p.definition.gaps.size() == 1 ? " gap, " : " gaps, ") +
                     std::to_string(p.shape_count) + " shapes (" + std::to_string(p.corners.entries()) +
                     " corners in " + std::to_string(p.oriented.classes) + " classes), " + std::to_string(p.directions.size()) + " source points, " +
                     std::to_string(p.definition.spectrum.lines.size()) +
                     (p.definition.spectrum.lines.size() == 1 ? " line" : " lines");
  if (p.sampling.lattice_steps > 0) {
    char note[200];
    std::snprintf(note, sizeof note, "; source sampling error at most %.2g (tolerance %.2g)", p.sampling.estimated_error,
                  p.definition.source.tolerance);
    text += note;
  }
  if (p.sampling.lattice_steps > 0 && !p.sampling.tolerance_met) {
    char note[160];
    std::snprintf(note, sizeof note, "; the source's sampling reaches %.2g, not its tolerance %.2g",
                  p.sampling.estimated_error, p.definition.source.tolerance);
    text += note;
  }
  if (p.sampling.lattice_steps > 0 && !p.sampling.mask_checked)
    text += "; the source's sampling was held to a knife edge only (the mask is too large to check it on)";
  if (p.spectral) {
    text = std::to_string(p.x.size()) + " x " + std::to_string(p.y.size()) + " grid, " +
           std::to_string(p.definition.gaps.size()) + (p.definition.gaps.size() == 1 ? " gap, " : " gaps, ") +
           std::to_string(p.shape_count) + " shapes, " + std::to_string(p.directions.size()) + " source points, " +
           std::to_string(p.definition.spectrum.lines.size()) + (p.definition.spectrum.lines.size() == 1 ? " line" : " lines") +
           "; " + p.spectral->summary();
  }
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
  if (p.sampling.lattice_steps > 0 && !p.sampling.tolerance_met) {
    char note[320];
    std::snprintf(note, sizeof note,
                  "[illumination] the source's sampling reaches %.2g, not its tolerance %.2g: the map is further "
                  "from the continuous source's than asked (the sampling stops at 48 steps and about a second of "
                  "checking); raise the tolerance or bring the map nearer the mask's edges",
                  p.sampling.estimated_error, p.definition.source.tolerance);
    out.push_back(note);
  }
  if (p.sampling.lattice_steps > 0 && !p.sampling.mask_checked)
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
  if (!p.paraxial_warning.empty()) out.push_back(p.paraxial_warning);
  return out;
}

StudyResult StudyPlan::run(const RunOptions& options) const {
  const Plan& p = *plan_;
  const auto start = std::chrono::steady_clock::now();
  StudyResult result;
  result.x = p.x;
  result.y = p.y;
  result.gaps = p.definition.gaps;
  result.source_error = p.sampling.estimated_error;
  if (p.spectral) {
    if (p.stack)
      stack::run_stack(*p.stack, *p.spectral, p.definition, p.source_points, options, result);
    else
      p.spectral->run(options, {}, result);
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return result;
  }
  const std::size_t nx = p.x.size(), ny = p.y.size();
  result.intensity.assign(p.definition.gaps.size() * nx * ny, 0.0);

  const Oriented& o = p.oriented;
  const bool along_x = o.depth_along_x;
  const std::vector<double>& vector_grid = along_x ? p.x : p.y;
  const std::vector<double>& broadcast_grid = along_x ? p.y : p.x;
  const std::size_t depth = o.classes;
  const int pairs_total = static_cast<int>((broadcast_grid.size() + 1) / 2);
  const int panels_total = static_cast<int>((vector_grid.size() + 7) / 8);
  const int bands_b = (pairs_total + p.band_pairs - 1) / p.band_pairs;
  const int bands_v = (panels_total + p.band_panels - 1) / p.band_panels;
  const std::size_t lines = p.definition.spectrum.lines.size();
  const std::size_t passes = p.definition.gaps.size() * lines * static_cast<std::size_t>(bands_b) * bands_v;
  const std::size_t total = p.definition.gaps.size() * lines * p.directions.size();
  const int pairs_per_tile = p.tile_pairs, panels_per_tile = p.tile_panels;

  int threads = options.threads;
  if (threads <= 0) {
    const int tiles = ((std::min(pairs_total, p.band_pairs) + pairs_per_tile - 1) / pairs_per_tile) *
                      ((std::min(panels_total, p.band_panels) + panels_per_tile - 1) / panels_per_tile);
    threads = std::max(1, std::min(static_cast<int>(std::thread::hardware_concurrency()), tiles));
  }
  result.threads = threads;
  const study::intensity_kernel kernel = study::fastest_intensity_kernel();
  const study::corner_sums_kernel corner_sums = study::fastest_corner_sums();
  const double b_re = p.corners.background.real();
  const double b_im = p.corners.background.imag();

  std::vector<double> table_b, table_v;  // packed P and Q tables of the block
  std::atomic<std::size_t> tiles_done{0};
  std::size_t passes_done = 0, tiles_in_pass = 1, reported = 0;
  study::WorkTeam team(threads);
  auto watch = [&] {
    if (!options.progress) return;
    const double fraction = std::min(1.0, as_double(tiles_done.load()) / as_double(tiles_in_pass));
    const std::size_t done = static_cast<std::size_t>((as_double(passes_done) + fraction) / as_double(passes) * as_double(total));
    if (done != reported && done < total) {
      reported = done;
      if (!options.progress(done, total)) team.stop();
    }
  };

  for (std::size_t g = 0; g < p.definition.gaps.size(); ++g) {
    const double gap = p.definition.gaps[g];
    // The distinct shifts of this gap along each axis, and each direction's pair.
    std::vector<double> sv, sb;
    for (const Direction& d : p.directions) {
      sv.push_back(along_x ? study::shift_x(d, gap) : study::shift_y(d, gap));
      sb.push_back(along_x ? study::shift_y(d, gap) : study::shift_x(d, gap));
    }
    std::vector<int> iv, ib;
    const std::vector<double> shifts_v = distinct(sv, iv), shifts_b = distinct(sb, ib);
    std::vector<std::size_t> order(p.directions.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t l, std::size_t r) {
      return std::pair(ib[l], iv[l]) < std::pair(ib[r], iv[r]);
    });
    double* map = result.intensity.data() + g * nx * ny;
    // Chunks of the direction order whose table panels for one block of the kernel stay in
    // a core's L2 cache together (256 KiB): a block sums a chunk's directions in registers.
    std::vector<std::pair<std::size_t, std::size_t>> chunks;
    {
      const std::size_t panel_bytes_b = 2 * 2 * std::max<std::size_t>(p.oriented.classes, 1) * sizeof(double);
      const std::size_t panel_bytes_v = 4 * panel_bytes_b;
      std::vector<char> seen_b(shifts_b.size(), 0), seen_v(shifts_v.size(), 0);
      std::size_t first = 0, bytes = 0;
      for (std::size_t n = 0; n < order.size(); ++n) {
        const std::size_t k = order[n];
        const std::size_t more = (seen_b[ib[k]] ? 0 : panel_bytes_b) + (seen_v[iv[k]] ? 0 : panel_bytes_v);
        if (n > first && bytes + more > (std::size_t(256) << 10)) {
          chunks.emplace_back(first, n);
          first = n;
          bytes = 0;
          std::fill(seen_b.begin(), seen_b.end(), 0);
          std::fill(seen_v.begin(), seen_v.end(), 0);
        }
        bytes += (seen_b[ib[k]] ? 0 : panel_bytes_b) + (seen_v[iv[k]] ? 0 : panel_bytes_v);
        seen_b[ib[k]] = seen_v[iv[k]] = 1;
      }
      chunks.emplace_back(first, order.size());
    }

    for (int band_b = 0; band_b < bands_b; ++band_b)
      for (int band_v = 0; band_v < bands_v; ++band_v) {
        const int pair0 = band_b * p.band_pairs, pairs = std::min(p.band_pairs, pairs_total - pair0);
        const int panel0 = band_v * p.band_panels, panels = std::min(p.band_panels, panels_total - panel0);
        const std::size_t b_stride = static_cast<std::size_t>(pairs) * 2 * depth;  // per shift, per part
        const std::size_t v_stride = static_cast<std::size_t>(panels) * 8 * depth;
        table_b.assign(2 * b_stride * shifts_b.size(), 0.0);
        table_v.assign(2 * v_stride * shifts_v.size(), 0.0);
        for (std::size_t l = 0; l < lines; ++l) {
          const SpectralLine& line = p.definition.spectrum.lines[l];
          const double scale = std::sqrt(2 / (line.wavelength * gap));
          // Phase 1: the tables. Items: one pair of broadcast rows, or one vector panel, at
          // one shift.
          // Broadcast rows go eight at a time (four pairs), so the sparse sums run across
          // lanes of rows.
          const std::size_t groups = static_cast<std::size_t>(pairs + 3) / 4;
          const std::size_t items_b = shifts_b.size() * groups, items_v = shifts_v.size() * panels;
          auto tabulate = [&](std::size_t item) {
            const std::size_t m = o.other_corners.size();
            const std::size_t most = std::max(m, o.depth_corners.size());
            std::vector<double> argument(most), re(most), im(most);
            if (item < items_b) {
              const std::size_t shift = item / groups, group = item % groups;
              std::vector<double> lanes_re(8 * m, 0.0), lanes_im(8 * m, 0.0), sums_re(8 * depth), sums_im(8 * depth);
              for (int lane = 0; lane < 8; ++lane) {
                const std::size_t row = (static_cast<std::size_t>(pair0) + group * 4) * 2 + lane;
                if (row >= broadcast_grid.size() || group * 4 + lane / 2 >= static_cast<std::size_t>(pairs)) continue;
                edge_integrals(o.other_corners, broadcast_grid[row], shifts_b[shift], scale, argument.data(),
                               re.data(), im.data());
                for (std::size_t b = 0; b < m; ++b) {
                  lanes_re[8 * b + lane] = re[b];
                  lanes_im[8 * b + lane] = im[b];
                }
              }
              corner_sums(o.row_start.data(), o.column.data(), o.value_re.data(), o.value_im.data(), depth,
                          lanes_re.data(), lanes_im.data(), sums_re.data(), sums_im.data());
              for (int lane = 0; lane < 8; ++lane) {
                const std::size_t pair = group * 4 + lane / 2, r = lane % 2;
                if (pair >= static_cast<std::size_t>(pairs)) continue;
                double* out_re = table_b.data() + shift * 2 * b_stride + pair * 2 * depth;
                double* out_im = out_re + b_stride;
                for (std::size_t a = 0; a < depth; ++a) {
                  out_re[2 * a + r] = sums_re[8 * a + lane];
                  out_im[2 * a + r] = sums_im[8 * a + lane];
                }
              }
            } else {
              item -= items_b;
              const std::size_t shift = item / panels, panel = item % panels;
              double* out_re = table_v.data() + shift * 2 * v_stride + panel * 8 * depth;
              double* out_im = out_re + v_stride;
              for (int c = 0; c < 8; ++c) {
                const std::size_t column = (panel0 + panel) * 8 + c;
                if (column >= vector_grid.size()) continue;
                edge_integrals(o.depth_corners, vector_grid[column], shifts_v[shift], scale, argument.data(),
                               re.data(), im.data());
                // Each class's column: Σ λ_a E_a over its corners, in corner order.
                for (std::size_t k = 0; k < depth; ++k) out_re[8 * k + c] = out_im[8 * k + c] = 0;
                for (std::size_t a = 0; a < o.depth_corners.size(); ++a) {
                  const int k = o.class_of[a];
                  if (k < 0) continue;
                  const double lr = o.scale_re[a], li = o.scale_im[a];
                  out_re[8 * k + c] += lr * re[a] - li * im[a];
                  out_im[8 * k + c] += lr * im[a] + li * re[a];
                }
              }
            }
          };
          team.run_phase(items_b + items_v, tabulate, watch);
          if (team.stopped()) break;

          // Phase 2: tiles of the band, every direction over each tile, in one order.
          const int tiles_b = (pairs + pairs_per_tile - 1) / pairs_per_tile;
          const int tiles_v = (panels + panels_per_tile - 1) / panels_per_tile;
          tiles_in_pass = static_cast<std::size_t>(tiles_b) * tiles_v;
          tiles_done.store(0);
          std::vector<double> weights(p.directions.size());
          for (std::size_t k = 0; k < weights.size(); ++k) weights[k] = p.line_weights[l] * p.directions[k].weight;
          auto tile = [&](std::size_t item) {
            const int tb = static_cast<int>(item / tiles_v), tv = static_cast<int>(item % tiles_v);
            const int pa0 = tb * pairs_per_tile, pa1 = std::min(pairs, pa0 + pairs_per_tile);
            const int pn0 = tv * panels_per_tile, pn1 = std::min(panels, pn0 + panels_per_tile);
            double block[16], sum[16];
            for (const auto& [first, last] : chunks)
              for (int pn = pn0; pn < pn1; ++pn) {
                const std::size_t column0 = static_cast<std::size_t>(panel0 + pn) * 8;
                const int columns = static_cast<int>(std::min<std::size_t>(8, vector_grid.size() - column0));
                for (int pa = pa0; pa < pa1; ++pa) {
                  // The block's intensity over the chunk's directions stays in registers and
                  // goes to the map once; each point still adds its directions in one order.
                  for (double& v : sum) v = 0;
                  for (std::size_t n = first; n < last; ++n) {
                    const std::size_t k = order[n];
                    const double* p_re = table_b.data() + ib[k] * 2 * b_stride + static_cast<std::size_t>(pa) * 2 * depth;
                    const double* q_re = table_v.data() + iv[k] * 2 * v_stride + static_cast<std::size_t>(pn) * 8 * depth;
                    kernel(p_re, p_re + b_stride, q_re, q_re + v_stride, depth, b_re, b_im, block);
                    const double weight = weights[k];
                    for (int t = 0; t < 16; ++t) sum[t] += weight * block[t];
                  }
                  const std::size_t row0 = static_cast<std::size_t>(pair0 + pa) * 2;
                  const int rows = static_cast<int>(std::min<std::size_t>(2, broadcast_grid.size() - row0));
                  if (along_x && rows == 2 && columns == 8) {
                    double* line0 = map + row0 * nx + column0;
                    double* line1 = line0 + nx;
                    for (int c = 0; c < 8; ++c) {
                      line0[c] += sum[c];
                      line1[c] += sum[8 + c];
                    }
                    continue;
                  }
                  for (int r = 0; r < rows; ++r)
                    for (int c = 0; c < columns; ++c) {
                      const std::size_t vi = column0 + c, bi = row0 + r;
                      double& cell = along_x ? map[bi * nx + vi] : map[vi * nx + bi];
                      cell += sum[8 * r + c];
                    }
                }
              }
            tiles_done.fetch_add(1);
          };
          team.run_phase(tiles_in_pass, tile, watch);
          ++passes_done;
          if (team.stopped()) break;
        }
        if (team.stopped()) break;
      }
    if (team.stopped()) break;
  }
  if (team.stopped()) throw StudyError(StudyError::Kind::stopped, where(p.definition) + ": the run was stopped");
  if (options.progress && !options.progress(total, total)) {
    // Stopped at the very end: the maps are complete, but the caller asked to stop.
    throw StudyError(StudyError::Kind::stopped, where(p.definition) + ": the run was stopped");
  }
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
  p.spectral->intensity_at(gap_index, p.stack->medium_at(p.definition, depth), x, y, count, intensity);
}

void StudyPlan::intensity_at(std::size_t gap_index, const double* x, const double* y, std::size_t count,
                             double* intensity) const {
  const Plan& p = *plan_;
  if (gap_index >= p.definition.gaps.size())
    throw StudyError(StudyError::Kind::input, where(p.definition) + ": gap index " + std::to_string(gap_index) +
                                                  " is past the study's " + std::to_string(p.definition.gaps.size()) +
                                                  " gaps");
  if (p.spectral) {
    if (p.stack) {
      // As the map has it: its first plane, or the depth average's planes weighed.
      if (p.stack->average_weights.empty()) {
        p.spectral->intensity_at(gap_index, p.stack->planes.front(), x, y, count, intensity);
      } else {
        std::fill(intensity, intensity + count, 0.0);
        std::vector<double> plane(count);
        for (std::size_t k = 0; k < p.stack->planes.size(); ++k) {
          p.spectral->intensity_at(gap_index, p.stack->planes[k], x, y, count, plane.data());
          for (std::size_t n = 0; n < count; ++n) intensity[n] += p.stack->average_weights[k] * plane[n];
        }
      }
      return;
    }
    p.spectral->intensity_at(gap_index, x, y, count, intensity);
    return;
  }
  const CornerMatrix& m = p.corners;
  const double gap = p.definition.gaps[gap_index];
  std::vector<double> argument(std::max(m.x.size(), m.y.size())), ex_re(m.x.size()), ex_im(m.x.size()),
      ey_re(m.y.size()), ey_im(m.y.size());
  for (std::size_t k = 0; k < count; ++k) {
    double sum = 0;
    for (std::size_t l = 0; l < p.definition.spectrum.lines.size(); ++l) {
      const double scale = std::sqrt(2 / (p.definition.spectrum.lines[l].wavelength * gap));
      double line_sum = 0;
      for (const Direction& d : p.directions) {
        edge_integrals(m.x, x[k], study::shift_x(d, gap), scale, argument.data(), ex_re.data(), ex_im.data());
        edge_integrals(m.y, y[k], study::shift_y(d, gap), scale, argument.data(), ey_re.data(), ey_im.data());
        double f_re = m.background.real(), f_im = m.background.imag();
        for (std::size_t a = 0; a < m.x.size(); ++a) {
          double s_re = 0, s_im = 0;
          for (std::size_t e = m.row_start[a]; e < m.row_start[a + 1]; ++e) {
            const double er = ey_re[m.column[e]], ei = ey_im[m.column[e]];
            s_re += m.value_re[e] * er - m.value_im[e] * ei;
            s_im += m.value_re[e] * ei + m.value_im[e] * er;
          }
          f_re += ex_re[a] * s_re - ex_im[a] * s_im;
          f_im += ex_re[a] * s_im + ex_im[a] * s_re;
        }
        line_sum += d.weight * (f_re * f_re + f_im * f_im);
      }
      sum += p.line_weights[l] * line_sum;
    }
    intensity[k] = sum;
  }
}

}  // namespace proxsim
