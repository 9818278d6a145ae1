// What prints through the resist's depth: the CD of every measurement at the resist's top,
// middle and bottom, and the sidewall angle of the resist's wall, from the threshold
// contour through the depth (the edges at evenly spaced depths, a straight line fitted to
// each side by least squares, so that the standing wave's scallops average out).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "resist/resist.h"

namespace proxsim::stack {

// The intensity at count points (x[k], y[k]) at `depth` into the resist for the gap
// gaps[gap_index].
using IntensityAtDepth = std::function<void(std::size_t gap_index, double depth, const double* x, const double* y,
                                            std::size_t count, double* intensity)>;

// Per row of the CD table (same order): the CD at the top, middle and bottom (NaN where
// the feature does not print there, and for holes and edges, which are measured on the
// contours of the map's own plane), and the resist's sidewall angle in degrees: 90 for a
// vertical wall, less where the resist widens toward the substrate (a foot), more where
// it is undercut. NaN unless both edges were found at every one of the walls' depths.
struct DepthCds {
  std::vector<double> cd_top, cd_middle, cd_bottom, sidewall_angle;
  std::vector<double> angle_depths;  // the depths the walls were fitted through
};

// The number of depths the walls are fitted through: eight per standing-wave period
// λ / 2n through the resist (at least 3, at most 65).
std::size_t wall_depth_count(const StudyDefinition& definition);

// The depths the walls are fitted through, evenly from the resist's top to its bottom.
std::vector<double> wall_depths(const StudyDefinition& definition);

// Every depth measure_at_depths asks the intensity at: the walls' depths and the middle
// (one of them when their count is odd), so that a plan can prepare them.
std::vector<double> measured_depths(const StudyDefinition& definition);

DepthCds measure_at_depths(const StudyDefinition& definition, const IntensityAtDepth& intensity);

// measure_at_depths over a planned study. Where its points are cheap (a periodic mask), on the
// exact intensity at each depth; where they are not (a finite mask under the exact model), on
// maps of each measured depth, made one depth at a time on the map's grid as the map's own
// planes are and interpolated as measure_study interpolates the map: a cut's samples and its
// root finding would each ask a sum over every plane wave of every direction, at every depth,
// while a map plane costs about what a few such points do, and the CDs through the depth are
// then measured as those at the map's plane are. Every intensity and map checks `stop`, which
// counts depth_cd_work(definition) in all (a depth each).
DepthCds measure_study_at_depths(const StudyPlan& plan, int threads = 0, const StopToken& stop = StopToken::never());
std::size_t depth_cd_work(const StudyDefinition& definition);

// The wall angle in degrees from the slopes d(edge)/d(depth) of the feature's left and
// right edges: 90 − s (atan(right slope) − atan(left slope)) / 2, s = +1 for a resist
// feature and −1 for a clear one (the wall is always the resist's).
double sidewall_angle(double slope_left, double slope_right, Feature feature);

}  // namespace proxsim::stack
