// The files a study writes, as one set: each goes to a temporary file beside its target,
// and all replace their targets only once every one is complete; when any file of a study
// cannot be written, every file of the set is removed, so that a failed write never
// leaves a half-written file, nor a mix of this run's files and an earlier run's that
// could pass for one study.
#include "study/study_output.h"

#include <cerrno>
#include <exception>
#include <functional>
#include <set>

#include "output/intensity_map.h"
#include "output/number_format.h"
#include "platform/atomic_files.h"
#include "platform/files.h"
#include "platform/text.h"
#include "study/npz_writer.h"

namespace proxsim {
namespace {

StudyError file_error(const std::string& path, const atomic_write_status& status) {
  std::string reason = path + ": " + status.reason;
  if (status.error == ENOENT) reason += " (the folder of the output prefix must exist)";
  if (status.replaced > 0) reason += "; the files of the set put in place before it are removed again";
  return StudyError(StudyError::Kind::file, reason, status.error);
}

// One file's writer, which may throw, as write_files_atomically's callback, which must
// not: what it throws is kept, and thrown again once the temporaries are gone.
struct StudyFileWriter {
  std::function<bool(int descriptor)> write;
  std::exception_ptr thrown;

  static bool call(int descriptor, void* context) {
    StudyFileWriter& writer = *static_cast<StudyFileWriter*>(context);
    try {
      return writer.write(descriptor);
    } catch (...) {
      writer.thrown = std::current_exception();
      errno = 0;
      return false;
    }
  }
};

std::size_t map_count(const StudyResult& result) {
  return result.gaps.size() > 1 ? result.gaps.size() : 1;
}

void check_result(const StudyResult& result) {
  if (result.nx() == 0 || result.ny() == 0 ||
      result.intensity.size() != map_count(result) * result.planes() * result.ny() * result.nx())
    throw StudyError(StudyError::Kind::input,
                     "the result to write holds " + std::to_string(result.intensity.size()) +
                         " intensities, not gaps x ny x nx = " + std::to_string(map_count(result)) +
                         " x " + std::to_string(result.ny()) + " x " + std::to_string(result.nx()));
}

// A film stack's sections (section_NAME of shape (gaps, depth_points, points), with
// section_NAME_along and section_NAME_depth) and swing curve (swing_thickness,
// swing_mean_intensity, swing_absorbed, swing_reflected).
void add_stack_arrays(const StudyResult& result, std::vector<npz::Array>& arrays) {
  for (const SectionResult& section : result.sections) {
    arrays.push_back({"section_" + section.name,
                      {result.gaps.size(), section.depth.size(), section.along.size()},
                      section.intensity.data()});
    arrays.push_back({"section_" + section.name + "_along", {section.along.size()}, section.along.data()});
    arrays.push_back({"section_" + section.name + "_depth", {section.depth.size()}, section.depth.data()});
  }
  if (const std::optional<SwingResult>& swing = result.swing) {
    const std::size_t n = swing->thickness.size();
    arrays.push_back({"swing_thickness", {n}, swing->thickness.data()});
    arrays.push_back({"swing_mean_intensity", {n}, swing->mean_intensity.data()});
    arrays.push_back({"swing_absorbed", {n}, swing->absorbed.data()});
    arrays.push_back({"swing_reflected", {n}, swing->reflected.data()});
  }
}

bool write_npz_arrays(int descriptor, const StudyResult& result, const StudyRecord* record) {
  const std::size_t nx = result.nx(), ny = result.ny();
  std::vector<npz::Array> arrays = {{"x", {nx}, result.x.data()}, {"y", {ny}, result.y.data()}};
  add_stack_arrays(result, arrays);
  if (!result.depths.empty()) {
    // Below a film stack: always the gap and depth axes, (gaps, depths, ny, nx).
    arrays.push_back({"intensity", {result.gaps.size(), result.depths.size(), ny, nx}, result.intensity.data()});
    arrays.push_back({"gap", {result.gaps.size()}, result.gaps.data()});
    arrays.push_back({"depth", {result.depths.size()}, result.depths.data()});
  } else if (result.gaps.size() > 1) {
    arrays.push_back({"intensity", {result.gaps.size(), ny, nx}, result.intensity.data()});
  } else {
    arrays.push_back({"intensity", {ny, nx}, result.intensity.data()});
  }
  // The bound on the maps' error from the source's sampling, a 0-d array, for a sampled
  // source (a source given as its directions has none).
  if (result.source_error > 0) arrays.push_back({"source_error", {}, &result.source_error});
  // The gaps even for one, so that a reader never has to be told the gap of a map.
  if (result.depths.empty() && !result.gaps.empty())
    arrays.push_back({"gap", {result.gaps.size()}, result.gaps.data()});
  // Under a gap map, the gap each point of the map ran at (its tile's), (ny, nx).
  if (!result.gap_map.empty()) arrays.push_back({"gap_map", {ny, nx}, result.gap_map.data()});
  if (record) {
    const StudyRecord& r = *record;
    arrays.push_back(npz::text_array("unit", r.unit));
    arrays.push_back({"wavelength", {r.wavelengths.size()}, r.wavelengths.data()});
    arrays.push_back({"wavelength_weight", {r.wavelength_weights.size()}, r.wavelength_weights.data()});
    arrays.push_back(npz::text_array("source", r.source));
    arrays.push_back({"source_theta_x", {r.source_theta_x.size()}, r.source_theta_x.data()});
    arrays.push_back({"source_theta_y", {r.source_theta_y.size()}, r.source_theta_y.data()});
    arrays.push_back({"source_weight", {r.source_weights.size()}, r.source_weights.data()});
    arrays.push_back(npz::text_array("model", r.model));
    // The model's tolerance as asked, a 0-d array; a study that asks none keeps the source's
    // (recorded with the source) and writes none.
    if (r.tolerance) arrays.push_back({"tolerance", {}, &*r.tolerance});
    // The one map of a gap travel is its average from gap_travel[0] to gap_travel[1] (its gap
    // the centre), under gap_travel_weight with sigma gap_travel[2].
    if (!r.gap_travel.empty()) {
      arrays.push_back({"gap_travel", {r.gap_travel.size()}, r.gap_travel.data()});
      arrays.push_back(npz::text_array("gap_travel_weight", r.gap_travel_weight));
    }
    arrays.push_back(npz::text_array("version", r.version));
    arrays.push_back(npz::text_array("study", r.study_text));
  }
  // An empty array has no data to point at; numpy needs none.
  static const double none = 0;
  for (npz::Array& a : arrays)
    if (a.text.empty() && a.data == nullptr && !a.shape.empty()) a.data = &none;
  return npz::write_npz(descriptor, arrays);
}

// The layout of OUT_M.xls: an empty corner field and the x coordinates, then per row its
// y and the intensities along it; every number "%f"-formatted and followed by a TAB,
// every line ended by CR LF.
class TsvOutput {
 public:
  explicit TsvOutput(int descriptor) : descriptor_(descriptor) { text_.reserve(capacity + 512); }
  bool number(double value) {
    char digits[fixed_text_capacity + 1];
    int length = format_fixed6(value, digits);
    digits[length++] = '\t';
    text_.append(digits, static_cast<std::size_t>(length));
    return text_.size() < capacity || drain();
  }
  bool text(const char* t) {
    text_ += t;
    return text_.size() < capacity || drain();
  }
  bool drain() {
    const bool ok = write_descriptor(descriptor_, text_.data(), text_.size());
    text_.clear();
    return ok;
  }

