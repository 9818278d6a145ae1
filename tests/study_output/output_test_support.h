// Scratch folders, hand-made study results and numpy's view of an archive, for the tests of
// what a study writes.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../plot/plot_test_support.h"
#include "proxsim/study.hpp"

namespace study_output_test {

// The picture tests' scratch folder, which also lists what is left in it.
class ScratchFolder : public plot_test::scratch_folder {
 protected:
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path("")))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

// A result of nx x ny points and the given gaps whose intensities are seeded random
// doubles of every kind of magnitude (numbers that a writer rounding through text would
// change).
inline proxsim::StudyResult random_result(std::size_t nx, std::size_t ny, std::vector<double> gaps,
                                          unsigned seed) {
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  proxsim::StudyResult r;
  for (std::size_t i = 0; i < nx; ++i) r.x.push_back(-3.0 + 0.1 * static_cast<double>(i));
  for (std::size_t j = 0; j < ny; ++j) r.y.push_back(2.5 - 0.3 * static_cast<double>(j));
  r.gaps = std::move(gaps);
  const std::size_t maps = r.gaps.size() > 1 ? r.gaps.size() : 1;
  for (std::size_t k = 0; k < maps * nx * ny; ++k)
    r.intensity.push_back(unit(random) * std::pow(10.0, static_cast<int>(unit(random) * 40) - 20));
  return r;
}

// One array as numpy.load gives it.
struct LoadedArray {
  std::string name, dtype, order, shape;
  std::vector<double> values;
};

inline bool have_numpy() {
  return std::system(PROXSIM_PYTHON " -c 'import numpy' > /dev/null 2>&1") == 0;
}

inline std::vector<double> from_hex(const std::string& hex) {
  std::vector<unsigned char> bytes;
  for (std::size_t k = 0; k + 1 < hex.size(); k += 2)
    bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(k, 2), nullptr, 16)));
  std::vector<double> values(bytes.size() / sizeof(double));
  std::memcpy(values.data(), bytes.data(), values.size() * sizeof(double));
  return values;
}

// Loads the archive with numpy, after zipfile has checked every entry's CRC-32; the arrays
// in the archive's order, their bytes as they are in memory. Empty, with a failure
// recorded, when Python cannot read it.
inline std::vector<LoadedArray> numpy_load(const std::string& path) {
  const std::string script =
      "import sys, zipfile, numpy\n"
      "assert zipfile.ZipFile(sys.argv[1]).testzip() is None\n"
      "d = numpy.load(sys.argv[1])\n"
      "for k in d.files:\n"
      "    a = d[k]\n"
      "    print(k, a.dtype.str, 'C' if a.flags.c_contiguous else 'F',\n"
      "          ','.join(map(str, a.shape)), a.tobytes().hex() or '-')\n";
  const std::string command = std::string(PROXSIM_PYTHON) + " -c \"" + script + "\" '" + path + "' 2>&1";
  std::vector<LoadedArray> arrays;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot run " << PROXSIM_PYTHON;
    return arrays;
  }
  std::string out;
  char buffer[65536];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, got);
  if (pclose(pipe) != 0) {
    ADD_FAILURE() << "numpy cannot read " << path << ":\n" << out;
    return arrays;
  }
  std::istringstream lines(out);
  for (LoadedArray a; lines >> a.name >> a.dtype >> a.order >> a.shape;) {
    std::string hex;
    lines >> hex;
    a.values = hex == "-" ? std::vector<double>{} : from_hex(hex);
    arrays.push_back(a);
  }
  return arrays;
}

// Bitwise equality, so that -0.0 and 0.0 (or two NaNs) are told apart.
inline bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

}  // namespace study_output_test
