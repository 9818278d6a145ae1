// The tables a study with a [resist] table writes: PREFIX_cd.csv and PREFIX_window.csv.
#pragma once

#include <string>
#include <vector>

#include "platform/atomic_files.h"
#include "resist/resist.h"

namespace proxsim {

// The CD table as CSV: a header line
//   measure,gap,dose,cd,left,right,slope_left,slope_right,nils,status
// then one line per measurement, gap and listed dose (the order of CdTable::rows).
// Numbers in the shortest text that reads back as the same double, whatever the locale;
// empty cells where there is no edge; status "measured", "not printed" or "reaches end".
// Names are quoted as CSV quotes them when they hold a comma, a quote or a line end.
// CR LF line ends, as the other tables a spreadsheet opens. A table with holes, line ends
// or edges has the further columns
//   feature,diameter_x,diameter_y,area,equivalent_diameter,centroid_x,centroid_y,shift_x,
//   shift_y,roundness,pullback,epe_mean,epe_rms,epe_worst,worst_x,worst_y,epe_missing
// feature "cut", "hole", "line-end" or "edges"; empty cells where a measure does not apply.
std::string cd_csv_text(const CdTable& table);

// Columns added after status (and the columns of holes, line ends and edges), one value per row of the CD table (NaN: an empty cell): the
// dose in mJ/cm², the CDs through a film stack's resist and its sidewall angle.
struct CdColumn {
  std::string name;
  std::vector<double> values;
};
std::string cd_csv_text(const CdTable& table, const std::vector<CdColumn>& extra);

// "cut" (clear or resist), "hole", "line-end", "edges": as the CD table and the study file
// name them.
const char* feature_name(Feature feature);

// The process windows as CSV: a header line
//   measure,window,gap,dose,target,tolerance,low,high,range,low_end,high_end,
//   low_from,low_to,high_from,high_to,windows
// window is "gap" (the gap range at dose 1: gap empty, dose 1) or "dose" (the exposure
// latitude at that gap: dose empty); low..high the window, range its width; the ends say
// what bounds the window ("cd low", "cd high", "lost edge", "end of list"), and
// low_from..low_to, high_from..high_to the listed values each end lies between.
std::string window_csv_text(const StudyDefinition& definition, const CdTable& table,
                            const WindowTable& windows);

// Writes PREFIX_cd.csv and PREFIX_window.csv as one set (write_file_set): a file is never
// left half written and a failed write leaves the earlier files as they were (only a
// failure of the second rename itself, after the first, leaves one new file beside one
// old, and the message says so). Returns the paths written.
std::vector<std::string> write_resist_outputs(const StudyDefinition& definition, const ResistResults& results,
                                              const std::string& prefix);
// The same with columns added to PREFIX_cd.csv.
std::vector<std::string> write_resist_outputs(const StudyDefinition& definition, const ResistResults& results,
                                              const std::string& prefix, const std::vector<CdColumn>& extra);

// Writes the files of a set that belong together so that either all appear complete or
// none of this write does (write_files_atomically); throws StudyError(file) naming the
// file, the reason and any file of the set that a failed rename left already replaced.
void write_file_set(const atomic_file* files, int count);

}  // namespace proxsim
