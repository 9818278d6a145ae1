#include "study_archive.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <map>

#include "platform/files.h"

#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the archive reader takes '<f8' arrays as they stand in memory: a little-endian host only"
#endif

namespace proxsim_plot {
namespace {

std::uint64_t little(const unsigned char* bytes, int count) {
  std::uint64_t value = 0;
  for (int k = count - 1; k >= 0; --k) value = (value << 8) | bytes[k];
  return value;
}

// One .npy entry: its dtype, its shape and its data bytes.
struct npy_array {
  std::string descr;
  std::vector<std::size_t> shape;
  std::string data;
};

// The .npy format: magic, version, the header's length (2 bytes in 1.0, 4 in 2.0 and 3.0),
// then a Python dict literal with 'descr', 'fortran_order' and 'shape'.
bool parse_npy(const std::string& bytes, npy_array& array, std::string& reason) {
  if (bytes.size() < 10 || bytes.compare(0, 6, "\x93NUMPY") != 0) {
    reason = "not a .npy array";
    return false;
  }
  const unsigned char* b = reinterpret_cast<const unsigned char*>(bytes.data());
  const int major = b[6];
  const std::size_t length_bytes = major == 1 ? 2 : 4;
  const std::size_t header_length = static_cast<std::size_t>(little(b + 8, static_cast<int>(length_bytes)));
  const std::size_t start = 8 + length_bytes;
  if (start + header_length > bytes.size()) {
    reason = "its .npy header is cut short";
    return false;
  }
  const std::string header = bytes.substr(start, header_length);
  const auto value_after = [&](const char* key) -> std::string {
    const std::size_t at = header.find(key);
    if (at == std::string::npos) return {};
    std::size_t from = header.find(':', at);
    return from == std::string::npos ? std::string() : header.substr(from + 1);
  };
  const std::string descr = value_after("'descr'");
  const std::size_t quote = descr.find('\'');
  const std::size_t end_quote = quote == std::string::npos ? quote : descr.find('\'', quote + 1);
  if (end_quote == std::string::npos) {
    reason = "its .npy header has no descr";
    return false;
  }
  array.descr = descr.substr(quote + 1, end_quote - quote - 1);
  const std::string order = value_after("'fortran_order'");
  const std::size_t order_at = order.find_first_not_of(' ');
  if (order_at == std::string::npos || order.compare(order_at, 5, "False") != 0) {
    reason = "it is in Fortran order; write it in C order";
    return false;
  }
  const std::string shape = value_after("'shape'");
  const std::size_t open = shape.find('('), close = shape.find(')');
  if (open == std::string::npos || close == std::string::npos || close < open) {
    reason = "its .npy header has no shape";
    return false;
  }
  array.shape.clear();
  std::size_t count = 1;
  for (std::size_t at = open + 1; at < close;) {
    while (at < close && (shape[at] == ' ' || shape[at] == ',')) ++at;
    if (at >= close) break;
    std::size_t n = 0;
    bool digits = false;
    while (at < close && shape[at] >= '0' && shape[at] <= '9') {
      n = n * 10 + static_cast<std::size_t>(shape[at] - '0');
      ++at;
      digits = true;
    }
    if (!digits) {
      reason = "its .npy shape is not a tuple of counts";
      return false;
    }
    array.shape.push_back(n);
    count *= n;
  }
  const std::size_t item = array.descr == "<f8" ? 8 : array.descr.rfind("<U", 0) == 0 ? 4 * std::stoul("0" + array.descr.substr(2)) : 0;
  if (item == 0) {
    array.data.clear();
    return true;  // a dtype the pictures do not need
  }
  const std::size_t data_start = start + header_length;
  if (bytes.size() - data_start != count * item) {
    reason = "it holds " + std::to_string(bytes.size() - data_start) + " bytes of data, not the " +
             std::to_string(count * item) + " of its shape";
    return false;
  }
  array.data = bytes.substr(data_start);
  return true;
}

std::vector<double> doubles(const npy_array& a) {
  std::vector<double> values(a.data.size() / sizeof(double));
  std::memcpy(values.data(), a.data.data(), values.size() * sizeof(double));
  return values;
}

// A '<U' scalar as UTF-8.
std::string text(const npy_array& a) {
  std::string out;
  for (std::size_t k = 0; k + 4 <= a.data.size(); k += 4) {
    const std::uint32_t c = static_cast<std::uint32_t>(little(reinterpret_cast<const unsigned char*>(a.data.data() + k), 4));
    if (c == 0) break;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// Reads the stored entries of the zip archive in file order, keeping those named in wanted.
bool read_entries(std::FILE* file, std::map<std::string, std::string>& wanted, std::string& reason) {
  unsigned long long consumed = 0;
  const auto take = [&](void* into, std::size_t size) {
    if (size == 0) return true;
    consumed += size;
    return consumed <= max_archive_bytes && std::fread(into, 1, size, file) == size;
  };
  for (;;) {
    unsigned char head[30];
    if (!take(head, 4)) break;  // the end of a truncated archive is found below
    const std::uint64_t signature = little(head, 4);
    if (signature != 0x04034b50) break;  // the central directory: every entry has been seen
    if (!take(head + 4, 26)) {
      reason = "the archive ends inside an entry's header";
      return false;
    }
    const unsigned flags = static_cast<unsigned>(little(head + 6, 2));
    const unsigned method = static_cast<unsigned>(little(head + 8, 2));
    std::uint64_t size = little(head + 18, 4);
    const std::size_t name_length = static_cast<std::size_t>(little(head + 26, 2));
    const std::size_t extra_length = static_cast<std::size_t>(little(head + 28, 2));
    std::string name(name_length, '\0'), extra(extra_length, '\0');
    if (!take(name.data(), name_length) || !take(extra.data(), extra_length)) {
      reason = "the archive ends inside an entry's header";
      return false;
    }
    // Zip64: the sizes stand in the extra field 0x0001 (uncompressed, then compressed).
    for (std::size_t at = 0; size == 0xFFFFFFFFu && at + 4 <= extra.size();) {
      const unsigned char* e = reinterpret_cast<const unsigned char*>(extra.data() + at);
      const std::size_t field = static_cast<std::size_t>(little(e + 2, 2));
      if (little(e, 2) == 0x0001 && field >= 16) size = little(e + 4 + 8, 8);
      at += 4 + field;
    }
    if (flags & 0x08) {
      reason = name + ": the entry's size follows its data (a streamed zip); write the archive with numpy.savez";
      return false;
    }
    if (method != 0) {
      reason = name + ": the entry is compressed (numpy.savez_compressed); write it with numpy.savez";
      return false;
    }
    if (consumed + size > max_archive_bytes) {
      reason = "the archive holds more than 16 GiB, the most an archive may";
      return false;
    }
    const std::string key = name.size() > 4 && name.compare(name.size() - 4, 4, ".npy") == 0 ? name.substr(0, name.size() - 4) : name;
    if (wanted.count(key)) {
      std::string& data = wanted[key];
      data.resize(static_cast<std::size_t>(size));
      if (!take(data.data(), data.size())) {
        reason = name + ": the archive ends inside it";
        return false;
      }
    } else {
      // Skipped, by reading where the file is a pipe.
      char skip[1 << 16];
      for (std::uint64_t left = size; left > 0;) {
        const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, sizeof skip));
        if (!take(skip, piece)) {
          reason = name + ": the archive ends inside it";
          return false;
        }
        left -= piece;
      }
    }
  }
  if (consumed > max_archive_bytes) {
    reason = "the archive holds more than 16 GiB, the most an archive may";
    return false;
  }
  return true;
}

}  // namespace

bool read_study_archive(const std::string& path, study_archive& archive, std::string& reason) {
  errno = 0;
  std::FILE* file = open_for_reading(path.c_str());
  if (!file) {
    const int cause = errno;
    reason = std::string("cannot open the archive: ") +
             (cause == ENODEV ? "it is a device, not a file or a pipe" : cause ? std::strerror(cause) : "not a file");
    return false;
  }
  std::map<std::string, std::string> entries = {{"x", ""}, {"y", ""}, {"intensity", ""}, {"gap", ""},
                                                {"depth", ""}, {"unit", ""}, {"wavelength", ""}, {"source", ""},
                                                {"model", ""}};
  const bool read = read_entries(file, entries, reason);
  std::fclose(file);
  if (!read) return false;
  std::map<std::string, npy_array> arrays;
  for (const auto& [name, bytes] : entries) {
    if (bytes.empty()) continue;
    npy_array a;
    std::string why;
    if (!parse_npy(bytes, a, why)) {
      reason = name + ".npy: " + why;
      return false;
    }
    arrays[name] = a;
  }
  for (const char* name : {"x", "y", "intensity"}) {
    if (!arrays.count(name) || arrays[name].descr != "<f8") {
      reason = std::string("the archive has no float64 array ") + name + "; it is not a study's archive";
      return false;
    }
  }
  proxsim::StudyResult& r = archive.result;
  r.x = doubles(arrays["x"]);
  r.y = doubles(arrays["y"]);
  if (arrays.count("gap") && arrays["gap"].descr == "<f8") r.gaps = doubles(arrays["gap"]);
  const std::vector<std::size_t>& shape = arrays["intensity"].shape;
  // Below a film stack the maps have a depth axis after the gaps': (gaps, depths, ny, nx).
  const bool has_depths = arrays.count("depth") && arrays["depth"].descr == "<f8";
  if (has_depths) r.depths = doubles(arrays["depth"]);
  if (has_depths != (shape.size() == 4)) {
    reason = has_depths ? "intensity.npy: the archive has depths, and its maps are not (gaps, depths, ny, nx)"
                        : "intensity.npy: its maps of shape (gaps, depths, ny, nx) have no depth.npy beside them";
    return false;
  }
  const std::size_t maps = shape.size() >= 3 ? shape[0] : 1;
  const bool fits = shape.size() >= 2 && shape.size() <= 4 && shape[shape.size() - 1] == r.x.size() &&
                    shape[shape.size() - 2] == r.y.size() && !r.x.empty() && !r.y.empty() &&
                    (shape.size() < 4 || (shape[1] == r.depths.size() && !r.depths.empty()));
  if (!fits) {
    reason = has_depths ? "intensity.npy: its shape is not (gaps, depths, ny, nx) of the archive's gap, depth, y and x"
                        : "intensity.npy: its shape is not (ny, nx) or (gaps, ny, nx) of the archive's x and y";
    return false;
  }
  if (r.gaps.size() != maps) {
    if (shape.size() >= 3 || r.gaps.size() > 1) {
      reason = "gap.npy: it holds " + std::to_string(r.gaps.size()) + " gaps for " + std::to_string(maps) + " maps";
      return false;
    }
    r.gaps.clear();  // an archive of one map without its gap: the pictures name none
  }
  r.intensity = doubles(arrays["intensity"]);
  if (arrays.count("unit") && arrays["unit"].descr.rfind("<U", 0) == 0) archive.unit = text(arrays["unit"]);
  if (arrays.count("source") && arrays["source"].descr.rfind("<U", 0) == 0) archive.source = text(arrays["source"]);
  if (arrays.count("model") && arrays["model"].descr.rfind("<U", 0) == 0) archive.model = text(arrays["model"]);
  if (arrays.count("wavelength") && arrays["wavelength"].descr == "<f8") archive.wavelengths = doubles(arrays["wavelength"]);
  return true;
}

}  // namespace proxsim_plot
