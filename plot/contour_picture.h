// The printed contours over a study's map: one picture per gap with the drawn mask's
// outline and the printed edge at every listed dose (the contours of the resist code,
// vertices on the exact intensity, holes and all), each dose in its own colour with a
// legend of doses.
#pragma once

#include <string>
#include <vector>

#include "proxsim/study.hpp"
#include "resist/resist.h"

namespace proxsim_plot {

// Draws gap index gap_index of result with the contours of that gap from contours (which
// trace_contours made of the same maps) and writes the PNG at path, replacing an earlier
// file only once the new one is complete. name titles it. False, with reason, on failure.
bool write_contour_picture(const proxsim::StudyResult& result, const proxsim::StudyDefinition& definition,
                           const proxsim::ContourTable& contours, std::size_t gap_index, const std::string& name,
                           const std::string& path, std::string& reason);

// Every gap's picture at per_gap_path(result, g, prefix + "_contours", ".png"), their paths
// added to written; on a failure those written so far are removed again.
bool write_contour_pictures(const proxsim::StudyResult& result, const proxsim::StudyDefinition& definition,
                            const proxsim::ContourTable& contours, const std::string& name, const std::string& prefix,
                            std::vector<std::string>& written, std::string& reason);

}  // namespace proxsim_plot
