// proxsim studies: the C++ interface of the study engine.
//
// A study is a whole problem beyond the sheet's limits: a mask of rectangles and Manhattan
// polygons (or a layout file's layers) painted over a background transmission, a spectrum
// of lines, a shaped partially coherent source, one or more gaps, and a uniform grid of up
// to 20001 points a side. It is planned once (StudyPlan::prepare: the mask painted into its
// corner matrix, the source sampled, the memory checked) and then run, any number of times
// and from any number of threads at once: the engine has no global state.
//
// Every refusal is a StudyError whose message names the file, the place (line and column)
// and what is allowed. Nothing here aborts.
#pragma once

#include <complex>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "proxsim.h"

namespace proxsim {

using complex = std::complex<double>;

class PROXSIM_API StudyError : public std::runtime_error {
 public:
  enum class Kind {
    input,    // the study (file or parts) is wrong: the message says where and what is allowed
    file,     // a file could not be read or written (system_error holds the errno)
    memory,   // the study needs more working memory than its limit allows
    stopped,  // the progress callback asked the run to stop
  };
  StudyError(Kind kind, const std::string& message, int system_error = 0);
  Kind kind() const noexcept { return kind_; }
  int system_error() const noexcept { return system_error_; }

 private:
  Kind kind_;
  int system_error_;
};

// ---- The mask -------------------------------------------------------------------------

struct Point {
  double x = 0, y = 0;
};

// The rectangle from x1 to x2 and y1 to y2. Painted, only the region it covers counts; with
// stacking "add" its field is integrated from x1 to x2 and y1 to y2 as on the sheet, so
// edges in decreasing order flip the sign of its field.
struct Rectangle {
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  complex transmission{1, 0};
};

// A closed polygon. The last vertex may repeat the first; either orientation. The Fresnel
// model takes only Manhattan polygons (every edge parallel to an axis); the exact model
// takes edges at any angle.
struct Polygon {
  std::vector<Point> points;
  complex transmission{1, 0};
};

// A disc. Only the exact model takes circles (their spectrum is 2π R J1(kR) / k); the
// Fresnel model refuses them.
struct Circle {
  Point centre;
  double radius = 0;
  complex transmission{1, 0};
};

using Shape = std::variant<Rectangle, Polygon, Circle>;

// The round end of a layout path (path type 1) under the exact model: the half disc of the
// given radius about centre on the side the unit vector (toward_x, toward_y) points to. The
// path's body ends flush at the cap's diameter.
struct RoundEnd {
  Point centre;
  double radius = 0;
  double toward_x = 1, toward_y = 0;
  complex transmission{1, 0};
};

enum class Stacking {
  paint,  // later shapes replace earlier ones where they overlap
  add,    // the fields of all shapes add, as the sheet's apertures do
};

// Layers of a layout file, each painted with one transmission, in the order listed.
struct LayoutLayer {
  int layer = 0;
  int datatype = 0;
  complex transmission{1, 0};
};

struct Window {
  double x_from = 0, x_to = 0, y_from = 0, y_to = 0;
};

struct LayoutSource {
  std::string path;                 // absolute, or relative to the working folder
  std::string cell;                 // empty: the one top cell
  std::optional<Window> window;     // only shapes that reach within margin of it
  std::optional<double> margin;     // in the study's unit; empty: worked out from the optics
  std::vector<LayoutLayer> layers;  // painting order
  std::optional<double> staircase;  // step for non-Manhattan polygons; empty: refuse them
};

// The cell vectors of a periodic mask: the shapes form one cell, repeated without end at
// every i·a + j·b. A period { x, y } is a = (x, 0), b = (0, y).
struct Lattice {
  Point a, b;
};

struct Mask {
  complex background{0, 0};  // everything outside every shape
  Stacking stacking = Stacking::paint;
  std::optional<LayoutSource> layout;  // painted first, layer by layer
  std::vector<Shape> shapes;           // painted after the layout, in this order
  std::optional<Lattice> lattice;      // periodic: the shapes are one cell
};

// ---- Light ----------------------------------------------------------------------------

struct SpectralLine {
  double wavelength = 0;  // in the study's unit
  double weight = 1;
};

struct Spectrum {
  std::string name;  // "i", "h", "g", "ghi", or empty for lines given one by one
  std::vector<SpectralLine> lines;
};

// The mercury-line presets "i", "h", "g" and "ghi", wavelengths in the study unit `unit`
// ("nm", "um" or "mm"). Throws StudyError for any other name or unit.
Spectrum PROXSIM_API spectrum_preset(const std::string& name, const std::string& unit = "um");

enum class SourceShape { sheet, disc, annulus, quadrupole, gaussian, points };

// A direction of incidence, tilted by theta_x, theta_y (radians) from the axis; across the
// gap it shifts the pattern by gap × theta toward smaller coordinates.
struct SourcePoint {
  double theta_x = 0, theta_y = 0;
  double weight = 1;
};

struct Source {
  SourceShape shape = SourceShape::sheet;
  double half_angle = 0;     // sheet, disc
  double inner = 0;          // annulus
  double outer = 0;          // annulus
  double radius = 0;         // quadrupole: radius of each pole
  double centre = 0;         // quadrupole: distance of the poles from the axis
  bool diagonal = false;     // quadrupole: poles on the diagonals instead of the axes
  double sigma = 0;          // gaussian, cut at 3 sigma
  double tolerance = 1e-3;   // sampled shapes: the map within this of the continuous source's
  std::vector<SourcePoint> points;  // points: the directions as read from the CSV file
};

// ---- What prints (threshold resist and CD measurements) --------------------------------

enum class Tone {
  positive,  // clears where dose × intensity ≥ threshold
  negative,  // stays where dose × intensity ≥ threshold
};

struct Resist {
  Tone tone = Tone::positive;
  double threshold = 0;            // relative intensity that just clears at dose 1
  std::vector<double> doses{1.0};  // relative doses
  // The absolute dose of relative dose 1 in mJ/cm² (irradiance × time, or the middle of the
  // doses listed in mJ/cm²); when set, the CD tables and Bossung pictures give doses in
  // mJ/cm² beside the relative ones, and a dose-to-clear E0 in mJ/cm² is the threshold
  // E0 / nominal_dose.
  std::optional<double> nominal_dose;
  // The printed contours' polygons keep every grid-edge crossing within this distance (in
  // the study's unit); empty: 1 nm.
  std::optional<double> contour_tolerance;
};

enum class Feature {
  clear,     // the region that clears
  resist,    // the region that stays
  hole,      // a printed hole (of the kind `region`) around a drawn centre, from the contours
  line_end,  // the end of a printed line (of the kind `region`) along its axis, the cut
  edges,     // the printed edge's placement along a drawn shape's outline, from the contours
};

// Which size of a hole is its CD (and what its process window holds).
enum class HoleSize { equivalent, x, y };

// A horizontal cut (y = at, x from from to to) or a vertical one (x = at, y from from to to).
struct Cut {
  bool horizontal = true;
  double at = 0;
  double from = 0, to = 0;
};

struct Measurement {
  std::string name;
  Cut cut;
  Feature feature = Feature::clear;
  std::optional<double> nearest;    // along the cut: the edge pair nearest this position
                                    // instead of the region holding the cut's centre
  std::optional<double> target;     // target CD
  std::optional<double> tolerance;  // relative CD tolerance of the process window (0.1);
                                    // line_end and edges: a length, target ± tolerance
  // hole and line_end: what kind of region the feature is (clear or resist)
  Feature region = Feature::clear;
  std::optional<Point> at;           // hole: the drawn centre
  std::optional<double> end;         // line_end: the drawn end, along the cut
  std::optional<std::size_t> shape;  // edges: the drawn shape, an index into mask.shapes
  std::optional<double> spacing;     // edges: between samples along the outline
  std::optional<double> reach;       // edges: how far from the drawn edge to look for the print
  HoleSize size = HoleSize::equivalent;  // hole: the size given as its CD
};

// ---- The film stack below the gap -------------------------------------------------------
//
// The resist and the films under it, top to bottom, over a semi-infinite substrate. Every
// plane wave of the exact model is carried into the stack (refraction, TE and TM
// transmission and reflection, the films' multiple reflections) and what exposes is the
// local intensity in the resist relative to the incident wave in air. Indices are n + i k:
// k > 0 absorbs.

// A complex index at one vacuum wavelength (in the study's unit).
struct IndexAt {
  double wavelength = 0;
  complex index{1, 0};
};

// A material's index: one entry holds at every wavelength; several are interpolated
// linearly in wavelength (n and k apart) and refused outside their range.
struct RefractiveIndex {
  std::string preset;          // "silicon", "glass", "chromium", or empty for given values
  std::vector<IndexAt> table;  // increasing wavelength
};

// The presets "silicon" (Aspnes and Studna 1983), "glass" (fused silica, Malitson 1965)
// and "chromium" (Johnson and Christy 1974), wavelengths in the study unit `unit`. Throws
// StudyError for any other name or unit.
RefractiveIndex PROXSIM_API index_preset(const std::string& name, const std::string& unit = "um");

struct StackLayer {
  std::string name;
  double thickness = 0;  // in the study's unit, more than 0
  RefractiveIndex index;
};

// How the lamp's light is polarised (see docs/film-stack.md for the channels each makes).
enum class Polarisation {
  unpolarised,  // two orthogonal linear polarisations averaged: TE and TM of every plane wave, weight 1/2 each
  te,           // every plane wave a TE wave of its own plane of incidence
  tm,           // every plane wave a TM wave of its own plane of incidence
  x,            // linear, the electric field along x at the mask
  y,            // linear, along y
};

struct FilmStack {
  std::vector<StackLayer> layers;  // top to bottom, at least one
  RefractiveIndex substrate;
  std::size_t resist = 0;          // the layer named "resist", or the first
  Polarisation polarisation = Polarisation::unpolarised;
};

// An x–z section: the intensity along a cut of the mask plane (as a measurement's cut)
// through the resist's depth.
struct Section {
  std::string name;
  Cut cut;
  int points = 201;       // along the cut
  int depth_points = 61;  // from the resist's top to its bottom
};

// The swing curve: the intensity coupled into the resist against the resist's thickness.
struct SwingCurve {
  double from = 0, to = 0;  // resist thicknesses, in the study's unit
  int points = 0;
};

// ---- The study ------------------------------------------------------------------------

// How light crosses the gap.
enum class Model {
  fresnel,  // the paraxial (Fresnel) model of the sheet, computed exactly
  exact,    // the exact scalar solution for a thin mask: the angular spectrum with the
            // exact propagator, evanescent waves included
};

// The intensity averaged over a travel of the gap from `from` to `to` (both above 0), as a
// gap-scanned (displacement Talbot) exposure or a stage's drift gives it: one map in place of
// a list of gaps. Uniform: every gap of the interval weighs the same. Gaussian: the weight
// exp(−(z − z0)² / 2σ²) about the interval's centre z0 = (from + to) / 2, cut at from and to,
// which must lie far enough out that the tails cut off weigh less than the model's tolerance.
// The exact model only, in air (docs/models.md, "Gap travel").
struct GapTravel {
  enum class Weight { uniform, gaussian };
  double from = 0, to = 0;
  Weight weight = Weight::uniform;
  double sigma = 0;  // the Gaussian's; unused under the uniform weight
  double centre() const { return (from + to) / 2; }
};

struct Axis {
  double from = 0, to = 0;
  int points = 0;  // 1 to 20001
};

struct Grid {
  Axis x, y;
};

// A gap that varies over the field (a wedge left after levelling, a bowed wafer), in the
// study's unit. A plane, gap(x, y) = centre + slope_x x + slope_y y, or, when x and y are
// given, a table of gaps on their grid (ascending axes of two or more nodes each, gaps row by
// row: gaps[j * x.size() + i] at (x[i], y[j])) interpolated bilinearly and held at its edge
// value beyond the table. The map is cut into tiles within which the gap varies by less than
// the bound of gap_map_tile_bound, and each tile runs at its own local gap.
struct GapMap {
  double centre = 0, slope_x = 0, slope_y = 0;
  std::vector<double> x, y, gaps;
  bool is_table() const { return !x.empty() || !y.empty() || !gaps.empty(); }
};

// The gap of the map at (x, y).
double PROXSIM_API gap_map_at(const GapMap& map, double x, double y);

// Everything a study holds, as read from a study file or put together by a program.
struct StudyDefinition {
  std::string origin;  // the study file or sheet (for messages); empty when built in code
  std::string text;    // the study file's text as read, for the outputs' record; empty when built in code
  std::string unit = "um";  // "nm", "um" or "mm": of every length
  Mask mask;
  Spectrum spectrum;
  Source source;
  std::vector<double> gaps;
  // Instead of gaps: the gap varying over the field, one map whose tiles run at their local
  // gaps (the Fresnel model's finite masks and periodic masks under either model).
  std::optional<GapMap> gap_map;
  // In place of the gaps: one map averaged over a travel of the gap. A plan's definition then
  // holds the travel's centre as its one gap, which its map is labelled with.
  std::optional<GapTravel> gap_travel;
  Model model = Model::fresnel;
  Grid grid;
  std::optional<Resist> resist;
  std::vector<Measurement> measurements;
  // Below the gap: air (no stack), or the film stack with its depth planes, the depth
  // average, sections and the swing curve. Depths are measured into the resist from its top.
  std::optional<FilmStack> stack;
  std::vector<double> depths;      // empty with a stack: the resist's top, depth 0
  bool depth_average = false;      // the map averaged through the resist's thickness
  std::vector<Section> sections;
  std::optional<SwingCurve> swing;
  std::optional<double> irradiance;  // mW/cm², with exposure_time
  std::optional<double> exposure_time;  // s
  // Under the Fresnel model, the warnings name model = "exact" when the estimated paraxial
  // error of the map (its largest difference from the exact scalar model's, of the incident
  // intensity; docs/models.md) is above this.
  double paraxial_warning = 1e-2;
  // The exact model's own accuracy, a fraction of the incident intensity (1e-8 to 1e-2): its
  // margins, bands, quadratures and the direct integral are held to it. Unset, it is the
  // source's tolerance (1e-3 by default), which the exact model's margin has always taken,
  // so that a study without it keeps its maps to the bit. The Fresnel model's integrals are
  // exact whatever it says; there it holds only a layout's margin (docs/models.md).
  std::optional<double> tolerance;
};

// The model's accuracy a study asks for: its tolerance, or the source's when unset.
inline double model_tolerance(const StudyDefinition& definition) {
  return definition.tolerance.value_or(definition.source.tolerance);
}

// Reads a study file (TOML). Paths in it are taken relative to its folder. Throws
// StudyError naming the file, line and column for anything it cannot take.
StudyDefinition PROXSIM_API read_study_file(const std::string& path);

// The problem of an input sheet as a study: its mask (stacking "add"), wavelength, gap,
// half-angle (source "sheet"), grid; Fresnel integrals exact. Throws StudyError when the
// sheet would be refused.
StudyDefinition PROXSIM_API study_from_sheet(const std::string& sheet_path);

// What the study holds that is legal but rarely meant, one sentence each naming the key
// and the value: a wavelength no light has in the study's unit, an angle of degrees read as
// radians, a gap of few or of very many wavelengths, a grid axis of many points at one
// place, a shape of no area, a mask of nothing. Empty for a plausible study.
std::vector<std::string> PROXSIM_API study_warnings(const StudyDefinition& definition);

// The Fresnel model's estimate of its own paraxial error for a study (the derivation is in
// docs/models.md, "The paraxial warning"): the largest difference of its map from the exact
// scalar model's over the map, of the incident intensity, at the gap where it is largest.
// It weighs the shapes listed in the mask; StudyPlan weighs a layout's too, and names
// model = "exact" among its warnings when the estimate is above paraxial_warning.
struct ParaxialEstimate {
  double error = 0;
  double gap = 0;
};
ParaxialEstimate PROXSIM_API estimate_paraxial_error(const StudyDefinition& definition);
// The same on at most `threads` of the machine's threads (0 for all of them, as above); 1
// where it runs beside a map that holds the others.
ParaxialEstimate PROXSIM_API estimate_paraxial_error(const StudyDefinition& definition, int threads);

// ---- Planning and running ---------------------------------------------------------------

// The source as a plan sampled it: its directions, and what the sampling measured. A plan of
// a part of the same study (StudyPart) takes these directions instead of sampling the source
// again over its own part: every part runs the directions of the whole map, and pays nothing
// to sample (the check of a sampling on the mask is most of a small part's plan).
struct SampledDirection {
  SourcePoint point;
  // A direction of the sheet's disc: its lattice integers and half-angle, from which its shift
  // is formed as on the sheet path.
  bool sheet_lattice = false;
  int lattice_i = 0, lattice_j = 0;
  double sheet_half_angle = 0;
};

struct SampledDirections {
  std::vector<SampledDirection> directions;
  int lattice_steps = 0;       // lattice points per source radius (0: not a lattice)
  int cells = 0;               // cells of the source's quadrature (0: a lattice or the points given)
  double estimated_error = 0;  // bound on the maps' largest difference from the continuous source
  bool tolerance_met = true;
  bool mask_checked = false;   // held to the study's own mask over the whole map's window
};

// A part of a study's map planned as a study of its own (a Dask tile, on another machine):
// its grid lies on the whole study's grid, from the point (x_first, y_first) on, and it takes
// the directions the whole study's plan sampled. Its points then have exactly the coordinates
// and the directions of one run's, and so its bits where a point does not depend on the rest
// of the map (the Fresnel model, a periodic mask) or the part is whole tiles of the exact
// model's own (least_part()); a layout's shapes are still read within reach of the part.
struct StudyPart {
  Grid whole;  // the whole study's grid
  std::size_t x_first = 0, y_first = 0;
  SampledDirections directions;
};

struct PlanOptions {
  std::size_t memory_limit = 0;  // bytes of working memory; 0: half the machine's memory
  // Bytes the tables of one block of the grid may take; 0: a quarter of the limit (at
  // least 64 MiB). Maps larger than that are computed block by block.
  std::size_t block_bytes = 0;
  // Gather proportional rows of the corner matrix into one depth entry each (a regular array
  // of identical features then costs as one feature column). Off only to measure the full
  // product.
  bool reduce_corners = true;
  // The maps are computed elsewhere, by parts of the map planned on their own (Dask tiles):
  // this plan serves points and measurements and says how to cut the map, so the exact
  // model makes no tile spectra for maps it will not run (a point's series makes its tile's
  // own when asked, with the same bits).
  bool maps_elsewhere = false;
  // Bytes the caller holds beside the plan while it runs and measures, counted in its working
  // memory and so against memory_limit: what it will draw, for example (`proxsim study`
  // counts its pictures' surfaces and font caches when it writes PNGs).
  std::size_t held_beside = 0;
  // The plan is of a part of a whole study's map (its definition's grid is the part's): the
  // whole's coordinates and sampled directions are taken, and the paraxial estimate, which
  // only warns, is left to the whole's plan.
  std::optional<StudyPart> part;
};

struct RunOptions {
  int threads = 0;  // 0: what is fastest on this machine
  // Called on the calling thread as the run goes, with the work done and the whole in the
  // same unit (source directions × lines × gaps); returning false stops the run, which then
  // throws StudyError(stopped).
  std::function<bool(std::size_t done, std::size_t total)> progress;
};

// An x–z section through the resist: intensity of shape (gaps, depth, along), along fastest.
struct SectionResult {
  std::string name;
  std::vector<double> along;  // positions along the cut (x or y), the study's unit
  std::vector<double> depth;  // into the resist from its top, the study's unit
  std::vector<double> intensity;
};

// The swing curve: per resist thickness, the clear field's intensity averaged through the
// resist, the fraction of the incident power the resist absorbs, and the fraction reflected.
struct SwingResult {
  std::vector<double> thickness, mean_intensity, absorbed, reflected;
};

// The maps of a study: intensity relative to the unobstructed wave, averaged over the
// source's directions and the spectrum's lines.
struct StudyResult {
  std::vector<double> x;          // nx grid columns
  std::vector<double> y;          // ny grid rows
  std::vector<double> gaps;       // one map per gap; under a gap map, one: its mean over the map
  std::vector<double> gap_map;    // under a gap map: (ny, nx), the local gap each point ran at
  std::vector<double> intensity;  // (gaps, ny, nx), row-major: x fastest; with depths
                                  // (gaps, depths, ny, nx)
  std::vector<double> depths;     // a stack's depth planes into the resist (empty in air);
                                  // a depth-averaged map is one plane of depth NaN
  std::vector<SectionResult> sections;
  std::optional<SwingResult> swing;
  // The bound on the maps' largest difference from the continuous source that the source's
  // sampling was held to (0 for a source given as its directions: points, sheet).
  double source_error = 0;
  int threads = 1;                // threads the run used
  double seconds = 0;             // wall time of the run
  std::size_t nx() const { return x.size(); }
  std::size_t ny() const { return y.size(); }
  std::size_t planes() const { return depths.empty() ? 1 : depths.size(); }
  // The map of a gap (its first depth plane with a stack).
  double at(std::size_t gap, std::size_t row, std::size_t column) const { return at(gap, 0, row, column); }
  double at(std::size_t gap, std::size_t plane, std::size_t row, std::size_t column) const {
    return intensity[((gap * planes() + plane) * y.size() + row) * x.size() + column];
  }
};

// Points a side of a part of the grid, along x and along y.
struct GridPart {
  std::size_t x = 0, y = 0;
};

class PROXSIM_API StudyPlan {
 public:
  // Plans the study: reads its layout, paints the mask into the signed corner matrix,
  // samples the source, and sizes the work; refuses (StudyError) a study whose working
  // memory would pass the limit, before allocating it, with the figure it needs.
  static StudyPlan prepare(StudyDefinition definition, const PlanOptions& options = {});

