// The source's quadrature on polar cells, refined where the map says it is needed.
#include "source/source_cells.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <queue>

#include "platform/numbers.h"

namespace proxsim::study {
namespace {

// 4-point Gauss–Legendre on [0, 1]: exact for polynomials of degree 7 in each of a cell's
// radius and azimuth. Fewer points quarter cells more often near the branch points; more
// spend points where the map is smooth: 3 to 8 points took within 20 % of the same
// directions on a 5 µm grating, 4 the fewest.
constexpr std::array<double, 4> node = {0.0694318442029737, 0.3300094782075719, 0.6699905217924281,
                                        0.9305681557970263};
constexpr std::array<double, 4> weight = {0.1739274225687269, 0.3260725774312731, 0.3260725774312731,
                                          0.1739274225687269};

// A disc or ring of the source about (cx, cy), its density exp(−ρ² / 2σ²) (σ = 0: uniform).
struct Patch {
  double cx = 0, cy = 0, inner = 0, outer = 0, sigma = 0;
};

struct Cell {
  std::size_t patch;
  double r0, r1, f0, f1;
};

std::vector<Patch> source_patches(const Source& s, double& mass) {
  switch (s.shape) {
    case SourceShape::disc: mass = pi * s.half_angle * s.half_angle; return {{0, 0, 0, s.half_angle, 0}};
    case SourceShape::annulus:
      mass = pi * (s.outer * s.outer - s.inner * s.inner);
      return {{0, 0, s.inner, s.outer, 0}};
    case SourceShape::quadrupole: {
      const double d = s.diagonal ? s.centre / std::sqrt(2.0) : s.centre;
      mass = 4 * pi * s.radius * s.radius;
      if (s.diagonal) return {{d, d, 0, s.radius, 0}, {-d, d, 0, s.radius, 0}, {-d, -d, 0, s.radius, 0}, {d, -d, 0, s.radius, 0}};
      return {{d, 0, 0, s.radius, 0}, {0, d, 0, s.radius, 0}, {-d, 0, 0, s.radius, 0}, {0, -d, 0, s.radius, 0}};
    }
    case SourceShape::gaussian:
      mass = 2 * pi * s.sigma * s.sigma * (1 - std::exp(-4.5));  // cut at 3σ
      return {{0, 0, 0, 3 * s.sigma, s.sigma}};
    default: mass = 1; return {};
  }
}

// A cell's directions: the tensor rule over radius and azimuth, weighted by ρ and the density.
std::vector<Direction> cell_directions(const Cell& c, const std::vector<Patch>& patches, double mass) {
  const Patch& p = patches[c.patch];
  std::vector<Direction> out;
  for (std::size_t i = 0; i < node.size(); ++i) {
    const double rho = c.r0 + (c.r1 - c.r0) * node[i];
    const double density = p.sigma > 0 ? std::exp(-rho * rho / (2 * p.sigma * p.sigma)) : 1.0;
    for (std::size_t j = 0; j < node.size(); ++j) {
      const double phi = c.f0 + (c.f1 - c.f0) * node[j];
      Direction d;
      d.theta_x = p.cx + rho * std::cos(phi);
      d.theta_y = p.cy + rho * std::sin(phi);
      d.weight = weight[i] * weight[j] * (c.r1 - c.r0) * (c.f1 - c.f0) * rho * density / mass;
      out.push_back(d);
    }
  }
  return out;
}

std::array<Cell, 4> quarters(const Cell& c) {
  const double rm = 0.5 * (c.r0 + c.r1), fm = 0.5 * (c.f0 + c.f1);
  return {Cell{c.patch, c.r0, rm, c.f0, fm}, Cell{c.patch, rm, c.r1, c.f0, fm}, Cell{c.patch, c.r0, rm, fm, c.f1},
          Cell{c.patch, rm, c.r1, fm, c.f1}};
}

// A cell quartered: its quarters' values, and at every sample how far their sum lies from
// the cell's own value (what bounds the quarters' error there).
struct Leaf {
  Cell cell;
  std::array<std::vector<double>, 4> quarter_values;
  std::vector<float> difference;
  double worst = 0;
  std::size_t made = 0;  // the order leaves were made in, which breaks ties
};

// The map under a cell's directions, at every sample of every line and gap, weighted.
class CellValues {
 public:
  CellValues(const SamplingContext& context, std::vector<Patch> patches, double mass)
      : context_(context), patches_(std::move(patches)), mass_(mass) {
    for (std::size_t l = 0; l < context.wavelengths.size(); ++l)
      for (std::size_t g = 0; g < context.gaps.size(); ++g)
        if (context.gaps[g] > 0) passes_.push_back({l, g});
    samples_ = context.evaluator->sample_count;
    buffer_.resize(samples_);
  }
  std::size_t size() const { return samples_ * passes_.size(); }
  std::size_t passes() const { return passes_.size(); }
  const std::vector<Patch>& patches() const { return patches_; }
  double mass() const { return mass_; }
  // The work of one cell's value.
  double cell_work() const {
    return static_cast<double>(node.size() * node.size() * passes_.size()) * context_.evaluator->work_per_direction;
  }

