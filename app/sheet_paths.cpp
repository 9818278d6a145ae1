#include "sheet_paths.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

bool is_folder(const std::string& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

}  // namespace

sheet_paths resolve_sheet_paths(const std::string& target, const std::string& output) {
  sheet_paths paths;
  fs::path folder;
  if (target.empty()) {
    paths.sheet = "IN_FM.txt";
  } else if (is_folder(target)) {
    folder = target;
    paths.sheet = (folder / "IN_FM.txt").string();
  } else {
    paths.sheet = target;
    folder = fs::path(target).parent_path();
  }
  if (output.empty()) {
    paths.map = (folder / "OUT_M.xls").string();
  } else if (is_folder(output) || output.back() == '/') {
    paths.map = (fs::path(output) / "OUT_M.xls").string();
  } else {
    paths.map = output;
  }
  return paths;
}
