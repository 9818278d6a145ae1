// Layouts against KLayout (Debian's klayout in batch mode, make_klayout_fixtures.py): for
// each layout, the mask the flattening gives equals KLayout's merged layer, compared as
// the painted masks' signed corners (the second differences of the transmission, which
// are the same for two descriptions of one region and differ wherever the regions do),
// and the boxes `proxsim layout` gives equal KLayout's. Then the formats KLayout writes
// that are no GDSII stream are refused naming the format, and one-point paths whose
// direction matters are refused naming their place.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "layout/gds_flatten.h"
#include "layout/gds_reader.h"
#include "layout/layout.h"
#include "layout/layout_file.h"
#include "layout/layout_format.h"
#include "proxsim/study.hpp"
#include "mask/corner_matrix.h"

namespace {

using proxsim::layout::FlattenRequest;
using proxsim::layout::FlattenResult;
using proxsim::layout::LayoutError;

const std::string folder = PROXSIM_KLAYOUT_FIXTURES;

struct KLayoutLayer {
  double box[4] = {0, 0, 0, 0};  // database units (whole numbers)
  double area = -1;
  std::vector<proxsim::Shape> rectangles;  // in µm
};

struct KLayoutCase {
  std::string top;
  std::map<std::string, KLayoutLayer> layers;
};

std::map<std::string, KLayoutCase> klayout_reading() {
  std::map<std::string, KLayoutCase> cases;
  std::ifstream in(folder + "/klayout.txt");
  EXPECT_TRUE(in) << "no klayout.txt in " << folder;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string name, what;
    fields >> name >> what;
    if (what == "top") {
      fields >> cases[name].top;
      continue;
    }
    const std::string layer = what;
    fields >> what;
    KLayoutLayer& l = cases[name].layers[layer];
    if (what == "box") {
      fields >> l.box[0] >> l.box[1] >> l.box[2] >> l.box[3];
    } else if (what == "area") {
      fields >> l.area;
    } else if (what == "rect") {
      double x0, y0, x1, y1;
      fields >> x0 >> y0 >> x1 >> y1;
      proxsim::Rectangle r;
      r.x1 = x0 / 1000.0, r.y1 = y0 / 1000.0, r.x2 = x1 / 1000.0, r.y2 = y1 / 1000.0;
      l.rectangles.emplace_back(r);
    } else {
      ADD_FAILURE() << "klayout.txt: " << line;
    }
  }
  return cases;
}

std::string file_of(const std::string& name) {
  return folder + "/" + name + (name == "compressed" ? ".gds.gz" : ".gds");
}

proxsim::layout::GdsLibrary read(const std::string& path) {
  const std::vector<std::uint8_t> bytes =
      proxsim::layout::layout_stream(proxsim::layout::read_layout_file(path), path);
  return proxsim::layout::read_gds(bytes.data(), bytes.size());
}

// A painted mask as its signed corners (x, y, value), which describe the transmission
// whatever shapes made it.
std::vector<std::tuple<double, double, double, double>> corners(const std::vector<proxsim::Shape>& shapes) {
  const proxsim::mask::CornerMatrix m =
      proxsim::mask::paint_corner_matrix(shapes, {0, 0}, proxsim::Stacking::paint);
  std::vector<std::tuple<double, double, double, double>> out;
  for (std::size_t a = 0; a < m.x.size(); ++a) {
    for (std::size_t k = m.row_start[a]; k < m.row_start[a + 1]; ++k) {
      out.emplace_back(m.x[a], m.y[m.column[k]], m.value_re[k], m.value_im[k]);
    }
  }
  return out;
}

double rectangles_area(const std::vector<proxsim::Shape>& shapes) {
  double area = 0;
  for (const proxsim::Shape& s : shapes) {
    const auto& r = std::get<proxsim::Rectangle>(s);
    area += (r.x2 - r.x1) * (r.y2 - r.y1);
  }
  return area;
}

class AgainstKLayout : public testing::TestWithParam<const char*> {};

