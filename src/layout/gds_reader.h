// The GDSII stream format read into cells as the file holds them, before any flattening.
//
// A stream file is a sequence of records: a two-byte big-endian length (header included,
// even, at least 4), a record type byte, a data type byte and the data. Coordinates are
// 32-bit integers in database units; reals are the format's own excess-64, base-16
// eight-byte numbers. Every record is checked against its length, its data type and its
// place in the file, so that any damage gives a LayoutError naming the byte offset and the
// record, never a crash, a hang or an allocation beyond the file's own size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace proxsim::layout {

// A refusal of the layout: the message names the place (byte offset and record, or the
// cell, layer/datatype and vertex) and the reason.
class LayoutError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct GdsPoint {
  std::int32_t x = 0, y = 0;
};

enum class GdsShapeKind : std::uint8_t { boundary, box, path };

// A BOUNDARY, BOX or PATH element. For a box the box type is kept as its datatype.
struct GdsShape {
  GdsShapeKind kind = GdsShapeKind::boundary;
  std::uint16_t layer = 0;
  std::uint16_t datatype = 0;
  std::int16_t path_type = 0;      // 0 flush, 1 round, 2 half-width extension, 4 custom
  std::int32_t width = 0;          // negative: absolute, not scaled by magnification
  std::int32_t begin_extension = 0;
  std::int32_t end_extension = 0;
  // BGNEXTN and ENDEXTN were given. The format defines them for type 4 only; KLayout
  // applies them to paths of any type, and so does the flattening, with a warning.
  bool begin_extension_given = false;
  bool end_extension_given = false;
  std::uint64_t offset = 0;        // byte offset of the element's first record
  std::vector<GdsPoint> points;    // as in the file; a boundary's last point repeats its first,
                                   // a path may have one (KLayout writes and reads such paths)
};

// An SREF (one placement) or an AREF (columns × rows placements on a lattice).
struct GdsReference {
  std::string name;
  std::size_t cell = 0;            // index into GdsLibrary::cells once resolved
  bool resolved = false;
  bool array = false;
  bool reflect = false;            // STRANS bit 0: mirrored about the x axis before rotating
  double magnification = 1;
  double angle = 0;                // degrees, counter-clockwise
  std::int32_t columns = 1, rows = 1;
  GdsPoint origin;                 // the placement of column 0, row 0
  GdsPoint column_end;             // AREF: origin + columns × the column step
  GdsPoint row_end;                // AREF: origin + rows × the row step
  std::uint64_t offset = 0;
};

struct GdsCell {
  std::string name;
  std::uint64_t offset = 0;        // of its BGNSTR record
  std::vector<GdsShape> shapes;
  std::vector<GdsReference> references;
};

struct GdsLibrary {
  std::string name;
  double user_units_per_dbu = 1e-3;  // UNITS: the size of a database unit in user units
  double meters_per_dbu = 1e-9;      // UNITS: the size of a database unit in meters
  std::vector<GdsCell> cells;
  std::size_t skipped_texts = 0;     // TEXT and NODE elements, which draw nothing
  // KLayout's $$$CONTEXT_INFO$$$ structure (where it records the libraries and PCells the
  // layout's cells come from) was met and left out, as KLayout leaves it out: it draws
  // nothing and is no top cell.
  bool klayout_context = false;
};

// The structure KLayout writes beside the cells of a layout with library cells or PCells.
inline constexpr const char* klayout_context_cell = "$$$CONTEXT_INFO$$$";

// Reads a whole stream file held in memory. References are resolved by name afterwards
// (resolve_references) so that a damaged hierarchy is reported apart from damaged bytes.
// Throws LayoutError.
GdsLibrary read_gds(const std::uint8_t* data, std::size_t size);

// Resolves every reference's cell by name. Returns the references that name no cell of the
// library, as "cell REF (record SREF at byte N)" texts; does not throw.
std::vector<std::string> resolve_references(GdsLibrary& library);

// The name of a record type ("BOUNDARY", "XY", ...), or "record type 0xNN".
std::string gds_record_name(int type);

}  // namespace proxsim::layout