  StudyPlan(StudyPlan&&) noexcept;
  StudyPlan& operator=(StudyPlan&&) noexcept;
  ~StudyPlan();

  const StudyDefinition& definition() const;
  // The directions the source was sampled into, weights summing to 1.
  const std::vector<SourcePoint>& source_points() const;
  // Bytes of working memory a run with this many threads needs at most, and then placing
  // what prints (under the exact model, one gap's refined grid: refined_intensity).
  std::size_t working_memory(int threads) const;
  // One line about the study: shapes, painted corners, source points, lines, gaps, grid.
  std::string summary() const;
  // study_warnings of the definition and what planning found beside: a source sampled short
  // of its tolerance, a layout's warnings (a listed layer without shapes), a mask left
  // without shapes.
  std::vector<std::string> warnings() const;
  // The directions with their sampling's record, for the plans of parts of this study
  // (StudyPart::directions).
  SampledDirections sampled_directions() const;
  // The source's sampling error bound, as StudyResult::source_error holds it.
  double source_error() const;
  // Whether a single point costs what a map point does under this plan's engine (the
  // Fresnel model, a periodic mask). If not (a finite mask under the exact model), what
  // prints is placed on the map by interpolation, not on the intensity at points.
  bool points_are_cheap() const;
  // The fewest points a side, along x and along y, that a part of the map planned as a study
  // of its own (a Dask tile) should hold so that its own plan costs little beyond its points.
  // The exact model's finite mask plans a period of margins around any part: a part smaller
  // than the engine's own tiles pays a whole tile's spectrum and transforms for fewer points,
  // and a map that takes the direct integral pays its nodes per part. Zero: a part costs
  // only its own points (the Fresnel model's corner products, a periodic mask's series).
  GridPart least_part() const;
  // The intensity of gap gaps[gap_index] at points near the map, for the many calls that
  // place what prints, where single points are dear (a finite mask under the exact model,
  // in air): a refined grid of the exact intensity made once from the plan's spectra on
  // `threads` threads (0: one per core), at about the cost of a map, then interpolated
  // within 1e-12 of the intensity's scale at any point (summed straight beyond the map).
  // Empty where points are cheap (ask intensity_at) or the map is a film stack's plane.
  // `progress`, if given, is asked about every 50 ms while the grid is made, as a run's is;
  // false stops it with StudyError(stopped). working_memory counts one gap's grid.
  std::function<void(const double* x, const double* y, std::size_t count, double* intensity)> refined_intensity(
      std::size_t gap_index, int threads = 0,
      const std::function<bool(std::size_t done, std::size_t total)>& progress = {}) const;