// KLayout's context cell, one-point paths, PATHTYPE 0 and 2 with extensions, paths that
// turn back, nested arrays through gzip: the same masks, the same top cell, the same boxes.
TEST_P(AgainstKLayout, SameMaskAndBoxes) {
  const std::string name = GetParam();
  const auto cases = klayout_reading();
  ASSERT_TRUE(cases.count(name)) << name;
  const KLayoutCase& expected = cases.at(name);
  proxsim::layout::GdsLibrary library = read(file_of(name));
  FlattenRequest request;
  request.layers = {{1, 0, {1, 0}}, {2, 0, {1, 0}}};
  const FlattenResult flat = proxsim::layout::flatten_layout(library, request);
  EXPECT_EQ(flat.top_cell, expected.top);
  std::size_t at = 0;
  for (std::size_t slot = 0; slot < 2; ++slot) {
    const std::string layer = slot == 0 ? "1/0" : "2/0";
    const std::vector<proxsim::Shape> ours(flat.shapes.begin() + static_cast<std::ptrdiff_t>(at),
                                           flat.shapes.begin() + static_cast<std::ptrdiff_t>(at + flat.layer_shapes[slot]));
    at += flat.layer_shapes[slot];
    const auto found = expected.layers.find(layer);
    if (found == expected.layers.end()) {
      EXPECT_TRUE(ours.empty()) << name << " " << layer;
      continue;
    }
    const KLayoutLayer& k = found->second;
    ASSERT_GT(k.rectangles.size(), 0u) << name << " " << layer;
    EXPECT_NEAR(rectangles_area(k.rectangles), k.area * 1e-6, 1e-9 * k.area) << name << " " << layer;
    EXPECT_EQ(corners(ours), corners(k.rectangles)) << name << " " << layer;
  }

  proxsim::layout::GdsLibrary again = read(file_of(name));
  const proxsim::layout::LayoutSummary summary = proxsim::layout::summarize_layout(again, "");
  ASSERT_EQ(summary.top_cells.size(), 1u) << name;
  EXPECT_EQ(summary.top_cells[0], expected.top);
  std::size_t compared = 0;
  for (const auto& layer : summary.layers) {
    const std::string key = std::to_string(layer.layer) + "/" + std::to_string(layer.datatype);
    const auto found = expected.layers.find(key);
    if (found == expected.layers.end()) continue;
    const double* b = found->second.box;
    EXPECT_NEAR(layer.extent.x_from, b[0] * 1e-3, 1e-12 * (1 + std::fabs(b[0]))) << name << " " << key;
    EXPECT_NEAR(layer.extent.y_from, b[1] * 1e-3, 1e-12 * (1 + std::fabs(b[1]))) << name << " " << key;
    EXPECT_NEAR(layer.extent.x_to, b[2] * 1e-3, 1e-12 * (1 + std::fabs(b[2]))) << name << " " << key;
    EXPECT_NEAR(layer.extent.y_to, b[3] * 1e-3, 1e-12 * (1 + std::fabs(b[3]))) << name << " " << key;
    ++compared;
  }
  EXPECT_EQ(compared, expected.layers.size()) << name;
}

INSTANTIATE_TEST_SUITE_P(KLayoutFiles, AgainstKLayout,
                         testing::Values("pcell", "one_point_paths", "stray_extensions", "uturns", "compressed"));

