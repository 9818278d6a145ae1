// What prints: a threshold resist over the study's exact intensity, CD measurements along
// cut lines, and the process window over dose and gap.
//
// The resist clears (positive tone) or stays (negative tone) where dose × I ≥ threshold.
// Edges are where dose × I = threshold, found by root-finding on the exact intensity
// along the cut, not on the map's grid: the engine evaluates any point, so an edge is
// located to far better than 1e-6 of the study's unit whatever the grid step. Everything
// here works through an intensity callable, so it can be driven by the engine
// (StudyPlan::intensity_at) or by any independent intensity function.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "proxsim/study.hpp"
#include "resist/contour.h"
#include "resist/stop_token.h"

namespace proxsim {

// The exact intensity at count points (x[k], y[k]) for the gap gaps[gap_index]: the
// contract of StudyPlan::intensity_at.
using IntensityAt = std::function<void(std::size_t gap_index, const double* x, const double* y,
                                       std::size_t count, double* intensity)>;

// What a table holds where there is no number (no edge, no window): a quiet NaN.
inline constexpr double no_value = std::numeric_limits<double>::quiet_NaN();

// Why a measurement has no CD.
enum class EdgeStatus {
  measured,     // both edges found: cd, left, right, slopes and nils hold numbers (but
                // at gap 0, the mask's shadow, an edge is a step without a slope)
  not_printed,  // the feature is absent where it is looked for (the cut's centre, or the
                // whole cut for `nearest`)
  reaches_end,  // the feature runs to an end of the cut: it merges with its neighbour
                // or is wider than the cut; the edge that was found is still given. A
                // hole: its printed region leaves the map
  merged,       // a hole: its printed region holds the centre of another drawn shape
};

// One measurement at one gap and one dose. Positions are along the cut (x for a
// horizontal cut, y for a vertical one) in the study's unit; left < right. A slope is the
// signed image log-slope d ln I / ds along the cut's increasing coordinate at that edge,
// per unit; NILS = cd × (|slope_left| + |slope_right|) / 2, positive. Fields without an
// edge are NaN and has_left / has_right say which exist.
struct CdRow {
  std::size_t measurement = 0;  // index into StudyDefinition::measurements
  std::size_t gap_index = 0;
  double gap = 0;
  double dose = 1;
  EdgeStatus status = EdgeStatus::not_printed;
  bool has_left = false, has_right = false;
  double cd = no_value, left = no_value, right = no_value;
  double slope_left = no_value, slope_right = no_value, nils = no_value;
  // The measures from the contours, NaN for other features. A hole: its diameters along x
  // and y through its centroid (edges found on the intensity), its area (of the region,
  // less any holes in it), the equivalent diameter sqrt(4 area / pi), the centroid and its
  // shift from the drawn centre, roundness 4 pi area / perimeter^2 of its outer boundary
  // (1 for a circle). A line end: the pullback of the printed end from the drawn one,
  // positive where the line prints short. Edges: the edge placement error (outward
  // positive) sampled along the drawn outline: mean, rms and worst (the largest in size,
  // signed), with the drawn point where the worst is, over the samples whose normal meets
  // the print within reach; epe_missing counts the others (a corner's, where the print
  // has rounded away).
  double diameter_x = no_value, diameter_y = no_value, area = no_value, equivalent_diameter = no_value;
  double centroid_x = no_value, centroid_y = no_value, shift_x = no_value, shift_y = no_value;
  double roundness = no_value, pullback = no_value;
  double epe_mean = no_value, epe_rms = no_value, epe_worst = no_value, worst_x = no_value, worst_y = no_value;
  double epe_missing = no_value;
};

// Every measurement at every gap and listed dose: rows in the order measurement, gap,
// dose (doses as listed in the resist table).
struct CdTable {
  std::vector<std::string> names;  // the measurements' names, by index
  std::vector<Feature> features;   // the measurements' features, by index
  std::vector<CdRow> rows;
};

// The printed contours of a study: one per gap and listed dose (gap-major, doses as
// listed), each of the map at the level threshold / dose.
struct ContourTable {
  double tolerance = 0;  // of the polygons, in the study's unit
  std::vector<std::size_t> gap_index;
  std::vector<double> dose;
  std::vector<Contour> contours;
};

// The contours of every gap's map of maps at every listed dose, edges on intensity, the
// contours shared out among `threads` threads (0: one per core); intensity must allow
// calls from several threads at once (StudyPlan::intensity_at does). The same contours
// for any number of threads. Throws StudyError(input) without a resist table.
// `stop` is checked as each contour is traced (and counts one per contour).
ContourTable trace_contours(const StudyDefinition& definition, const IntensityAt& intensity,
                            const StudyResult& maps, int threads = 0, const StopToken& stop = StopToken::never());

// The contour tolerance of a study: its resist's, or 1 nm in its unit.
double contour_tolerance(const StudyDefinition& definition);

// What ends a process window on one side.
enum class WindowEnd {
  none,         // no window: the CD is not within tolerance at any listed dose or gap
  cd_low,       // the CD falls to target × (1 - tolerance) there
  cd_high,      // the CD rises to target × (1 + tolerance) there
  lost_edge,    // the feature stops printing or merges with its neighbour there
  end_of_list,  // the window runs to the first or last listed dose or gap and may go on
};

// One process window of a measurement with a target.
//  - kind dose: the exposure latitude at gap `gap`: doses low..high keep the CD within
//    tolerance; ends between listed doses are found by root-finding on the dose.
//  - kind gap: the gap range at the nominal dose 1 (listed or not): gaps low..high; an
//    end between two listed gaps is interpolated linearly in the CD between them (the
//    engine only evaluates the listed gaps).
// low_bracket and high_bracket hold the two listed doses or gaps each end lies between
// (NaN where the end is the end of the list, or there is no window). range = high - low (as a
// fraction of the nominal dose for a dose window). Without a window low, high and range are NaN.
// windows counts the separate in-tolerance stretches seen (more than 1 when the CD is not
// monotone); the widest is reported.
struct WindowRow {
  enum class Kind { dose, gap };
  std::size_t measurement = 0;
  Kind kind = Kind::dose;
  double gap = 0;   // kind dose: the gap; kind gap: NaN
  double dose = 1;  // kind gap: the nominal dose 1; kind dose: NaN
  double low = no_value, high = no_value, range = no_value;
  WindowEnd low_end = WindowEnd::none, high_end = WindowEnd::none;
  std::array<double, 2> low_bracket{no_value, no_value}, high_bracket{no_value, no_value};
  int windows = 0;
};

struct WindowTable {
  std::vector<WindowRow> rows;  // per measurement with a target: its gap window, then
                                // one dose window per gap
};

// Refuses (StudyError input, in the words measure() and trace_contours() would use after
// the maps) what the study's resist table and measurements cannot take: a threshold or dose
// that is not positive, a measurement without its keys, a cut too long for its optics. The
// plan calls it before any map is computed. Nothing for a study without either.
void check_measurements(const StudyDefinition& definition);

// The CD of every measurement at every gap and listed dose. Throws StudyError(input)
// when the study has no resist table or a measurement cannot be made (named).
// Holes and edges need the maps and their contours (trace_contours of the same maps):
// without them such a measurement is refused.
CdTable measure(const StudyDefinition& definition, const IntensityAt& intensity);
CdTable measure(const StudyDefinition& definition, const IntensityAt& intensity, const StudyResult* maps,
                const ContourTable* contours, const StopToken& stop = StopToken::never());

// The process windows of the measurements that have a target, from their CD table
// (which measure() made for the same definition and intensity).
WindowTable process_window(const StudyDefinition& definition, const IntensityAt& intensity,
                           const CdTable& table);
WindowTable process_window(const StudyDefinition& definition, const IntensityAt& intensity,
                           const CdTable& table, const StudyResult* maps, const StopToken& stop = StopToken::never());

// The intensity levels threshold / dose, one per listed dose, at which the resist's
// edge lies on an intensity map: the contours to draw over the map pictures.
std::vector<double> threshold_contour_levels(const Resist& resist);

// The largest step along a cut at gap `gap` at which measure() samples the intensity
// before refining the crossings, in the study's unit (the step used divides the cut
// evenly). Exposed for the documentation and the tests of the sampling rule.
double cut_sampling_step(const StudyDefinition& definition, const Cut& cut, double gap);

// Names as written to the CSV files: "measured", "not printed", "reaches end", "merged"; and
// "cd low", "cd high", "lost edge", "end of list", "" for WindowEnd.
const char* edge_status_name(EdgeStatus status);
const char* window_end_name(WindowEnd end);

// measure() and process_window() over a planned study's exact intensity.
struct ResistResults {
  CdTable cd;
  WindowTable window;
  ContourTable contours;  // empty unless measured with the maps
};
ResistResults measure_study(const StudyPlan& plan);
// With the plan's maps: the contours too, and the measurements that need them; under the
// exact model a finite mask's are placed on each gap's refined grid of the exact intensity
// (StudyPlan::refined_intensity, made first on `threads` threads). Every
// intensity it asks for, and every step of a contour, checks `stop`, which counts
// measure_study_work(definition) in all.
ResistResults measure_study(const StudyPlan& plan, const StudyResult& maps, int threads = 0,
                            const StopToken& stop = StopToken::never());
// The work measure_study counts: a contour per gap and dose, a CD row per measurement, gap and
// dose, and a process window per measurement with a target and gap.
std::size_t measure_study_work(const StudyDefinition& definition);

// The map between its points by bicubic (Catmull–Rom) interpolation, for the gap asked (of
// the first plane of each gap); points off the map are asked of off_map. What the exact
// model's finite masks are measured on in a film stack: the exact value at a single point
// sums every plane wave of every direction and channel, which root finding would ask
// thousands of times. `maps` must outlive the result.
IntensityAt intensity_of_map(const StudyResult& maps, IntensityAt off_map);

}  // namespace proxsim
