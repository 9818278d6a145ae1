// numpy's .npz archive, written by hand: a zip archive of .npy files, each entry STORED
// (no compression), so that one numpy.load gives every array of a study.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace proxsim::npz {

// One float64 array in C order (the last index fastest): shape's product values at data;
// or, with data null, one text (a 0-d numpy unicode array, '<U' of the text's length, which
// str() or .item() gives back as the text).
struct Array {
  Array() = default;
  Array(std::string array_name, std::vector<std::size_t> array_shape, const double* values)
      : name(std::move(array_name)), shape(std::move(array_shape)), data(values) {}
  std::string name;  // the key numpy.load gives it ("x"); the entry is name + ".npy"
  std::vector<std::size_t> shape;
  const double* data = nullptr;
  std::string text;  // UTF-8, for a text array
};

// A text array: what numpy.load(...)[name].item() gives back as a str.
Array text_array(const std::string& name, const std::string& utf8);

// The CRC-32 of zip (and zlib: the reflected polynomial 0xEDB88320), continued from crc
// (0 to start): crc32(crc32(0, a), b) is the CRC of a followed by b.
std::uint32_t crc32(std::uint32_t crc, const void* bytes, std::size_t size);

// The .npy header of an array: the format's version 1.0 magic, its length and the
// dictionary text ('<f8', C order, the shape), padded with spaces to a multiple of 64
// bytes so that the data that follows is aligned.
std::string npy_header(const std::vector<std::size_t>& shape, const std::string& descr = "<f8");

// UTF-8 text as the UTF-32LE code units of numpy's '<U' arrays; a byte that is no part of
// valid UTF-8 becomes U+FFFD.
std::string utf32le(const std::string& utf8);

// Writes the archive to descriptor, streaming each array from its memory. An entry or an
// offset that does not fit 32 bits gets zip64 records (force_zip64: every entry and the
// end record, so that small archives can test the large form). False with errno set when
// a write fails.
bool write_npz(int descriptor, const std::vector<Array>& arrays, bool force_zip64 = false);

}  // namespace proxsim::npz
