#include "sheet_builder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace test_support {

std::string make_sheet(const sheet_parameters& p, const std::vector<sheet_aperture>& apertures,
                       const std::string& line_end) {
  const std::string count =
      p.aperture_count.empty() ? std::to_string(apertures.size()) : p.aperture_count;
  const std::string rows[][3] = {{"Wavelength", p.wavelength, "um"},
                                 {"Gap", p.gap, "um"},
                                 {"Half-angle", p.half_angle, "rad"},
                                 {"x min", p.x_min, "um"},
                                 {"x max", p.x_max, "um"},
                                 {"x steps", p.x_steps, ""},
                                 {"y min", p.y_min, "um"},
                                 {"y max", p.y_max, "um"},
                                 {"y steps", p.y_steps, ""},
                                 {"Apertures", count, ""}};
  std::string text = "Test sheet" + line_end + "Parameter\t\tValue\tUnit" + line_end;
  for (const auto& row : rows) text += row[0] + "\t\t" + row[1] + "\t" + row[2] + line_end;
  text += line_end + "No.\tRe\tIm\tx1\tx2\ty1\ty2" + line_end;
  int number = 1;
  for (const auto& a : apertures) {
    text += std::to_string(number++) + "\t" + a.amp_re + "\t" + a.amp_im + "\t" + a.x1 + "\t" +
            a.x2 + "\t" + a.y1 + "\t" + a.y2 + line_end;
  }
  return text;
}

std::string make_scratch_folder() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/proxsim-test-XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

working_folder::working_folder(const std::string& path) {
  entered_ = getcwd(previous_, sizeof previous_) != nullptr && chdir(path.c_str()) == 0;
}

working_folder::~working_folder() {
  if (entered_ && chdir(previous_) != 0) std::abort();
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

bool file_exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

}  // namespace test_support