  std::vector<double> value(const Cell& c) {
    std::vector<double> v(size(), 0.0);
    for (const Direction& d : cell_directions(c, patches_, mass_)) {
      Direction alone = d;
      alone.weight = 1;
      for (std::size_t p = 0; p < passes_.size(); ++p) {
        context_.evaluator->direction_samples(alone, passes_[p].first, passes_[p].second, buffer_.data());
        double* out = v.data() + p * samples_;
        for (std::size_t k = 0; k < samples_; ++k) out[k] += d.weight * buffer_[k];
      }
    }
    return v;
  }

 private:
  const SamplingContext& context_;
  std::vector<Patch> patches_;
  double mass_;
  std::vector<std::pair<std::size_t, std::size_t>> passes_;
  std::size_t samples_ = 0;
  std::vector<double> buffer_;
};

Leaf quarter(const Cell& c, const std::vector<double>& value, CellValues& values, std::size_t made) {
  Leaf leaf;
  leaf.cell = c;
  leaf.made = made;
  const std::array<Cell, 4> q = quarters(c);
  for (std::size_t i = 0; i < 4; ++i) leaf.quarter_values[i] = values.value(q[i]);
  leaf.difference.resize(value.size());
  for (std::size_t k = 0; k < value.size(); ++k) {
    double sum = 0;
    for (const std::vector<double>& v : leaf.quarter_values) sum += v[k];
    const double difference = std::fabs(sum - value[k]);
    leaf.difference[k] = static_cast<float>(difference);
    leaf.worst = std::max(leaf.worst, difference);
  }
  return leaf;
}

// The first cells: each patch in eight sectors, fine enough that the rule sees a source's
// shape before it sees the map, whatever the tolerance (the refinement from them is then
// the same for every tolerance, so a smaller one never takes fewer directions).
std::vector<Cell> first_cells(const std::vector<Patch>& patches) {
  const int sectors = 8;
  std::vector<Cell> cells;
  for (std::size_t p = 0; p < patches.size(); ++p)
    for (int s = 0; s < sectors; ++s)
      cells.push_back({p, patches[p].inner, patches[p].outer, 2 * pi * s / sectors, 2 * pi * (s + 1) / sectors});
  return cells;
}

double largest(const std::vector<double>& v) {
  double m = 0;
  for (double x : v) m = std::max(m, x);
  return m;
}

struct LargerDifference {
  bool operator()(const Leaf* a, const Leaf* b) const {
    return a->worst != b->worst ? a->worst < b->worst : a->made > b->made;
  }
};

}  // namespace

void integrate_on_cells(const Source& source, const SamplingContext& context, SampledSource& sampled) {
  double mass = 1;
  std::vector<Patch> patches = source_patches(source, mass);
  CellValues values(context, std::move(patches), mass);
  if (values.passes() == 0 || values.size() == 0) return;  // at a gap of 0 every direction casts the same shadow
  // The check's budget, in complex multiply-adds: about a second, as a lattice's check.
  const double budget = 4e8;
  double spent = 0;
  std::vector<std::unique_ptr<Leaf>> leaves;
  std::priority_queue<Leaf*, std::vector<Leaf*>, LargerDifference> queue;
  std::vector<double> bound(values.size(), 0.0);  // Σ over leaves of their differences, per sample
  auto add = [&](Leaf leaf) {
    for (std::size_t k = 0; k < bound.size(); ++k) bound[k] += leaf.difference[k];
    leaves.push_back(std::make_unique<Leaf>(std::move(leaf)));
    queue.push(leaves.back().get());
  };
  for (const Cell& c : first_cells(values.patches())) {
    add(quarter(c, values.value(c), values, leaves.size()));
    spent += 5 * values.cell_work();
  }
  while (largest(bound) > source.tolerance && spent + 16 * values.cell_work() <= budget) {
    Leaf* leaf = queue.top();
    queue.pop();
    for (std::size_t k = 0; k < bound.size(); ++k) bound[k] -= leaf->difference[k];
    const std::array<Cell, 4> q = quarters(leaf->cell);
    for (std::size_t i = 0; i < 4; ++i) add(quarter(q[i], leaf->quarter_values[i], values, leaves.size()));
    spent += 16 * values.cell_work();
    leaf->difference.clear();
    leaf->worst = -1;  // refined: no longer a leaf
  }
  // The rule: every leaf's quarters, and their bound summed afresh.
  std::fill(bound.begin(), bound.end(), 0.0);
  std::vector<Direction> directions;
  int cells = 0;
  double total = 0;
  for (const std::unique_ptr<Leaf>& leaf : leaves) {
    if (leaf->worst < 0) continue;
    for (std::size_t k = 0; k < bound.size(); ++k) bound[k] += leaf->difference[k];
    for (const Cell& c : quarters(leaf->cell)) {
      ++cells;
      for (const Direction& d : cell_directions(c, values.patches(), values.mass())) {
        directions.push_back(d);
        total += d.weight;
      }
    }
  }
  for (Direction& d : directions) d.weight /= total;
  sampled.directions = std::move(directions);
  sampled.lattice_steps = 0;
  sampled.cells = cells;
  sampled.estimated_error = largest(bound);
  sampled.tolerance_met = sampled.estimated_error <= source.tolerance;
  sampled.mask_checked = true;
  sampled.check_lines = 0;
  sampled.check_spacing = 0;
  sampled.check_work = spent;
}

}  // namespace proxsim::study
