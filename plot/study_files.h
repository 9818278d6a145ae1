// What the front ends (`proxsim study` and the Python package's StudyResult.save) write
// beside the engine's own files, so that both write the same: the maps of every depth plane
// of a film stack, and the CD table's columns beyond the relative ones.
#pragma once

#include <string>
#include <vector>

#include "proxsim/study.hpp"
#include "resist/resist_output.h"
#include "study/study_output.h"

namespace proxsim_plot {

// PREFIX.npz and, with formats.tsv, the maps of every gap and depth plane, each plane's
// under plane_prefix (PREFIX_depth0.75.tsv); in air the engine's own writer alone. A failure
// removes what was written before it and throws the StudyError.
std::vector<std::string> write_study_maps(const proxsim::StudyResult& result, const std::string& prefix,
                                          const proxsim::OutputFormats& formats, const proxsim::StudyRecord* record);

// The CD table's columns beyond the relative ones, one value per row of table: the doses in
// mJ/cm² (dose_mJ_cm2) when the study gives them so, and with a film stack the CDs at the
// resist's top, middle and bottom and its sidewall angle (cd_top, cd_middle, cd_bottom,
// sidewall_angle). Holes and edges, measured on the map's contours, have none through the
// depth: NaN in those columns (stack::measure_study_at_depths, which checks `stop`).
std::vector<proxsim::CdColumn> study_cd_columns(const proxsim::StudyPlan& plan, const proxsim::CdTable& table,
                                                const proxsim::StopToken& stop = proxsim::StopToken::never());

}  // namespace proxsim_plot
