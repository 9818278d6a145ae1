// The finite engine's insides, grouped by the file that holds each phase:
//   finite_engine.cpp  preparing: the margin, the tiles, their contents, spectra and
//                      transforms, the costs that choose a method, the memory;
//   finite_run.cpp     a run: the map tile by tile, each tile's items folded, transformed
//                      and added in order;
//   finite_points.cpp  single points and the source's check: the series line by line, or
//                      the direct integral.
// Everything a run reads is made when the engine is prepared and never written after, so
// runs of one engine may overlap from any number of threads and take no lock between them.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "exact/direct_field.h"
#include "exact/exact_engine.h"
#include "exact/refined_intensity.h"
#include "exact/tile_transform.h"
#include "mask/mask_content.h"

namespace proxsim::exact {

using waves::complex;

struct AxisPlan {
  std::size_t first = 0, count = 0;  // the tile's map points along the axis
  double origin = 0;                 // coordinate of its first point
  double step = 0;                   // the map's step (for one point: the transform's own)
  std::size_t sub = 1;               // q
  std::size_t n = 0;                 // transform length
  double period = 0;                 // L = n q step
  long orders = 0;                   // wavevector indices −orders … orders
};

struct TilePlan {
  AxisPlan x, y;
  Box clip;
};

// The series' coefficients of a tile, by rows of ky; rows that are zero throughout (a mask
// uniform along y within the period has only ky = 0) are not stored.
struct SpectrumRows {
  std::size_t row_length = 0;
  std::vector<long> start;  // per row n + orders_y: offset into values, or −1
  std::vector<complex> values;
  const complex* row(std::size_t n) const { return start[n] < 0 ? nullptr : values.data() + start[n]; }
  std::size_t bytes() const { return start.size() * sizeof(long) + values.size() * sizeof(complex); }
};

// What a tile keeps from its preparation.
struct TileData {
  MaskContent content;                // the mask cut to the tile's reach, about its first point
  SpectrumRows spectrum;              // empty where spectra are not kept (FiniteEngine::spectra_kept_)
  std::vector<double> kx_of, ky_of;   // the lattice 2π m / Lx, 2π n / Ly
  const TileTransform* transform = nullptr;  // shared by the tiles of its size
};

// The direct integral at a set of points: its content (the mask within a margin of the
// points) and the largest distance between a point and that content.
struct DirectSetup {
  MaskContent content;
  double reach = 0;
  double spectrum_cost = 1;  // nanoseconds per spectrum evaluation (finite_engine.cpp)
  std::size_t points = 0, distinct_x = 0, distinct_y = 0;
};

// Where an item's pass keeps its fields in one transform buffer (finite_run.cpp): a row of
// nx per field from 0, the column block at `block` (64-byte aligned, as the column plan
// may assume), and from `kept` each field's map columns, ny rows of the tile's points
// along x; `points` in all.
struct PassBuffer {
  std::size_t block = 0, kept = 0, points = 0;
};
PassBuffer pass_buffer(const TilePlan& tile, std::size_t fields);

// Every point of the grid, x fastest.
void grid_points(const std::vector<double>& x, const std::vector<double>& y, std::vector<double>& px,
                 std::vector<double>& py);

std::string where(const StudyDefinition& definition);

class FiniteEngine final : public Engine {
 public:
  explicit FiniteEngine(EngineInputs inputs);

  std::size_t working_memory(int threads) const override;
  std::string summary() const override;
  void run(const RunOptions& options, const std::vector<Medium>& planes, StudyResult& result) const override;
  void check_intensities(const std::vector<study::Direction>& directions, std::size_t line, std::size_t gap_index,
                         const std::vector<double>& x, const std::vector<double>& y, double* intensity) const override;
  double check_work_per_point() const override { return check_work_; }
  // A single point sums every plane wave of every direction.
  bool points_are_cheap() const override { return false; }
  GridPart least_part() const override;
  using Engine::intensity_at;  // in air: the medium overload's with the empty medium
  void intensity_at(std::size_t gap_index, const Medium& medium, const double* x, const double* y, std::size_t count,
                    double* intensity) const override;
  // Each tile's refined grid of the exact intensity, read by interpolation (refined_intensity.cpp).
  PointsIntensity refined_intensity(std::size_t gap_index, int threads, const BuildProgress& progress) const override;

