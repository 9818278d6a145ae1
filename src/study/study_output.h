// The files a study writes: PREFIX.npz (always), PREFIX.tsv in the map layout, one per gap.
#pragma once

#include <string>
#include <vector>

#include "proxsim/study.hpp"

namespace proxsim {

struct OutputFormats {
  bool npz = true;
  bool tsv = false;
  bool png = false;  // drawn by the front ends through the picture code
};

// Writes the arrays of result: PREFIX.npz with float64 arrays x (nx), y (ny), intensity
// (ny, nx) or (gaps, ny, nx), gap (gaps) when there are several gaps, and source_error (0-d:
// the bound on the maps' error from a sampled source's sampling, when it is above 0); with formats.tsv
// PREFIX.tsv (PREFIX_gap<G>.tsv for each gap G of several) in the layout of OUT_M.xls. Each
// file atomically: complete or not at all. Returns the paths written; throws
// StudyError(file) naming the path and the reason.
std::vector<std::string> write_study_arrays(const StudyResult& result, const std::string& prefix,
                                            const OutputFormats& formats);

// The name of the per-gap file for gap index g of result ("PREFIX.tsv" or
// "PREFIX_gap30.tsv"), shared by the tsv and png writers.
std::string per_gap_path(const StudyResult& result, std::size_t gap_index, const std::string& prefix,
                         const std::string& extension);

}  // namespace proxsim