 private:
  static constexpr std::size_t capacity = 1 << 20;
  int descriptor_;
  std::string text_;
};

bool write_tsv_map(int descriptor, const StudyResult& result, std::size_t gap) {
  TsvOutput out(descriptor);
  bool ok = out.text("\t");
  for (std::size_t i = 0; i < result.nx() && ok; ++i) ok = out.number(result.x[i]);
  ok = ok && out.text("\r\n");
  for (std::size_t j = 0; j < result.ny() && ok; ++j) {
    ok = out.number(result.y[j]);
    for (std::size_t i = 0; i < result.nx() && ok; ++i) ok = out.number(result.at(gap, j, i));
    ok = ok && out.text("\r\n");
  }
  return ok && out.drain();
}

// Removes each file, or empties it where it cannot be removed: an empty file cannot pass
// for a result.
void discard_study_files(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) discard_intensity_map(path.c_str());
}

// The source as the study file writes it, an inline table.
std::string source_text(const Source& source) {
  const auto key = [](const char* name, double value) { return std::string(", ") + name + " = " + shortest(value); };
  std::string text = "{ shape = ";
  switch (source.shape) {
    case SourceShape::sheet: text += "\"sheet\"" + key("half_angle", source.half_angle); break;
    case SourceShape::disc: text += "\"disc\"" + key("half_angle", source.half_angle); break;
    case SourceShape::annulus: text += "\"annulus\"" + key("inner", source.inner) + key("outer", source.outer); break;
    case SourceShape::quadrupole:
      text += "\"quadrupole\"" + key("radius", source.radius) + key("centre", source.centre) +
              (source.diagonal ? ", diagonal = true" : "");
      break;
    case SourceShape::gaussian: text += "\"gaussian\"" + key("sigma", source.sigma); break;
    case SourceShape::points: text += "\"points\", directions = " + std::to_string(source.points.size()); break;
  }
  if (source.shape != SourceShape::sheet && source.shape != SourceShape::points)
    text += key("tolerance", source.tolerance);
  return text + " }";
}

}  // namespace

