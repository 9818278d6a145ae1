#include "mask/corner_classes.h"

#include <numeric>
#include <string>
#include <unordered_map>

namespace proxsim::mask {
namespace {


struct Rows {
  std::vector<std::size_t> start;
  std::vector<int> column;
  std::vector<complex> value;
};

Rows rows_along(const CornerMatrix& m, bool along_x) {
  Rows r;
  if (along_x) {
    r.start = m.row_start;
    r.column = m.column;
    for (std::size_t e = 0; e < m.entries(); ++e) r.value.emplace_back(m.value_re[e], m.value_im[e]);
    return r;
  }
  r.start.assign(m.y.size() + 1, 0);
  for (int b : m.column) ++r.start[b + 1];
  std::partial_sum(r.start.begin(), r.start.end(), r.start.begin());
  r.column.resize(m.entries());
  r.value.resize(m.entries());
  std::vector<std::size_t> fill(r.start.begin(), r.start.end() - 1);
  for (std::size_t a = 0; a < m.x.size(); ++a)
    for (std::size_t e = m.row_start[a]; e < m.row_start[a + 1]; ++e) {
      const std::size_t to = fill[m.column[e]]++;
      r.column[to] = static_cast<int>(a);
      r.value[to] = {m.value_re[e], m.value_im[e]};
    }
  return r;
}

Oriented gather(const CornerMatrix& m, bool along_x, bool reduce) {
  const Rows rows = rows_along(m, along_x);
  Oriented o;
  o.depth_along_x = along_x;
  o.depth_corners = along_x ? m.x : m.y;
  o.other_corners = along_x ? m.y : m.x;
  const std::size_t count = o.depth_corners.size();
  o.class_of.assign(count, -1);
  o.scale_re.assign(count, 1.0);
  o.scale_im.assign(count, 0.0);
  o.row_start.push_back(0);
  std::unordered_map<std::string, int> class_by_signature;
  std::string signature;
  for (std::size_t a = 0; a < count; ++a) {
    const std::size_t first = rows.start[a], last = rows.start[a + 1];
    if (first == last) continue;  // a corner whose entries all cancelled: no depth at all
    int c = -1;
    complex lambda = 1;
    if (reduce) {
      // The row's signature: its columns and its entries over its first entry, bit for bit.
      signature.clear();
      const complex lead = rows.value[first];
      for (std::size_t e = first; e < last; ++e) {
        const complex ratio = rows.value[e] / lead;
        const double parts[2] = {ratio.real() + 0.0, ratio.imag() + 0.0};  // +0.0: one zero
        signature.append(reinterpret_cast<const char*>(&rows.column[e]), sizeof(int));
        signature.append(reinterpret_cast<const char*>(parts), sizeof parts);
      }
      const auto found = class_by_signature.find(signature);
      if (found != class_by_signature.end()) {
        c = found->second;
        // λ against the class's pattern, the first row that had the signature.
        lambda = lead / complex(o.value_re[o.row_start[c]], o.value_im[o.row_start[c]]);
      } else {
        class_by_signature.emplace(signature, static_cast<int>(o.classes));
      }
    }
    if (c < 0) {
      c = static_cast<int>(o.classes++);
      for (std::size_t e = first; e < last; ++e) {
        o.column.push_back(rows.column[e]);
        o.value_re.push_back(rows.value[e].real());
        o.value_im.push_back(rows.value[e].imag());
      }
      o.row_start.push_back(o.column.size());
    }
    o.class_of[a] = c;
    o.scale_re[a] = lambda.real();
    o.scale_im[a] = lambda.imag();
  }
  return o;
}

}  // namespace

Oriented orient(const CornerMatrix& m, bool reduce) {
  Oriented along_x = gather(m, true, reduce);
  Oriented along_y = gather(m, false, reduce);
  if (along_y.classes < along_x.classes) return along_y;
  return along_x;
}

}  // namespace proxsim::mask
