// Writing GDSII records: the printed contours the resist code exports, and the tests and
// benchmarks that need stream files gdspy does not write (absolute path widths, arrays of
// 10^6 placements written in no time, damaged records). Header-only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace proxsim::layout {

class GdsWriter {
 public:
  enum : int {
    HEADER = 0x00, BGNLIB = 0x01, LIBNAME = 0x02, UNITS = 0x03, ENDLIB = 0x04, BGNSTR = 0x05,
    STRNAME = 0x06, ENDSTR = 0x07, BOUNDARY = 0x08, PATH = 0x09, SREF = 0x0A, AREF = 0x0B,
    LAYER = 0x0D, DATATYPE = 0x0E, WIDTH = 0x0F, XY = 0x10, ENDEL = 0x11, SNAME = 0x12,
    COLROW = 0x13, STRANS = 0x1A, MAG = 0x1B, ANGLE = 0x1C, PATHTYPE = 0x21,
    BGNEXTN = 0x30, ENDEXTN = 0x31,
  };

  void record(int type, int data_type, const std::vector<std::uint8_t>& data = {}) {
    const std::size_t length = 4 + data.size();
    bytes_.push_back(static_cast<std::uint8_t>(length >> 8));
    bytes_.push_back(static_cast<std::uint8_t>(length));
    bytes_.push_back(static_cast<std::uint8_t>(type));
    bytes_.push_back(static_cast<std::uint8_t>(data_type));
    bytes_.insert(bytes_.end(), data.begin(), data.end());
  }
  void int16s(int type, std::vector<int> values) {
    std::vector<std::uint8_t> data;
    for (int v : values) {
      data.push_back(static_cast<std::uint8_t>((v >> 8) & 0xff));
      data.push_back(static_cast<std::uint8_t>(v & 0xff));
    }
    record(type, 2, data);
  }
  void int32s(int type, std::vector<std::int32_t> values) {
    std::vector<std::uint8_t> data;
    for (std::int32_t v : values) {
      const auto u = static_cast<std::uint32_t>(v);
      for (int shift = 24; shift >= 0; shift -= 8) data.push_back(static_cast<std::uint8_t>(u >> shift));
    }
    record(type, 3, data);
  }
  void text(int type, const std::string& s) {
    std::vector<std::uint8_t> data(s.begin(), s.end());
    if (data.size() % 2) data.push_back(0);
    record(type, 6, data);
  }
  // A real in the stream format: excess-64 exponent of 16 and a 56-bit fraction.
  static std::vector<std::uint8_t> real8(double value) {
    std::vector<std::uint8_t> data(8, 0);
    if (value == 0) return data;
    const bool negative = value < 0;
    double m = negative ? -value : value;
    int exponent = 64;
    while (m >= 1) m /= 16, ++exponent;
    while (m < 1.0 / 16) m *= 16, --exponent;
    auto fraction = static_cast<std::uint64_t>(m * 72057594037927936.0 + 0.5);  // 2^56
    data[0] = static_cast<std::uint8_t>((negative ? 0x80 : 0) | exponent);
    for (int n = 7; n >= 1; --n, fraction >>= 8) data[n] = static_cast<std::uint8_t>(fraction & 0xff);
    return data;
  }

  // HEADER, BGNLIB, LIBNAME and UNITS of 1 nm database units in µm user units.
  void begin_library() {
    int16s(HEADER, {600});
    int16s(BGNLIB, std::vector<int>(12, 1));
    text(LIBNAME, "PROXSIM");
    std::vector<std::uint8_t> units = real8(1e-3);
    const std::vector<std::uint8_t> meters = real8(1e-9);
    units.insert(units.end(), meters.begin(), meters.end());
    record(UNITS, 5, units);
  }
  void begin_cell(const std::string& name) {
    int16s(BGNSTR, std::vector<int>(12, 1));
    text(STRNAME, name);
  }
  void end_cell() { record(ENDSTR, 0); }
  void end_library() { record(ENDLIB, 0); }
  void boundary(int layer, int datatype, std::vector<std::int32_t> xy) {
    record(BOUNDARY, 0);
    int16s(LAYER, {layer});
    int16s(DATATYPE, {datatype});
    int32s(XY, xy);
    record(ENDEL, 0);
  }
  // An array of columns × rows placements at the given pitch, with an optional transform.
  void array(const std::string& cell, int columns, int rows, std::int32_t x, std::int32_t y,
             std::int32_t column_pitch, std::int32_t row_pitch, double magnification = 1) {
    record(AREF, 0);
    text(SNAME, cell);
    if (magnification != 1) {
      record(STRANS, 1, {0, 0});
      record(MAG, 5, real8(magnification));
    }
    int16s(COLROW, {columns, rows});
    int32s(XY, {x, y, x + column_pitch * columns, y, x, y + row_pitch * rows});
    record(ENDEL, 0);
  }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace proxsim::layout