StudyRecord study_record(const StudyPlan& plan) {
  const StudyDefinition& d = plan.definition();
  StudyRecord r;
  r.unit = d.unit;
  double weight_sum = 0;
  for (const SpectralLine& line : d.spectrum.lines) weight_sum += line.weight;
  for (const SpectralLine& line : d.spectrum.lines) {
    r.wavelengths.push_back(line.wavelength);
    r.wavelength_weights.push_back(weight_sum > 0 ? line.weight / weight_sum : line.weight);
  }
  r.source = source_text(d.source);
  for (const SourcePoint& p : plan.source_points()) {
    r.source_theta_x.push_back(p.theta_x);
    r.source_theta_y.push_back(p.theta_y);
    r.source_weights.push_back(p.weight);
  }
  r.model = d.model == Model::exact ? "exact" : "fresnel";
  r.tolerance = d.tolerance;
  if (const std::optional<GapTravel>& t = d.gap_travel) {
    r.gap_travel = {t->from, t->to, t->weight == GapTravel::Weight::gaussian ? t->sigma : 0.0};
    r.gap_travel_weight = t->weight == GapTravel::Weight::gaussian ? "gaussian" : "uniform";
  }
  r.version = proxsim_version();
  r.study_text = d.text;
  return r;
}

std::string per_gap_path(const StudyResult& result, std::size_t gap_index, const std::string& prefix,
                         const std::string& extension) {
  const std::string dotted = !extension.empty() && extension[0] == '.' ? extension : "." + extension;
  if (result.gaps.size() <= 1) return prefix + dotted;
  return prefix + "_gap" + shortest(result.gaps.at(gap_index)) + dotted;
}

std::vector<std::string> write_study_arrays(const StudyResult& result, const std::string& prefix,
                                            const OutputFormats& formats, const StudyRecord* record) {
  check_result(result);
  // Every path of the set, first, so that a failure can clear all of them.
  std::vector<std::string> paths;
  if (formats.npz) paths.push_back(prefix + ".npz");
  const std::size_t tsv_first = paths.size();
  if (formats.tsv) {
    std::set<std::string> seen;
    for (std::size_t g = 0; g < map_count(result); ++g) {
      paths.push_back(per_gap_path(result, g, prefix, ".tsv"));
      if (!seen.insert(paths.back()).second)
        throw StudyError(StudyError::Kind::input,
                         paths.back() + ": two gaps of the study share this file; give each gap once");
    }
  }
  std::vector<StudyFileWriter> writers;
  if (formats.npz)
    writers.push_back({[&](int descriptor) { return write_npz_arrays(descriptor, result, record); }, nullptr});
  for (std::size_t k = tsv_first; k < paths.size(); ++k)
    writers.push_back({[&result, gap = k - tsv_first](int descriptor) { return write_tsv_map(descriptor, result, gap); },
                       nullptr});
  std::vector<atomic_file> files;
  for (std::size_t k = 0; k < paths.size(); ++k)
    files.push_back({paths[k].c_str(), nullptr, 0, &StudyFileWriter::call, &writers[k]});
  atomic_write_status status;
  if (!write_files_atomically(files.data(), static_cast<int>(files.size()), &status)) {
    discard_study_files(paths);
    for (const StudyFileWriter& writer : writers)
      if (writer.thrown) std::rethrow_exception(writer.thrown);
    throw file_error(paths[static_cast<std::size_t>(status.failed)], status);
  }
  return paths;
}

}  // namespace proxsim
