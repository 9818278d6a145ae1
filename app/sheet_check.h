// `proxsim check`: reads a sheet as the run would and tells, in spreadsheet terms, every
// value the run takes and every trap in the sheet: cells that read as something other
// than what they seem to say, rows the run ignores, values in mixed units, and the
// reasons the run would be refused.
#pragma once

#include <string>
#include <vector>

enum class finding_level { note, warning, refusal };

struct finding {
  finding_level level;
  std::string text;  // e.g. "cell C3 (wavelength): \"0,365\" has a decimal comma and reads as 0; ..."
};

struct checked_value {
  std::string cell;       // "C3"
  std::string name;       // "wavelength"
  std::string value;      // as the run reads it
  std::string remark;     // "empty cell", or the cell's text where it holds more than the number
};

struct checked_aperture {
  int sheet_row;
  std::string values[6];  // Re(t), Im(t), x1, x2, y1, y2 as the run reads them
};

struct sheet_report {
  std::string sheet_path;
  bool readable = false;
  std::vector<checked_value> parameters;
  std::vector<checked_aperture> apertures;
  std::vector<finding> findings;
  // Asked to leave the paraxial estimate out (check_sheet's later_paraxial): whether the
  // sheet is one it would be made for; sheet_paraxial_warnings then gives it.
  bool paraxial_due = false;

  bool refused() const;
  int warning_count() const;
  // 0 when the sheet runs cleanly, 1 when the run would refuse it, 3 when it runs with warnings.
  int exit_code() const;
};

// Reads the sheet through the library's reader, so that every value is the run's own. With
// later_paraxial the Fresnel model's paraxial estimate, the last of the warnings, is left for
// sheet_paraxial_warnings, so that a run can make it while the map is computed.
sheet_report check_sheet(const std::string& sheet_path, bool later_paraxial = false);

// The paraxial warning of a sheet (empty or one), in check_sheet's words; touches no state
// of the sheet path, so that it may run beside a run.
std::vector<std::string> sheet_paraxial_warnings(const std::string& sheet_path);

// The report as text: the values (unless `findings_only`), the findings, a verdict line.
std::string format_sheet_report(const sheet_report& report, bool findings_only);
