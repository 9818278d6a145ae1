#include "study/npz_writer.h"

#include <array>
#include <cstring>

#include "platform/files.h"

#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the npz writer streams '<f8' arrays from memory as they stand: a little-endian host only"
#endif

namespace proxsim::npz {
namespace {

// Slicing-by-8: table[k][b] is the CRC of byte b followed by k zero bytes, so eight bytes
// fold into the CRC with eight independent lookups instead of eight dependent ones.
using CrcTables = std::array<std::array<std::uint32_t, 256>, 8>;

CrcTables make_crc_tables() {
  CrcTables table{};
  for (std::uint32_t b = 0; b < 256; ++b) {
    std::uint32_t crc = b;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    table[0][b] = crc;
  }
  for (std::size_t k = 1; k < 8; ++k)
    for (std::size_t b = 0; b < 256; ++b)
      table[k][b] = (table[k - 1][b] >> 8) ^ table[0][table[k - 1][b] & 0xFFu];
  return table;
}

const CrcTables crc_tables = make_crc_tables();

constexpr std::uint64_t max32 = 0xFFFFFFFFu;
constexpr std::uint16_t version_plain = 20;  // 2.0: stored entries
constexpr std::uint16_t version_zip64 = 45;  // 4.5: zip64 records
// Every entry is dated 1980-01-01 00:00 (the first MS-DOS date), so that the same result
// always gives the same bytes.
constexpr std::uint16_t dos_time = 0;
constexpr std::uint16_t dos_date = (1u << 5) | 1u;

struct Bytes {
  std::string text;
  void u16(std::uint64_t v) { put(v, 2); }
  void u32(std::uint64_t v) { put(v, 4); }
  void u64(std::uint64_t v) { put(v, 8); }
  void put(std::uint64_t v, int count) {
    for (int k = 0; k < count; ++k) text.push_back(static_cast<char>((v >> (8 * k)) & 0xFFu));
  }
};

// Where each entry lies and what its headers say.
struct Entry {
  std::string name;
  std::string npy_header;
  const void* data = nullptr;
  std::string owned;  // a text array's code units, which data points into
  std::uint64_t data_bytes = 0;
  std::uint64_t size = 0;    // header and data: stored, so compressed = uncompressed
  std::uint64_t offset = 0;  // of its local header
  std::uint32_t crc = 0;
  bool zip64_size = false;
  bool zip64_offset = false;
};

Bytes local_header(const Entry& e) {
  Bytes b;
  b.u32(0x04034b50);
  b.u16(e.zip64_size ? version_zip64 : version_plain);
  b.u16(0);  // flags
  b.u16(0);  // method: stored
  b.u16(dos_time);
  b.u16(dos_date);
  b.u32(e.crc);
  b.u32(e.zip64_size ? max32 : e.size);  // compressed
  b.u32(e.zip64_size ? max32 : e.size);  // uncompressed
  b.u16(e.name.size());
  b.u16(e.zip64_size ? 20 : 0);
  b.text += e.name;
  if (e.zip64_size) {
    b.u16(0x0001);
    b.u16(16);
    b.u64(e.size);  // uncompressed
    b.u64(e.size);  // compressed
  }
  return b;
}

void central_header(Bytes& b, const Entry& e) {
  const bool zip64 = e.zip64_size || e.zip64_offset;
  // The zip64 extra holds only the fields whose 32-bit place says 0xFFFFFFFF, in the
  // order uncompressed size, compressed size, offset.
  const std::uint16_t extra = static_cast<std::uint16_t>((e.zip64_size ? 16 : 0) + (e.zip64_offset ? 8 : 0));
  b.u32(0x02014b50);
  b.u16(version_zip64);  // made by
  b.u16(zip64 ? version_zip64 : version_plain);
  b.u16(0);
  b.u16(0);
  b.u16(dos_time);
  b.u16(dos_date);
  b.u32(e.crc);
  b.u32(e.zip64_size ? max32 : e.size);
  b.u32(e.zip64_size ? max32 : e.size);
  b.u16(e.name.size());
  b.u16(zip64 ? 4 + extra : 0);
  b.u16(0);  // comment
  b.u16(0);  // disk
  b.u16(0);  // internal attributes
  b.u32(0);  // external attributes
  b.u32(e.zip64_offset ? max32 : e.offset);
  b.text += e.name;
  if (zip64) {
    b.u16(0x0001);
    b.u16(extra);
    if (e.zip64_size) {
      b.u64(e.size);
      b.u64(e.size);
    }
    if (e.zip64_offset) b.u64(e.offset);
  }
}

void end_records(Bytes& b, std::size_t entries, std::uint64_t cd_offset, std::uint64_t cd_size,
                 bool zip64) {
  const std::uint64_t end64_offset = cd_offset + cd_size;
  if (zip64) {
    b.u32(0x06064b50);  // zip64 end of central directory
    b.u64(44);          // the size of the rest of this record
    b.u16(version_zip64);
    b.u16(version_zip64);
    b.u32(0);
    b.u32(0);
    b.u64(entries);
    b.u64(entries);
    b.u64(cd_size);
    b.u64(cd_offset);
    b.u32(0x07064b50);  // its locator
    b.u32(0);
    b.u64(end64_offset);
    b.u32(1);  // disks
  }
  b.u32(0x06054b50);
  b.u16(0);
  b.u16(0);
  b.u16(entries);
  b.u16(entries);
  b.u32(cd_size >= max32 ? max32 : cd_size);
  b.u32(zip64 || cd_offset >= max32 ? max32 : cd_offset);
  b.u16(0);  // comment
}

std::string shape_text(const std::vector<std::size_t>& shape) {
  std::string text = "(";
  for (std::size_t k = 0; k < shape.size(); ++k) {
    if (k > 0) text += ", ";
    text += std::to_string(shape[k]);
  }
  if (shape.size() == 1) text += ",";
  return text + ")";
}

}  // namespace

std::uint32_t crc32(std::uint32_t crc, const void* bytes, std::size_t size) {
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  const CrcTables& t = crc_tables;
  crc = ~crc;
  for (; size >= 8; p += 8, size -= 8) {
    std::uint32_t low, high;
    std::memcpy(&low, p, 4);  // little-endian host: the first byte is the low one
    std::memcpy(&high, p + 4, 4);
    low ^= crc;
    crc = t[7][low & 0xFFu] ^ t[6][(low >> 8) & 0xFFu] ^ t[5][(low >> 16) & 0xFFu] ^ t[4][low >> 24] ^
          t[3][high & 0xFFu] ^ t[2][(high >> 8) & 0xFFu] ^ t[1][(high >> 16) & 0xFFu] ^ t[0][high >> 24];
  }
  for (; size > 0; ++p, --size) crc = (crc >> 8) ^ t[0][(crc ^ *p) & 0xFFu];
  return ~crc;
}

std::string utf32le(const std::string& utf8) {
  std::string out;
  const auto put = [&out](std::uint32_t c) {
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<char>((c >> (8 * k)) & 0xFFu));
  };
  const std::size_t n = utf8.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char b = static_cast<unsigned char>(utf8[i]);
    // The sequence's length and the smallest code point it may carry (shorter forms and
    // surrogates are not UTF-8).
    const int length = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    const std::uint32_t smallest[5] = {0, 0, 0x80, 0x800, 0x10000};
    std::uint32_t c = length == 1 ? b : length == 2 ? (b & 0x1Fu) : length == 3 ? (b & 0x0Fu) : (b & 0x07u);
    bool valid = length > 0 && i + static_cast<std::size_t>(length) <= n;
    for (int k = 1; valid && k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(utf8[i + static_cast<std::size_t>(k)]);
      valid = (next & 0xC0u) == 0x80u;
      c = (c << 6) | (next & 0x3Fu);
    }
    valid = valid && c >= smallest[length] && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
    put(valid ? c : 0xFFFDu);
    i += valid ? static_cast<std::size_t>(length) : 1;
  }
  return out;
}

