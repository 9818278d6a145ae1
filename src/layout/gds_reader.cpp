// Reading the GDSII stream format record by record; see gds_reader.h.
#include "layout/gds_reader.h"

#include <cmath>
#include <cstring>
#include <unordered_map>
#include <utility>

namespace proxsim::layout {
namespace {

// Record types of the stream format (the byte after the length).
enum Record : int {
  HEADER = 0x00, BGNLIB = 0x01, LIBNAME = 0x02, UNITS = 0x03, ENDLIB = 0x04, BGNSTR = 0x05,
  STRNAME = 0x06, ENDSTR = 0x07, BOUNDARY = 0x08, PATH = 0x09, SREF = 0x0A, AREF = 0x0B,
  TEXT = 0x0C, LAYER = 0x0D, DATATYPE = 0x0E, WIDTH = 0x0F, XY = 0x10, ENDEL = 0x11,
  SNAME = 0x12, COLROW = 0x13, NODE = 0x15, STRANS = 0x1A, MAG = 0x1B, ANGLE = 0x1C,
  PATHTYPE = 0x21, BOX = 0x2D, BOXTYPE = 0x2E, BGNEXTN = 0x30, ENDEXTN = 0x31,
};

// Data types (the fourth byte of a record).
enum DataType : int { no_data = 0, bit_array = 1, int16 = 2, int32 = 3, real4 = 4, real8 = 5, ascii = 6 };

const char* const record_names[] = {
    "HEADER", "BGNLIB", "LIBNAME", "UNITS", "ENDLIB", "BGNSTR", "STRNAME", "ENDSTR",
    "BOUNDARY", "PATH", "SREF", "AREF", "TEXT", "LAYER", "DATATYPE", "WIDTH", "XY", "ENDEL",
    "SNAME", "COLROW", "TEXTNODE", "NODE", "TEXTTYPE", "PRESENTATION", "SPACING", "STRING",
    "STRANS", "MAG", "ANGLE", "UINTEGER", "USTRING", "REFLIBS", "FONTS", "PATHTYPE",
    "GENERATIONS", "ATTRTABLE", "STYPTABLE", "STRTYPE", "ELFLAGS", "ELKEY", "LINKTYPE",
    "LINKKEYS", "NODETYPE", "PROPATTR", "PROPVALUE", "BOX", "BOXTYPE", "PLEX", "BGNEXTN",
    "ENDEXTN", "TAPENUM", "TAPECODE", "STRCLASS", "RESERVED", "FORMAT", "MASK", "ENDMASKS",
    "LIBDIRSIZE", "SRFNAME", "LIBSECUR"};

struct RecordView {
  std::uint64_t offset = 0;
  int type = 0;
  int data_type = 0;
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;  // bytes of data, after the 4-byte header
};

[[noreturn]] void fail_at(std::uint64_t offset, int type, const std::string& reason) {
  throw LayoutError("byte " + std::to_string(offset) + ", record " + gds_record_name(type) + ": " +
                    reason);
}

std::int32_t be32(const std::uint8_t* p) {
  const std::uint32_t u = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
                          (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
  std::int32_t value;
  std::memcpy(&value, &u, sizeof value);
  return value;
}

std::int16_t be16(const std::uint8_t* p) {
  const std::uint16_t u = static_cast<std::uint16_t>((p[0] << 8) | p[1]);
  std::int16_t value;
  std::memcpy(&value, &u, sizeof value);
  return value;
}

// The stream format's real: sign bit, 7-bit excess-64 exponent of 16, 56-bit fraction.
double gds_real8(const std::uint8_t* p) {
  std::uint64_t mantissa = 0;
  for (int n = 1; n < 8; ++n) mantissa = (mantissa << 8) | p[n];
  const int exponent = (p[0] & 0x7f) - 64;
  const double magnitude = std::ldexp(static_cast<double>(mantissa), 4 * exponent - 56);
  return (p[0] & 0x80) ? -magnitude : magnitude;
}

const char* data_type_name(int data_type) {
  switch (data_type) {
    case no_data: return "no data";
    case bit_array: return "a bit array";
    case int16: return "2-byte integers";
    case int32: return "4-byte integers";
    case real4: return "4-byte reals";
    case real8: return "8-byte reals";
    case ascii: return "a string";
    default: return "an unknown data type";
  }
}

// The record must hold `data_type` data of at least min_size bytes, in whole items.
void expect(const RecordView& r, int data_type, std::size_t min_size, std::size_t item_size) {
  if (r.data_type != data_type) {
    fail_at(r.offset, r.type, std::string("holds ") + data_type_name(r.data_type) + " instead of " +
                                  data_type_name(data_type));
  }
  if (r.size < min_size || (item_size > 1 && r.size % item_size != 0)) {
    fail_at(r.offset, r.type, "holds " + std::to_string(r.size) + " bytes of data instead of " +
                                  (item_size > 1 && r.size >= min_size
                                       ? "a multiple of " + std::to_string(item_size)
                                       : "at least " + std::to_string(min_size)));
  }
}

std::string read_string(const RecordView& r) {
  expect(r, ascii, 1, 1);
  std::size_t length = r.size;
  while (length > 0 && r.data[length - 1] == 0) --length;  // padded to an even length
  if (length == 0) fail_at(r.offset, r.type, "the name is empty");
  return std::string(reinterpret_cast<const char*>(r.data), length);
}

std::int16_t read_int16(const RecordView& r) {
  expect(r, int16, 2, 2);
  return be16(r.data);
}

std::int32_t read_int32(const RecordView& r) {
  expect(r, int32, 4, 4);
  return be32(r.data);
}

double read_real8(const RecordView& r) {
  expect(r, real8, 8, 8);
  return gds_real8(r.data);
}

// An element being read, from its first record to ENDEL.
struct PendingElement {
  int type = -1;  // BOUNDARY, BOX, PATH, SREF, AREF, TEXT or NODE
  std::uint64_t offset = 0;
  bool have_layer = false, have_xy = false, have_name = false, have_colrow = false;
  GdsShape shape;
  GdsReference reference;
};

void read_points(const RecordView& r, std::vector<GdsPoint>& points) {
  expect(r, int32, 8, 8);
  points.resize(r.size / 8);
  for (std::size_t n = 0; n < points.size(); ++n) {
    points[n].x = be32(r.data + 8 * n);
    points[n].y = be32(r.data + 8 * n + 4);
  }
}

// LAYER, DATATYPE and BOXTYPE, which only shapes carry.
void shape_record(PendingElement& e, const RecordView& r) {
  if (!(e.type == BOUNDARY || e.type == BOX || e.type == PATH)) return;
  if (r.type == LAYER) {
    e.shape.layer = static_cast<std::uint16_t>(read_int16(r));
    e.have_layer = true;
  } else {
    e.shape.datatype = static_cast<std::uint16_t>(read_int16(r));
  }
}

// PATHTYPE, WIDTH, BGNEXTN and ENDEXTN of a PATH.
void path_record(PendingElement& e, const RecordView& r) {
  switch (r.type) {
    case PATHTYPE:
      e.shape.path_type = read_int16(r);
      if (e.shape.path_type != 0 && e.shape.path_type != 1 && e.shape.path_type != 2 && e.shape.path_type != 4) {
        fail_at(r.offset, r.type, "path type " + std::to_string(e.shape.path_type) +
                                      " is not one of 0 (flush), 1 (round), 2 (half-width "
                                      "extension) or 4 (custom extensions)");
      }
      return;
    case WIDTH:
      e.shape.width = read_int32(r);
      return;
    case BGNEXTN:
      e.shape.begin_extension = read_int32(r);
      e.shape.begin_extension_given = true;
      return;
    default:  // ENDEXTN
      e.shape.end_extension = read_int32(r);
      e.shape.end_extension_given = true;
      return;
  }
}

// An AREF's COLROW: its columns and rows.
void colrow_record(PendingElement& e, const RecordView& r) {
  expect(r, int16, 4, 2);
  e.reference.columns = be16(r.data);
  e.reference.rows = be16(r.data + 2);
  if (e.reference.columns < 1 || e.reference.rows < 1) {
    fail_at(r.offset, r.type, "an array needs at least 1 column and 1 row, not " +
                                  std::to_string(e.reference.columns) + " × " + std::to_string(e.reference.rows));
  }
  e.have_colrow = true;
}

// SNAME, STRANS, MAG, ANGLE and COLROW of an SREF or AREF.
void reference_record(PendingElement& e, const RecordView& r) {
  switch (r.type) {
    case SNAME:
      e.reference.name = read_string(r);
      e.have_name = true;
      return;
    case STRANS:
      expect(r, bit_array, 2, 2);
      if (r.data[0] & 0x80) e.reference.reflect = true;
      // Absolute magnification and angle (bits 13 and 14) would ignore the enclosing
      // placements' transformations, which no flattening of nested cells can honour
      // locally; layout editors do not write them.
      if (r.data[1] & 0x06) {
        fail_at(r.offset, r.type, "absolute magnification or angle (bits 13, 14) is not "
                                  "supported: flatten those references in the layout editor");
      }
      return;
    case MAG:
      e.reference.magnification = read_real8(r);
      if (!(e.reference.magnification > 0) || !std::isfinite(e.reference.magnification)) {
        fail_at(r.offset, r.type, "magnification must be a positive number");
      }
      return;
    case ANGLE:
      e.reference.angle = read_real8(r);
      if (!std::isfinite(e.reference.angle) || std::fabs(e.reference.angle) > 1e6) {
        fail_at(r.offset, r.type, "the angle is not a finite number of degrees");
      }
      return;
    default:  // COLROW
      if (e.type == AREF) colrow_record(e, r);
      return;
  }
}

// The one XY record of an element: a shape's points, a reference's origin (and an
// array's column and row ends).
void xy_record(PendingElement& e, const RecordView& r) {
  if (e.have_xy) fail_at(r.offset, r.type, "a second XY record in one element");
  e.have_xy = true;
  if (e.type == BOUNDARY || e.type == BOX || e.type == PATH) {
    read_points(r, e.shape.points);
    return;
  }
  if (!(e.type == SREF || e.type == AREF)) return;
  std::vector<GdsPoint> points;
  read_points(r, points);
  const std::size_t wanted = e.type == AREF ? 3 : 1;
  if (points.size() != wanted) {
    fail_at(r.offset, r.type, std::string(e.type == AREF ? "an AREF" : "an SREF") + " takes " +
                                  std::to_string(wanted) + (wanted == 1 ? " point" : " points") + ", not " +
                                  std::to_string(points.size()));
  }
  e.reference.origin = points[0];
  if (e.type == AREF) {
    e.reference.column_end = points[1];
    e.reference.row_end = points[2];
  }
}

void element_record(PendingElement& e, const RecordView& r) {
  switch (r.type) {
    case LAYER:
    case DATATYPE:
    case BOXTYPE:
      shape_record(e, r);
      return;
    case PATHTYPE:
    case WIDTH:
    case BGNEXTN:
    case ENDEXTN:
      if (e.type == PATH) path_record(e, r);
      return;
    case SNAME:
    case STRANS:
    case MAG:
    case ANGLE:
    case COLROW:
      if (e.type == SREF || e.type == AREF) reference_record(e, r);
      return;
    case XY:
      xy_record(e, r);
      return;
    default:
      // Properties, element flags, text attributes: nothing that draws.
      return;
  }
}

void finish_element(PendingElement& e, const RecordView& endel, GdsCell& cell, GdsLibrary& library) {
  const std::string what = gds_record_name(e.type) + " starting at byte " + std::to_string(e.offset);
  if (e.type == TEXT || e.type == NODE) {
    ++library.skipped_texts;
    return;
  }
  if (!e.have_xy) fail_at(endel.offset, endel.type, "the " + what + " has no XY record");
  if (e.type == SREF || e.type == AREF) {
    if (!e.have_name) fail_at(endel.offset, endel.type, "the " + what + " names no cell (SNAME)");
    if (e.type == AREF && !e.have_colrow) {
      fail_at(endel.offset, endel.type, "the " + what + " has no COLROW record");
    }
    e.reference.array = e.type == AREF;
    e.reference.offset = e.offset;
    cell.references.push_back(std::move(e.reference));
    return;
  }
  if (!e.have_layer) fail_at(endel.offset, endel.type, "the " + what + " has no LAYER record");
  GdsShape& shape = e.shape;
  shape.offset = e.offset;
  shape.kind = e.type == PATH ? GdsShapeKind::path : e.type == BOX ? GdsShapeKind::box : GdsShapeKind::boundary;
  // A path of one point (an XY record holds at least one) is read as KLayout reads it;
  // whether its outline is defined is decided where it is flattened, on a listed layer.
  const std::size_t n = shape.points.size();
  if (e.type == BOX && n != 5) {
    fail_at(endel.offset, endel.type, "the " + what + " has " + std::to_string(n) +
                                          " points; a box has 5 (the first repeated)");
  }
  if (e.type == BOUNDARY && n < 4) {
    fail_at(endel.offset, endel.type, "the " + what + " has " + std::to_string(n) +
                                          " points; a boundary needs at least 4 (the first repeated)");
  }
  cell.shapes.push_back(std::move(shape));
}

}  // namespace

std::string gds_record_name(int type) {
  if (type >= 0 && type < static_cast<int>(sizeof record_names / sizeof record_names[0])) {
    return record_names[type];
  }
  static const char digits[] = "0123456789ABCDEF";
  return std::string("of type 0x") + digits[(type >> 4) & 15] + digits[type & 15];
}

namespace {

// Where the reading stands in the stream's grammar, and what it has read so far.
enum class Place { start, in_library, in_cell, in_element, done };

struct StreamReading {
  GdsLibrary library;
  Place place = Place::start;
  bool have_units = false;
  GdsCell cell;
  PendingElement element;
  std::unordered_map<std::string, std::uint64_t> cell_offsets;
  std::size_t at = 0;
  int last_type = HEADER;
};

// The record at s.at, checked to lie whole inside the file; s.at moves past it.
RecordView next_record(const std::uint8_t* data, std::size_t size, StreamReading& s) {
  const std::size_t at = s.at;
  if (at + 4 > size) {
    const std::uint64_t end = size;
    if (at < size) {
      throw LayoutError("byte " + std::to_string(at) + ", after record " + gds_record_name(s.last_type) +
                        ": the file ends inside a record header: it is truncated");
    }
    throw LayoutError("byte " + std::to_string(end) + ": the file ends after record " +
                      gds_record_name(s.last_type) +
                      (s.place == Place::start ? " before any record" : " without ENDLIB") +
                      ": it is truncated or not a GDSII stream file");
  }
  RecordView r;
  r.offset = at;
  const std::size_t length = (std::size_t{data[at]} << 8) | data[at + 1];
  r.type = data[at + 2];
  r.data_type = data[at + 3];
  if (length < 4 || length % 2 != 0) {
    fail_at(at, r.type, "the record length " + std::to_string(length) +
                            " is not an even number of at least 4 bytes: the file is damaged");
  }
  if (length > size - at) {
    fail_at(at, r.type, "the record declares " + std::to_string(length) + " bytes but only " +
                            std::to_string(size - at) + " remain: the file is truncated");
  }
  r.data = data + at + 4;
  r.size = length - 4;
  s.at += length;
  s.last_type = r.type;
  return r;
}

// A record between the library's header and its cells: its name, its units, a cell's
// beginning or the library's end.
void library_record(const RecordView& r, StreamReading& s) {
  if (r.type == LIBNAME) {
    expect(r, ascii, 0, 1);
    std::size_t length_name = r.size;
    while (length_name > 0 && r.data[length_name - 1] == 0) --length_name;
    s.library.name.assign(reinterpret_cast<const char*>(r.data), length_name);
  } else if (r.type == UNITS) {
    expect(r, real8, 16, 8);
    s.library.user_units_per_dbu = gds_real8(r.data);
    s.library.meters_per_dbu = gds_real8(r.data + 8);
    if (!(s.library.user_units_per_dbu > 0) || !(s.library.meters_per_dbu > 0) ||
        !std::isfinite(s.library.user_units_per_dbu) || !std::isfinite(s.library.meters_per_dbu)) {
      fail_at(r.offset, r.type, "the database unit must be a positive size");
    }
    s.have_units = true;
  } else if (r.type == BGNSTR) {
    if (!s.have_units) fail_at(r.offset, r.type, "a cell begins before the UNITS record");
    s.cell = GdsCell();
    s.cell.offset = r.offset;
    s.place = Place::in_cell;
  } else if (r.type == ENDLIB) {
    s.place = Place::done;
  } else if (r.type >= BOUNDARY && r.type <= ENDEL) {
    fail_at(r.offset, r.type, "an element outside any cell (no BGNSTR before it)");
  }
  // HEADER-level extras (BGNLIB, REFLIBS, FONTS, GENERATIONS, FORMAT, ...) are skipped.
}

bool begins_element(int type) {
  return type == BOUNDARY || type == PATH || type == SREF || type == AREF || type == TEXT || type == NODE ||
         type == BOX;
}

// ENDSTR: the cell joins the library, unless it is KLayout's context cell, which holds
// the editor's state rather than a drawing.
void end_cell(const RecordView& r, StreamReading& s) {
  if (s.cell.name.empty()) fail_at(r.offset, r.type, "the cell has no name (STRNAME)");
  s.place = Place::in_library;
  if (s.cell.name == klayout_context_cell) {
    s.library.klayout_context = true;
    return;
  }
  const auto inserted = s.cell_offsets.emplace(s.cell.name, s.cell.offset);
  if (!inserted.second) {
    fail_at(s.cell.offset, BGNSTR, "cell \"" + s.cell.name + "\" is defined twice (also at byte " +
                                       std::to_string(inserted.first->second) + ")");
  }
  s.library.cells.push_back(std::move(s.cell));
}

// A record inside a cell, between its elements.
void cell_record(const RecordView& r, StreamReading& s) {
  if (r.type == STRNAME) {
    s.cell.name = read_string(r);
  } else if (r.type == ENDSTR) {
    end_cell(r, s);
  } else if (begins_element(r.type)) {
    if (s.cell.name.empty()) fail_at(r.offset, r.type, "an element before the cell's STRNAME");
    s.element = PendingElement();
    s.element.type = r.type;
    s.element.offset = r.offset;
    s.place = Place::in_element;
  } else if (r.type == BGNSTR || r.type == ENDLIB) {
    fail_at(r.offset, r.type, "cell \"" + s.cell.name + "\" (byte " + std::to_string(s.cell.offset) +
                                  ") is not closed by ENDSTR");
  } else if (r.type == XY || r.type == ENDEL || r.type == LAYER) {
    fail_at(r.offset, r.type, "outside any element");
  }
}

// A record inside an element, up to its ENDEL.
void element_place_record(const RecordView& r, StreamReading& s) {
  if (r.type == ENDEL) {
    finish_element(s.element, r, s.cell, s.library);
    s.place = Place::in_cell;
  } else if (r.type == BGNSTR || r.type == ENDSTR || r.type == ENDLIB || begins_element(r.type)) {
    fail_at(r.offset, r.type, "the " + gds_record_name(s.element.type) + " starting at byte " +
                                  std::to_string(s.element.offset) + " is not closed by ENDEL");
  } else {
    element_record(s.element, r);
  }
}

}  // namespace

GdsLibrary read_gds(const std::uint8_t* data, std::size_t size) {
  if (size == 0) throw LayoutError("byte 0: the file is empty: a GDSII stream file begins with a HEADER record");
  // A stream file opens with HEADER: 6 bytes, type 0x00, 2-byte integers.
  if (size >= 4 && !(data[0] == 0 && data[1] == 6 && data[2] == HEADER && data[3] == int16)) {
    throw LayoutError("byte 0: not a GDSII stream file (it does not begin with a HEADER record)");
  }
  StreamReading s;
  while (s.place != Place::done) {
    const RecordView r = next_record(data, size, s);
    switch (s.place) {
      case Place::start:
        if (r.type != HEADER) fail_at(r.offset, r.type, "a GDSII stream file begins with a HEADER record");
        s.place = Place::in_library;
        break;
      case Place::in_library:
        library_record(r, s);
        break;
      case Place::in_cell:
        cell_record(r, s);
        break;
      case Place::in_element:
        element_place_record(r, s);
        break;
      case Place::done:
        break;
    }
  }
  // Whatever follows ENDLIB (tape-block padding) is not part of the library.
  return std::move(s.library);
}

std::vector<std::string> resolve_references(GdsLibrary& library) {
  std::unordered_map<std::string, std::size_t> index;
  index.reserve(library.cells.size());
  for (std::size_t n = 0; n < library.cells.size(); ++n) index.emplace(library.cells[n].name, n);
  std::vector<std::string> undefined;
  for (GdsCell& cell : library.cells) {
    for (GdsReference& reference : cell.references) {
      const auto found = index.find(reference.name);
      reference.resolved = found != index.end();
      if (reference.resolved) {
        reference.cell = found->second;
      } else {
        undefined.push_back("cell \"" + cell.name + "\" places undefined cell \"" + reference.name +
                            "\" (record " + (reference.array ? "AREF" : "SREF") + " at byte " +
                            std::to_string(reference.offset) + ")");
      }
    }
  }
  return undefined;
}

}  // namespace proxsim::layout
