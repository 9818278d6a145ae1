// A study's archive (PREFIX.npz, as `proxsim study` writes it) read back for its pictures:
// the grid, the maps, the gaps and below a film stack the depths, and from its record the
// unit, the spectrum, the source and the model. A zip archive of .npy entries, stored (numpy.savez's form; savez_compressed's
// deflated entries are refused with a message).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "proxsim/study.hpp"

namespace proxsim_plot {

// The longest archive read: 16 GiB, beyond the 12.8 GB of four gaps of a 20001 x 20001 map,
// so that a pipe that never ends is refused instead of read forever.
constexpr unsigned long long max_archive_bytes = 16ULL << 30;

struct study_archive {
  proxsim::StudyResult result;       // x, y, gaps (one when the archive has none), depths and intensity
  std::string unit;                  // empty when the archive does not say
  std::vector<double> wavelengths;   // the spectrum's lines, when the archive says
  std::string source;                // the source as the study file writes it, when it says
  std::string model;                 // "fresnel" or "exact", when it says
};

// Reads the archive at path; false, with reason filled in (naming the entry where it is one),
// when it cannot be read or lacks x, y or intensity of float64 in C order and matching shapes:
// (ny, nx) or (gaps, ny, nx), and with a depth axis (gaps, depths, ny, nx).
bool read_study_archive(const std::string& path, study_archive& archive, std::string& reason);

}  // namespace proxsim_plot
