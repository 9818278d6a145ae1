#include "resist/resist_output.h"

#include <cmath>

#include "platform/text.h"

namespace proxsim {
namespace {

const char* const line_end = "\r\n";

// NaN (no value) is an empty cell.
void put_number(std::string& out, double value) {
  if (!std::isnan(value)) out += shortest(value);
}

void put_text(std::string& out, const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) {
    out += text;
    return;
  }
  out += '"';
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

const char* window_kind_name(WindowRow::Kind kind) {
  return kind == WindowRow::Kind::gap ? "gap" : "dose";
}

}  // namespace

const char* feature_name(Feature feature) {
  switch (feature) {
    case Feature::clear:
    case Feature::resist:
      return "cut";
    case Feature::hole:
      return "hole";
    case Feature::line_end:
      return "line-end";
    case Feature::edges:
      return "edges";
  }
  return "";
}

std::string cd_csv_text(const CdTable& table) { return cd_csv_text(table, {}); }

std::string cd_csv_text(const CdTable& table, const std::vector<CdColumn>& extra) {
  std::string out = "measure,gap,dose,cd,left,right,slope_left,slope_right,nils,status";
  // The columns of holes, line ends and edges, only when the study has any: a table of
  // cuts alone keeps the columns it always had.
  bool contour_columns = false;
  for (const Feature f : table.features) contour_columns = contour_columns || (f != Feature::clear && f != Feature::resist);
  if (contour_columns)
    out += ",feature,diameter_x,diameter_y,area,equivalent_diameter,centroid_x,centroid_y,shift_x,shift_y,roundness,"
           "pullback,epe_mean,epe_rms,epe_worst,worst_x,worst_y,epe_missing";
  for (const CdColumn& column : extra) {
    out += ',';
    put_text(out, column.name);
  }
  out += line_end;
  for (std::size_t r = 0; r < table.rows.size(); ++r) {
    const CdRow& row = table.rows[r];
    put_text(out, table.names.at(row.measurement));
    for (const double value : {row.gap, row.dose, row.cd, row.left, row.right, row.slope_left,
                               row.slope_right, row.nils}) {
      out += ',';
      put_number(out, value);
    }
    out += ',';
    out += edge_status_name(row.status);
    if (contour_columns) {
      out += ',';
      out += feature_name(table.features.at(row.measurement));
      for (const double value : {row.diameter_x, row.diameter_y, row.area, row.equivalent_diameter, row.centroid_x,
                                 row.centroid_y, row.shift_x, row.shift_y, row.roundness, row.pullback, row.epe_mean,
                                 row.epe_rms, row.epe_worst, row.worst_x, row.worst_y, row.epe_missing}) {
        out += ',';
        put_number(out, value);
      }
    }
    for (const CdColumn& column : extra) {
      out += ',';
      if (r < column.values.size()) put_number(out, column.values[r]);
    }
    out += line_end;
  }
  return out;
}

std::string window_csv_text(const StudyDefinition& definition, const CdTable& table,
                            const WindowTable& windows) {
  std::string out =
      "measure,window,gap,dose,target,tolerance,low,high,range,low_end,high_end,low_from,low_to,"
      "high_from,"
      "high_to,windows";
  out += line_end;
  for (const WindowRow& row : windows.rows) {
    const Measurement& m = definition.measurements.at(row.measurement);
    put_text(out, table.names.at(row.measurement));
    out += ',';
    out += window_kind_name(row.kind);
    for (const double value : {row.gap, row.dose, m.target.value_or(no_value),
                               m.tolerance.value_or(0.1), row.low, row.high, row.range}) {
      out += ',';
      put_number(out, value);
    }
    out += ',';
    out += window_end_name(row.low_end);
    out += ',';
    out += window_end_name(row.high_end);
    for (const double value :
         {row.low_bracket[0], row.low_bracket[1], row.high_bracket[0], row.high_bracket[1]}) {
      out += ',';
      put_number(out, value);
    }
    out += ',';
    out += std::to_string(row.windows);
    out += line_end;
  }
  return out;
}

std::vector<std::string> write_resist_outputs(const StudyDefinition& definition, const ResistResults& results,
                                              const std::string& prefix) {
  return write_resist_outputs(definition, results, prefix, {});
}

std::vector<std::string> write_resist_outputs(const StudyDefinition& definition, const ResistResults& results,
                                              const std::string& prefix, const std::vector<CdColumn>& extra) {
  const std::string texts[2] = {cd_csv_text(results.cd, extra),
                                window_csv_text(definition, results.cd, results.window)};
  const std::string paths[2] = {prefix + "_cd.csv", prefix + "_window.csv"};
  const atomic_file files[2] = {{paths[0].c_str(), texts[0].data(), texts[0].size(), nullptr, nullptr},
                                {paths[1].c_str(), texts[1].data(), texts[1].size(), nullptr, nullptr}};
  write_file_set(files, 2);
  return {paths[0], paths[1]};
}

void write_file_set(const atomic_file* files, int count) {
  atomic_write_status status;
  if (write_files_atomically(files, count, &status)) return;
  char message[2 * atomic_write_reason_capacity];
  describe_atomic_write_failure(files, &status, message, static_cast<int>(sizeof message));
  throw StudyError(StudyError::Kind::file, message, status.error);
}

}  // namespace proxsim
