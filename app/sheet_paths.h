// Where a command finds the sheet and puts the map: the defaults of main3 (IN_FM.txt in,
// OUT_M.xls out) in the folder the user names, or in the current one.
#pragma once

#include <string>

struct sheet_paths {
  std::string sheet;
  std::string map;
};

// `target` is a sheet file, a folder holding IN_FM.txt, or empty for the current folder;
// `output` is a map file, a folder for OUT_M.xls (an existing one, or any path ending in
// '/'), or empty for the sheet's folder.
sheet_paths resolve_sheet_paths(const std::string& target, const std::string& output);
