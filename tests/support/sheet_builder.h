// Builds input sheets and runs them in scratch folders, for tests.
#ifndef PROXSIM_TESTS_SHEET_BUILDER_H
#define PROXSIM_TESTS_SHEET_BUILDER_H

#include <string>
#include <vector>

namespace test_support {

struct sheet_aperture {
  std::string amp_re, amp_im, x1, x2, y1, y2;
};

// The ten parameter cells as text, in sheet order (rows 3..12 of column C).
struct sheet_parameters {
  std::string wavelength = "0.5", gap = "16", half_angle = "0";
  std::string x_min = "-10", x_max = "10", x_steps = "4";
  std::string y_min = "-10", y_max = "10", y_steps = "4";
  std::string aperture_count;  // empty: the number of apertures given
};

// A sheet with labels in its free cells, as a user writes one; `line_end` between rows.
std::string make_sheet(const sheet_parameters& parameters,
                       const std::vector<sheet_aperture>& apertures,
                       const std::string& line_end = "\r\n");

// A fresh empty folder under the system's temporary folder.
std::string make_scratch_folder();

// Makes `path` the working folder for its lifetime, as a host's main3 sees it, and
// returns to the previous one at its end.
class working_folder {
 public:
  explicit working_folder(const std::string& path);
  ~working_folder();
  working_folder(const working_folder&) = delete;
  working_folder& operator=(const working_folder&) = delete;
  bool entered() const { return entered_; }

 private:
  char previous_[4096];
  bool entered_ = false;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
bool file_exists(const std::string& path);

}  // namespace test_support

#endif
