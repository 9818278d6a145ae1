// The layouts make_fixtures.py writes with gdspy, and gdspy's own flattening of them.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "proxsim/study.hpp"

namespace layout_fixtures {

inline const std::string folder = PROXSIM_LAYOUT_FIXTURES;

inline std::string path(const std::string& name) { return folder + "/" + name + ".gds"; }

using Ring = std::vector<proxsim::Point>;

// gdspy's flattening of a case's top cell, per "layer/datatype", in µm (database units of
// 1 nm / 1000), in gdspy's order.
inline std::map<std::string, std::vector<Ring>> gdspy_flattening(const std::string& name) {
  std::ifstream in(folder + "/expected.txt");
  EXPECT_TRUE(in) << "no expected.txt in " << folder;
  std::map<std::string, std::vector<Ring>> layers;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string case_name, layer;
    fields >> case_name >> layer;
    if (case_name != name) continue;
    Ring ring;
    long long x, y;
    while (fields >> x >> y) ring.push_back({static_cast<double>(x) / 1000, static_cast<double>(y) / 1000});
    layers[layer].push_back(ring);
  }
  return layers;
}

}  // namespace layout_fixtures