Array text_array(const std::string& name, const std::string& utf8) {
  Array a;
  a.name = name;
  a.text = utf8;
  return a;
}

std::string npy_header(const std::vector<std::size_t>& shape, const std::string& descr) {
  std::string dictionary =
      "{'descr': '" + descr + "', 'fortran_order': False, 'shape': " + shape_text(shape) + ", }";
  // magic (6), version (2), length (2), dictionary, spaces, '\n': a multiple of 64.
  const std::size_t unpadded = 10 + dictionary.size() + 1;
  dictionary.append((64 - unpadded % 64) % 64, ' ');
  dictionary.push_back('\n');
  std::string header("\x93NUMPY\x01\x00", 8);
  header.push_back(static_cast<char>(dictionary.size() & 0xFFu));
  header.push_back(static_cast<char>(dictionary.size() >> 8));
  return header + dictionary;
}

bool write_npz(int descriptor, const std::vector<Array>& arrays, bool force_zip64) {
  std::vector<Entry> entries;
  std::uint64_t position = 0;
  bool any_zip64 = force_zip64;
  for (const Array& a : arrays) {
    Entry e;
    e.name = a.name + ".npy";
    if (a.data == nullptr) {
      // A 0-d '<U' array of the text's code points (at least one: numpy drops trailing
      // zero code units, so "" reads back as "").
      e.owned = utf32le(a.text);
      if (e.owned.empty()) e.owned.assign(4, '\0');
      e.npy_header = npy_header({}, "<U" + std::to_string(e.owned.size() / 4));
      e.data = e.owned.data();
      e.data_bytes = e.owned.size();
    } else {
      e.npy_header = npy_header(a.shape);
      e.data = a.data;
      std::uint64_t count = 1;
      for (const std::size_t n : a.shape) count *= n;
      e.data_bytes = count * sizeof(double);
    }
    e.size = e.npy_header.size() + e.data_bytes;
    e.offset = position;
    e.crc = crc32(crc32(0, e.npy_header.data(), e.npy_header.size()), e.data, e.data_bytes);
    e.zip64_size = force_zip64 || e.size >= max32;
    e.zip64_offset = force_zip64 || e.offset >= max32;
    any_zip64 = any_zip64 || e.zip64_size || e.zip64_offset;
    position += local_header(e).text.size() + e.size;
    entries.push_back(std::move(e));
  }
  for (const Entry& e : entries) {
    const std::string head = local_header(e).text + e.npy_header;
    // A text's code units live in the entry itself (moved since data was set).
    const void* data = e.owned.empty() ? e.data : e.owned.data();
    if (!write_descriptor(descriptor, head.data(), head.size()) ||
        !write_descriptor(descriptor, data, e.data_bytes))
      return false;
  }
  Bytes tail;
  for (const Entry& e : entries) central_header(tail, e);
  const std::uint64_t cd_size = tail.text.size();
  any_zip64 = any_zip64 || position >= max32;
  end_records(tail, entries.size(), position, cd_size, any_zip64);
  return write_descriptor(descriptor, tail.text.data(), tail.text.size());
}

}  // namespace proxsim::npz