// What is told apart beside the masks: the context cell is left out and said so; paths of
// type 0 and 2 with extensions are counted for the warning, type 4 ones are not.
TEST(KLayoutFiles, ContextCellAndStrayExtensionsAreReported) {
  proxsim::layout::GdsLibrary pcell = read(file_of("pcell"));
  EXPECT_TRUE(pcell.klayout_context);
  for (const auto& cell : pcell.cells) EXPECT_NE(cell.name, proxsim::layout::klayout_context_cell);
  proxsim::layout::GdsLibrary plain = read(file_of("compressed"));
  EXPECT_FALSE(plain.klayout_context);

  proxsim::layout::GdsLibrary stray = read(file_of("stray_extensions"));
  FlattenRequest request;
  request.layers = {{1, 0, {1, 0}}};
  EXPECT_EQ(proxsim::layout::flatten_layout(stray, request).stray_extensions, 3u);
  proxsim::layout::GdsLibrary again = read(file_of("stray_extensions"));
  const auto summary = proxsim::layout::summarize_layout(again, "");
  ASSERT_EQ(summary.layers.size(), 1u);
  EXPECT_EQ(summary.layers[0].stray_extensions, 3u);

  proxsim::LayoutSource source;
  source.path = file_of("stray_extensions");
  source.layers = {{1, 0, {1, 0}}};
  source.margin = 1e3;
  proxsim::Grid grid;
  grid.x = {-1, 1, 3};
  grid.y = {-1, 1, 3};
  const auto loaded = proxsim::layout::load_layout_shapes(source, 1.0, grid, {});
  EXPECT_NE(loaded.summary.find("warning: 3 paths of type 0 or 2 with BGNEXTN or ENDEXTN extensions, applied as "
                                "KLayout applies them"),
            std::string::npos)
      << loaded.summary;
  source.path = file_of("pcell");
  EXPECT_NE(proxsim::layout::load_layout_shapes(source, 1.0, grid, {}).summary.find(
                "KLayout's context cell $$$CONTEXT_INFO$$$ left out"),
            std::string::npos);
}

// Files KLayout writes in other formats, and other bytes that are no stream: each refused
// naming what it is and how to convert it, never "no HEADER record".
TEST(KLayoutFiles, OtherFormatsAreNamedWithTheirConversion) {
  const struct {
    std::string path;
    std::vector<std::uint8_t> bytes;  // instead of the file, when not empty
    std::string says;
  } cases[] = {
      {folder + "/other_format.oas", {}, "an OASIS file (it begins with %SEMI-OASIS)"},
      {folder + "/other_format.dxf", {}, "a DXF drawing (text)"},
      {folder + "/other_format.cif", {}, "a CIF file (text)"},
      {"layout.gds.bz2", {'B', 'Z', 'h', '9', '1', 'A', 'Y', '&'}, "compressed with bzip2"},
      {"layout.gds.xz", {0xfd, '7', 'z', 'X', 'Z', 0, 0, 4}, "compressed with xz"},
      {"layout.zip", {'P', 'K', 3, 4, 20, 0, 0, 0}, "a zip archive"},
      {"layout.gds", {'h', 'e', 'l', 'l', 'o', '\n'}, "a text file, not a GDSII stream file"},
      // gzip of the 3 bytes "abc": a compressed text, refused as text; cut short: truncated.
      {"layout.gds.gz", {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3, 0x4b, 0x4c, 0x4a, 6, 0, 0xc2, 0x41, 0x24, 0x35, 3, 0, 0, 0},
       "a text file, not a GDSII stream file"},
      {"layout.gds.gz", {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3, 0x4b, 0x4c}, "gzip: the compressed data end early"},
      {"layout.gds.gz", {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3, 0xff, 0xff, 0xff, 0xff}, "gzip: "},
  };
  for (const auto& c : cases) {
    const std::vector<std::uint8_t> bytes = c.bytes.empty() ? proxsim::layout::read_layout_file(c.path) : c.bytes;
    try {
      proxsim::layout::layout_stream(bytes, c.path);
      ADD_FAILURE() << c.path << ": taken";
    } catch (const LayoutError& error) {
      const std::string message = error.what();
      EXPECT_NE(message.find(c.says), std::string::npos) << c.path << ": " << message;
      if (c.says.rfind("gzip", 0) != 0 && c.says.find("text file") == std::string::npos &&
          c.says.find("compressed") == std::string::npos && c.says.find("zip") == std::string::npos) {
        EXPECT_NE(message.find("klayout -zz"), std::string::npos) << message;
      }
    }
  }
  // A stream inflated past the bound is refused before it is held whole.
  const std::vector<std::uint8_t> gz = proxsim::layout::read_layout_file(file_of("compressed"));
  EXPECT_GT(proxsim::layout::layout_stream(gz, "compressed.gds.gz").size(), 200u);
  EXPECT_THROW(proxsim::layout::layout_stream(gz, "compressed.gds.gz", 200), LayoutError);
}

}  // namespace
