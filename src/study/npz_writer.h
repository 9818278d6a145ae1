// numpy's .npz archive, written by hand: a zip archive of .npy files, each entry STORED
// (no compression), so that one numpy.load gives every array of a study.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace proxsim::npz {

// One float64 array in C order (the last index fastest): shape's product values at data.
struct Array {
  std::string name;  // the key numpy.load gives it ("x"); the entry is name + ".npy"
  std::vector<std::size_t> shape;
  const double* data = nullptr;
};

// The CRC-32 of zip (and zlib: the reflected polynomial 0xEDB88320), continued from crc
// (0 to start): crc32(crc32(0, a), b) is the CRC of a followed by b.
std::uint32_t crc32(std::uint32_t crc, const void* bytes, std::size_t size);

// The .npy header of an array: the format's version 1.0 magic, its length and the
// dictionary text ('<f8', C order, the shape), padded with spaces to a multiple of 64
// bytes so that the data that follows is aligned.
std::string npy_header(const std::vector<std::size_t>& shape);

// Writes the archive to descriptor, streaming each array from its memory. An entry or an
// offset that does not fit 32 bits gets zip64 records (force_zip64: every entry and the
// end record, so that small archives can test the large form). False with errno set when
// a write fails.
bool write_npz(int descriptor, const std::vector<Array>& arrays, bool force_zip64 = false);

}  // namespace proxsim::npz