  // Computes every map. Const and thread-safe: runs of one plan may overlap.
  StudyResult run(const RunOptions& options = {}) const;

  // The intensity at count arbitrary points (x[k], y[k]) for the gap gaps[gap_index], as
  // the map would have it there. For edge finding between grid points.
  void intensity_at(std::size_t gap_index, const double* x, const double* y, std::size_t count,
                    double* intensity) const;
  // The same at `depth` into the resist of the study's film stack (0 to its thickness);
  // throws StudyError(input) for a study without a stack.
  void intensity_at_depth(std::size_t gap_index, double depth, const double* x, const double* y, std::size_t count,
                          double* intensity) const;
  // The maps at `depth` into the resist, on the map's grid, as run() makes those of its own
  // planes: intensity of shape (gaps, 1, ny, nx), depths {depth}. Without sections or swing
  // curve. Throws StudyError(input) for a study without a stack, StudyError(stopped) as run().
  StudyResult maps_at_depth(double depth, const RunOptions& options = {}) const;

 private:
  struct Plan;
  explicit StudyPlan(std::unique_ptr<Plan> plan);
  std::unique_ptr<Plan> plan_;
};

// The length of one study unit ("nm", "um", "mm") in µm; throws StudyError otherwise.
double PROXSIM_API unit_in_um(const std::string& unit);

}  // namespace proxsim
