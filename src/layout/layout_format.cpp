// Telling a layout file's format from its first bytes, and inflating gzip; see
// layout_format.h.
#include "layout/layout_format.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "layout/gds_reader.h"

namespace proxsim::layout {
namespace {

// How to turn a layout of another format into a GDSII stream file, with the tools most
// users have: KLayout, which reads all of them.
const char* const convert_with_klayout =
    "convert it to GDSII with KLayout: open it and save it as GDS2 (File > Save Layout As), or "
    "in batch mode `klayout -zz -rd src=FILE -rd dst=FILE.gds -r convert.py` with convert.py "
    "holding `import pya; l = pya.Layout(); l.read(src); l.write(dst)` (or KLayout's buddy tool "
    "strm2gds FILE FILE.gds)";

bool starts_with(const std::vector<std::uint8_t>& bytes, const char* magic) {
  const std::size_t n = std::strlen(magic);
  return bytes.size() >= n && std::memcmp(bytes.data(), magic, n) == 0;
}

bool ends_with(const std::string& name, const char* ending) {
  const std::size_t n = std::strlen(ending);
  if (name.size() < n) return false;
  for (std::size_t k = 0; k < n; ++k) {
    if (std::tolower(static_cast<unsigned char>(name[name.size() - n + k])) != ending[k]) return false;
  }
  return true;
}

// The first word of a text file, after white space and comments of the formats below.
std::string first_word(const std::vector<std::uint8_t>& bytes) {
  std::size_t at = 0;
  const std::size_t end = std::min<std::size_t>(bytes.size(), 4096);
  while (at < end && std::isspace(bytes[at])) ++at;
  std::string word;
  while (at < end && !std::isspace(bytes[at]) && word.size() < 32) word += static_cast<char>(bytes[at++]);
  return word;
}

bool looks_like_text(const std::vector<std::uint8_t>& bytes) {
  const std::size_t end = std::min<std::size_t>(bytes.size(), 4096);
  if (end == 0) return false;
  for (std::size_t k = 0; k < end; ++k) {
    const std::uint8_t c = bytes[k];
    if (c < 0x09 || (c > 0x0d && c < 0x20)) return false;
  }
  return true;
}

[[noreturn]] void refuse_format(const std::string& format, const std::string& how) {
  throw LayoutError(format + "; proxsim reads GDSII stream files (.gds, or .gds.gz compressed with gzip): " + how);
}

// Another format than a GDSII stream, by its signature or, for text formats, its first
// word and the file's ending; nothing when the bytes may be a stream.
void refuse_other_formats(const std::vector<std::uint8_t>& bytes, const std::string& name) {
  if (starts_with(bytes, "%SEMI-OASIS")) refuse_format("an OASIS file (it begins with %SEMI-OASIS)", convert_with_klayout);
  if (starts_with(bytes, "BZh")) refuse_format("compressed with bzip2", "decompress it first (bunzip2 FILE)");
  if (starts_with(bytes, "\xfd" "7zXZ")) refuse_format("compressed with xz", "decompress it first (unxz FILE)");
  if (starts_with(bytes, "\x28\xb5\x2f\xfd")) refuse_format("compressed with zstd", "decompress it first (unzstd FILE)");
  if (starts_with(bytes, "PK\x03\x04")) refuse_format("a zip archive", "unpack the layout from it first (unzip FILE)");
  if (!looks_like_text(bytes)) return;
  const std::string word = first_word(bytes);
  if (ends_with(name, ".dxf") || word == "0" || word == "999") {
    refuse_format("a DXF drawing (text)", convert_with_klayout);
  }
  if (ends_with(name, ".cif")) refuse_format("a CIF file (text)", convert_with_klayout);
  if (ends_with(name, ".lef") || ends_with(name, ".def") || word == "VERSION") {
    refuse_format("a LEF/DEF file (text)", convert_with_klayout);
  }
  if (ends_with(name, ".oas") || ends_with(name, ".oasis")) {
    refuse_format("named as an OASIS file but it holds text", convert_with_klayout);
  }
  if (ends_with(name, ".mag")) refuse_format("a Magic layout (text)", convert_with_klayout);
  refuse_format("a text file, not a GDSII stream file, which is binary (its first word is \"" + word + "\")",
                "a text dump of GDSII (such as from gds2txt) must be turned back into a stream file");
}

std::vector<std::uint8_t> inflate_gzip(const std::vector<std::uint8_t>& bytes, std::size_t max_inflated) {
  z_stream stream{};
  // 16 + MAX_WBITS: a gzip wrapper with its header and CRC; concatenated members are read
  // one after the other, as gunzip does.
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) throw LayoutError("gzip: cannot start zlib's inflation");
  std::vector<std::uint8_t> out;
  std::uint8_t chunk[1 << 16];
  std::size_t consumed = 0;
  int status = Z_OK;
  while (true) {
    const std::size_t left = bytes.size() - consumed;
    stream.next_in = const_cast<Bytef*>(bytes.data() + consumed);
    stream.avail_in = static_cast<uInt>(std::min<std::size_t>(left, 1u << 30));
    const uInt given = stream.avail_in;
    stream.next_out = chunk;
    stream.avail_out = sizeof chunk;
    status = inflate(&stream, Z_NO_FLUSH);
    consumed += given - stream.avail_in;
    const std::size_t made = sizeof chunk - stream.avail_out;
    if (out.size() + made > max_inflated) {
      inflateEnd(&stream);
      throw LayoutError("gzip: the file inflates to more than " + std::to_string(max_inflated >> 20) +
                        " MiB, more than a layout may hold");
    }
    out.insert(out.end(), chunk, chunk + made);
    if (status == Z_STREAM_END) {
      // Another gzip member may follow (cat a.gz b.gz); trailing zeros are padding.
      const bool more = consumed + 2 <= bytes.size() && bytes[consumed] == 0x1f && bytes[consumed + 1] == 0x8b;
      if (!more) break;
      inflateReset(&stream);
      continue;
    }
    if (status == Z_BUF_ERROR && made == 0 && consumed == bytes.size()) {
      inflateEnd(&stream);
      throw LayoutError("gzip: the compressed data end early (byte " + std::to_string(consumed) +
                        " of the file): it is truncated");
    }
    if (status != Z_OK && status != Z_BUF_ERROR) {
      const std::string reason = stream.msg ? stream.msg : "damaged data";
      inflateEnd(&stream);
      throw LayoutError("gzip: " + reason + " near byte " + std::to_string(consumed) +
                        " of the compressed file: it is damaged");
    }
  }
  inflateEnd(&stream);
  return out;
}

}  // namespace

std::vector<std::uint8_t> layout_stream(std::vector<std::uint8_t> bytes, const std::string& name,
                                        std::size_t max_inflated) {
  if (bytes.size() >= 2 && bytes[0] == 0x1f && bytes[1] == 0x8b) {
    std::vector<std::uint8_t> inflated = inflate_gzip(bytes, max_inflated);
    // What was compressed must be a stream in turn (an .oas.gz is refused as OASIS).
    if (inflated.size() >= 2 && inflated[0] == 0x1f && inflated[1] == 0x8b) {
      throw LayoutError("gzip: the file was compressed twice; decompress it once (gunzip FILE) and use that");
    }
    std::string inner = name;
    if (ends_with(inner, ".gz")) inner.resize(inner.size() - 3);
    refuse_other_formats(inflated, inner);
    return inflated;
  }
  // A stream file begins with its HEADER record: length 6, type 0, 2-byte integers.
  const bool stream = bytes.size() >= 4 && bytes[0] == 0 && bytes[1] == 6 && bytes[2] == 0 && bytes[3] == 2;
  if (!stream) refuse_other_formats(bytes, name);
  return bytes;
}

}  // namespace proxsim::layout
