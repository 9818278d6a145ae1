// Scratch folders and small sheets edited cell by cell, for the tests of the C API and of
// the proxsim program.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fixture {

inline std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << bytes;
  if (!file) throw std::runtime_error("cannot write " + path);
}

inline bool file_exists(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

// An empty folder, open to every user so that a child without privileges can work in
// it, removed with everything in it at the end of the test.
class scratch_folder {
 public:
  scratch_folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "proxsim-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    chmod(path_.c_str(), 0755);
  }
  ~scratch_folder() {
    std::error_code error;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, error);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path_, error))
      std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, error);
    std::filesystem::remove_all(path_, error);
  }
  scratch_folder(const scratch_folder&) = delete;
  scratch_folder& operator=(const scratch_folder&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  // A folder inside this one, open to every user.
  std::string folder(const std::string& name) const {
    const std::string sub = *this / name;
    std::filesystem::create_directories(sub);
    chmod(sub.c_str(), 0755);
    return sub;
  }

 private:
  std::string path_;
};

// The small clean sheet of tests/cli/sheets: a 9 x 7 grid and two openings.
inline std::string small_sheet() { return read_file(PROXSIM_CLI_SHEETS "/small.txt"); }

// `sheet` with the cell of sheet row `row` (from 1) and sheet column `column` ('A' on)
// replaced by `text`; missing rows and fields are added. Lines end in CR LF.
inline std::string with_cell(const std::string& sheet, int row, char column, const std::string& text) {
  std::vector<std::vector<std::string>> cells;
  std::istringstream lines(sheet);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> fields;
    std::string::size_type start = 0;
    for (;;) {
      const auto tab = line.find('\t', start);
      fields.push_back(line.substr(start, tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    cells.push_back(fields);
  }
  const auto r = static_cast<std::size_t>(row - 1);
  const auto c = static_cast<std::size_t>(column - 'A');
  if (cells.size() <= r) cells.resize(r + 1, std::vector<std::string>(1));
  if (cells[r].size() <= c) cells[r].resize(c + 1);
  cells[r][c] = text;
  std::string out;
  for (const auto& fields : cells) {
    for (std::size_t n = 0; n < fields.size(); ++n) out += (n ? "\t" : "") + fields[n];
    out += "\r\n";
  }
  return out;
}

}  // namespace fixture
