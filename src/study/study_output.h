// The files a study writes: PREFIX.npz (always), PREFIX.tsv in the map layout, one per gap.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "proxsim/study.hpp"

namespace proxsim {

struct OutputFormats {
  bool npz = true;
  bool tsv = false;
  bool png = false;  // drawn by the front ends through the picture code
};

// What an archive records beside its maps, so that it says on its own how they were made.
struct StudyRecord {
  std::string unit = "um";                   // of every length
  std::vector<double> wavelengths;           // the spectrum's lines, in unit
  std::vector<double> wavelength_weights;    // their weights, summing to 1
  std::string source;                        // the source as the study file writes it
  std::vector<double> source_theta_x, source_theta_y, source_weights;  // its sampled directions
  std::string model = "fresnel";             // the diffraction model of the maps: "fresnel" or "exact"
  std::optional<double> tolerance;           // the model's tolerance, when the study asks for one
  // A gap travel's from, to and sigma (0 under the uniform weight), and its weight; empty
  // for a study of gaps.
  std::vector<double> gap_travel;
  std::string gap_travel_weight;
  std::string version;                       // proxsim's
  std::string study_text;                    // the study file's text; empty when built in code
};

// The record of a planned study.
StudyRecord study_record(const StudyPlan& plan);

// Writes the arrays of result: PREFIX.npz with float64 arrays x (nx), y (ny), intensity
// (ny, nx) or (gaps, ny, nx) and gap (gaps, even for one gap), source_error (0-d: the
// bound on the maps' error from a sampled source's sampling, when it is above 0), and with a
// record its texts (unit, source, model, version, study) and arrays (wavelength,
// wavelength_weight, source_theta_x, source_theta_y, source_weight, and a gap travel's
// gap_travel (from, to, sigma) with its gap_travel_weight text); with formats.tsv
// PREFIX.tsv (PREFIX_gap<G>.tsv for each gap G of several) in the layout of OUT_M.xls. Each
// file atomically: complete or not at all. Returns the paths written; throws
// StudyError(file) naming the path and the reason.
std::vector<std::string> write_study_arrays(const StudyResult& result, const std::string& prefix,
                                            const OutputFormats& formats, const StudyRecord* record = nullptr);

// The name of the per-gap file for gap index g of result ("PREFIX.tsv" or
// "PREFIX_gap30.tsv"), shared by the tsv and png writers.
std::string per_gap_path(const StudyResult& result, std::size_t gap_index, const std::string& prefix,
                         const std::string& extension);

}  // namespace proxsim
