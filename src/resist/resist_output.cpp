#include "resist/resist_output.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/files.h"

namespace proxsim {
namespace {

const char* const line_end = "\r\n";

// std::to_chars never consults the locale, unlike printf; NaN (no value) is an empty cell.
void put_number(std::string& out, double value) {
  if (std::isnan(value)) return;
  char text[64];
  const std::to_chars_result result = std::to_chars(text, text + sizeof text, value);
  out.append(text, result.ptr);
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

[[noreturn]] void file_error(const std::string& path, const char* what, int cause) {
  if (cause == 0) cause = EIO;
  throw StudyError(StudyError::Kind::file, path + ": " + what + ": " + std::strerror(cause), cause);
}

struct PendingFile {
  std::string path;
  char temp[4096] = {};
  bool created = false;
};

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
  PendingFile files[2];
  files[0].path = prefix + "_cd.csv";
  files[1].path = prefix + "_window.csv";
  const auto discard = [&]() {
    for (PendingFile& f : files) {
      if (f.created) remove_file(f.temp);
    }
  };
  // Both complete beside their targets first, then both renamed into place.
  for (std::size_t k = 0; k < 2; ++k) {
    PendingFile& f = files[k];
    errno = 0;
    std::FILE* file = create_temporary_beside(f.path.c_str(), f.temp, sizeof f.temp);
    if (file == nullptr) {
      const int cause = errno;
      discard();
      file_error(f.path, "cannot create the file", cause);
    }
    f.created = true;
    errno = 0;
    const bool written = std::fwrite(texts[k].data(), 1, texts[k].size(), file) == texts[k].size();
    int cause = errno;
    const bool closed = flush_and_close(file);
    if (cause == 0) cause = errno;
    if (!written || !closed) {
      discard();
      file_error(f.path, "cannot write the file", cause);
    }
  }
  // A folder in a table's place would refuse the rename after the other table had been
  // replaced: refuse before either is.
  for (PendingFile& f : files) {
    std::error_code error;
    if (std::filesystem::is_directory(std::filesystem::u8path(f.path), error)) {
      discard();
      file_error(f.path, "cannot replace the file", EISDIR);
    }
  }
  for (PendingFile& f : files) {
    errno = 0;
    if (!replace_file(f.temp, f.path.c_str())) {
      const int cause = errno;
      discard();
      file_error(f.path, "cannot replace the file", cause);
    }
    f.created = false;
  }
  return {files[0].path, files[1].path};
}

}  // namespace proxsim