 private:
  struct RunState;  // finite_run.cpp
  struct TilePass;  // finite_run.cpp

  // Preparing (finite_engine.cpp).
  double largest_transmission_step() const;
  void choose_band_and_margin();
  AxisPlan plan_axis(const std::vector<double>& grid, std::size_t first, std::size_t count, double reach_from,
                     double reach_to, std::size_t longest, double& clip_from, double& clip_to) const;
  void cut_tiles(const MaskContent& whole);
  void make_transforms();
  void make_tile_contents();
  void keep_spectra_within_memory();
  void choose_check_work(const MaskContent& whole);
  void choose_direct_map();
  void refuse_above_memory_limit() const;
  MaskContent content_of(const TilePlan& tile) const;
  SpectrumRows spectrum_of(std::size_t t) const;
  // The tile's series: the kept one, or made into `made` when spectra are not kept.
  const SpectrumRows& tile_spectrum(std::size_t t, SpectrumRows& made) const;
  DirectSetup direct_setup(const double* x, const double* y, std::size_t count) const;
  // Estimated nanoseconds: the direct integral at the setup's points over gaps
  // [gap_from, gap_to); the tiles' map; a set of points by their tiles' series.
  double direct_cost(const DirectSetup& setup, std::size_t gap_from, std::size_t gap_to) const;
  double tile_spectrum_cost(std::size_t t) const;
  double tiles_map_cost() const;
  double series_cost(std::size_t lines_of_points, std::size_t points) const;
  int threads_within_memory(int threads) const;
  // The planes (depths) one item folds at once on this tile (finite_run.cpp), and its bytes.
  std::size_t planes_per_pass(const TilePlan& tile) const;
  std::size_t item_bytes(const TilePlan& tile) const;
  void tilt(std::size_t direction, double k0, double& kx, double& ky) const;

  // What prints (refined_intensity.cpp): the memory a gap's grids take, the threads that
  // fit beside them, and each tile's grid.
  struct RefinedBuild;
  void plan_refined_memory();
  int refined_threads_within_memory(int threads) const;
  RefinedGrid refined_tile(std::size_t t, std::size_t gap_index, RefinedBuild& build) const;

  // A run (finite_run.cpp).
  void fill_uniform_maps(const std::vector<Medium>& planes, StudyResult& result) const;
  void run_direct_map(const RunOptions& options, int threads, StudyResult& result) const;
  void run_tile(std::size_t t, RunState& state, const std::vector<Medium>& planes, StudyResult& result) const;
  void paint_transmission(std::size_t t, double* map) const;
  void add_tile_item(const TilePass& pass, std::size_t k, RunState& state) const;

  // Points (finite_points.cpp).
  double uniform_intensity(const Medium& medium) const;
  // The tile whose map points lie nearest (x, y), the first of equals.
  std::size_t nearest_tile(double x, double y) const;
  std::vector<std::vector<std::size_t>> points_by_nearest_tile(const double* x, const double* y, std::size_t count) const;
  void tile_points_intensity(std::size_t t, std::size_t gap_index, const Medium& medium, const double* x,
                             const double* y, const std::vector<std::size_t>& points, double* intensity) const;
  void direct_intensity(std::size_t gap_index, const DirectSetup& setup, const double* x, const double* y,
                        std::size_t count, double* intensity) const;

  EngineInputs in_;
  std::optional<Box> mask_extent_;
  double margin_ = 0, widest_band_ = 0, step_max_ = 1;
  double free_spectrum_cost_ = 0;
  double check_work_ = 1;
  std::vector<TilePlan> tiles_;
  std::vector<TileData> tile_data_;
  std::vector<std::unique_ptr<TileTransform>> transforms_;  // one per distinct size
  bool spectra_kept_ = false;
  bool direct_map_ = false;
  // The grid's points and the direct integral's content for them, where the map is direct.
  std::vector<double> grid_x_, grid_y_;
  DirectSetup grid_setup_;
  std::size_t fixed_bytes_ = 0, per_thread_bytes_ = 0;
  // Placing what prints, beside fixed_bytes_ after the run (plan_refined_memory).
  std::size_t refined_bytes_ = 0, refined_thread_bytes_ = 0;
};

}  // namespace proxsim::exact
