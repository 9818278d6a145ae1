/*
 * Lets an engine that works on ascending axes serve a grid given from its larger end.
 * on_ascending_grid flips the descending axes of the inputs, has `make` build the engine on them
 * and wraps the result. The wrapper remembers which axes were flipped and the map's size, and
 * after each run undoes the flip in result.intensity, in place. Its other overrides pass their
 * arguments through unchanged.
 */
#include "exact/ascending_grid.h"

#include <algorithm>

namespace proxsim::exact {

using engine::Engine;
using engine::EngineInputs;
using waves::Medium;

namespace {

// Only the two ends are compared, so the grid must run one way throughout. An empty or
// single-point axis counts as ascending.
bool descending(const std::vector<double>& grid) { return grid.size() > 1 && grid.front() > grid.back(); }

// Everything but the maps is the same on either order of the points: a point is where it
// is, and the source's check takes its own points.
class ReversedAxes final : public Engine {
 public:
  ReversedAxes(std::unique_ptr<Engine> inner, bool reverse_x, bool reverse_y, std::size_t nx, std::size_t ny)
      : inner_(std::move(inner)), reverse_x_(reverse_x), reverse_y_(reverse_y), nx_(nx), ny_(ny) {}

  std::size_t working_memory(int threads) const override { return inner_->working_memory(threads); }
  std::string summary() const override { return inner_->summary(); }
  void run(const RunOptions& options, const std::vector<Medium>& planes, StudyResult& result) const override {
    inner_->run(options, planes, result);
    reverse_maps(result.intensity);
  }
  void intensity_at(std::size_t gap_index, const double* x, const double* y, std::size_t count,
                    double* intensity) const override {
    inner_->intensity_at(gap_index, x, y, count, intensity);
  }
  void check_intensities(const std::vector<study::Direction>& directions, std::size_t line, std::size_t gap_index,
                         const std::vector<double>& x, const std::vector<double>& y, double* intensity) const override {
    inner_->check_intensities(directions, line, gap_index, x, y, intensity);
  }
  double check_work_per_point() const override { return inner_->check_work_per_point(); }
  void intensity_at(std::size_t gap_index, const Medium& medium, const double* x, const double* y, std::size_t count,
                    double* intensity) const override {
    inner_->intensity_at(gap_index, medium, x, y, count, intensity);
  }
  bool points_are_cheap() const override { return inner_->points_are_cheap(); }
  GridPart least_part() const override { return inner_->least_part(); }
  PointsIntensity refined_intensity(std::size_t gap_index, int threads, const BuildProgress& progress) const override {
    return inner_->refined_intensity(gap_index, threads, progress);
  }

 private:
  // Each (gap, plane) map is ny rows of nx values, x fastest.
  void reverse_maps(std::vector<double>& intensity) const {
    const std::size_t size = nx_ * ny_;
    // Steps over every gap and plane without needing their counts: with nx = 3, ny = 2 and 12
    // values, maps start at 0 and 6. The size test stops an empty map from looping forever.
    for (std::size_t first = 0; size > 0 && first + size <= intensity.size(); first += size) {
      double* map = intensity.data() + first;
      if (reverse_x_)
        for (std::size_t r = 0; r < ny_; ++r) std::reverse(map + r * nx_, map + (r + 1) * nx_);
      // Rows are swapped only up to the middle, since going on would swap them back: of 5 rows, 0
      // trades with 4, 1 with 3, and 2 stays.
      if (reverse_y_)
        for (std::size_t r = 0; r < ny_ / 2; ++r) std::swap_ranges(map + r * nx_, map + (r + 1) * nx_, map + (ny_ - 1 - r) * nx_);
    }
  }

  std::unique_ptr<Engine> inner_;
  bool reverse_x_, reverse_y_;
  std::size_t nx_, ny_;
};

}  // namespace

std::unique_ptr<Engine> on_ascending_grid(EngineInputs inputs, const engine::EngineMaker& make) {
  const bool reverse_x = descending(inputs.x), reverse_y = descending(inputs.y);
  if (!reverse_x && !reverse_y) return make(std::move(inputs));
  if (reverse_x) std::reverse(inputs.x.begin(), inputs.x.end());
  if (reverse_y) std::reverse(inputs.y.begin(), inputs.y.end());
  // The sizes are read before the inputs are moved into `make`, which leaves nothing to rely on in
  // them.
  const std::size_t nx = inputs.x.size(), ny = inputs.y.size();
  return std::make_unique<ReversedAxes>(make(std::move(inputs)), reverse_x, reverse_y, nx, ny);
}

}  // namespace proxsim::exact
