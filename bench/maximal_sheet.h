// The maximal sheet of the benchmarks: 686 apertures with complex transmissions at random
// (seeded) places, 140 x 140 steps, a nonzero half-angle, written once per process into
// a fresh folder under /tmp.
#ifndef PROXSIM_BENCH_MAXIMAL_SHEET_H
#define PROXSIM_BENCH_MAXIMAL_SHEET_H

#include <stdlib.h>

#include <cstdio>
#include <random>
#include <string>

inline std::string maximal_sheet_folder() {
  static std::string folder;
  if (!folder.empty()) return folder;
  char pattern[] = "/tmp/proxsim-bench-XXXXXX";
  folder = mkdtemp(pattern);
  std::mt19937_64 random(686);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  std::string sheet = "Maximal sheet\r\n\r\n";
  const char* labels[] = {"Wavelength", "Gap", "Half-angle", "x min", "x max", "x steps",
                          "y min", "y max", "y steps", "Apertures"};
  const char* values[] = {"0.365", "30", "0.03", "-60", "60", "140", "-60", "60", "140", "686"};
  for (int k = 0; k < 10; ++k) sheet += std::string(labels[k]) + "\t\t" + values[k] + "\r\n";
  sheet += "\r\nNo.\tRe\tIm\tx1\tx2\ty1\ty2\r\n";
  for (int p = 0; p < 686; ++p) {
    const double x = 60 * uniform(random), y = 60 * uniform(random);
    const double w = 0.5 + 8 * std::abs(uniform(random)), h = 0.5 + 8 * std::abs(uniform(random));
    char row[256];
    std::snprintf(row, sizeof row, "%d\t%.6f\t%.6f\t%.6f\t%.6f\t%.6f\t%.6f\r\n", p + 1, uniform(random),
                  uniform(random), x - w, x + w, y - h, y + h);
    sheet += row;
  }
  FILE* file = std::fopen((folder + "/IN_FM.txt").c_str(), "wb");
  std::fwrite(sheet.data(), 1, sheet.size(), file);
  std::fclose(file);
  return folder;
}

#endif
