#include "study_files.h"

#include <limits>

#include "output/intensity_map.h"
#include "stack/depth_cd.h"
#include "study_picture.h"

namespace proxsim_plot {
namespace {

constexpr double no_value = std::numeric_limits<double>::quiet_NaN();

bool measured_on_contours(const proxsim::Measurement& m) {
  return m.feature == proxsim::Feature::hole || m.feature == proxsim::Feature::edges;
}

// The CDs through the depth of the measurements taken along cuts, spread onto the rows of
// the whole table: both list their rows by measurement, gap and dose, so the cuts' rows
// follow one another in the same order in both.
void add_depth_columns(const proxsim::StudyPlan& plan, const proxsim::CdTable& table,
                       std::vector<proxsim::CdColumn>& columns) {
  proxsim::StudyDefinition cuts = plan.definition();
  cuts.measurements.clear();
  for (const proxsim::Measurement& m : plan.definition().measurements)
    if (!measured_on_contours(m)) cuts.measurements.push_back(m);
  proxsim::stack::DepthCds depth;
  if (!cuts.measurements.empty())
    depth = proxsim::stack::measure_at_depths(
        cuts, [&plan](std::size_t gap_index, double z, const double* x, const double* y, std::size_t count,
                      double* intensity) { plan.intensity_at_depth(gap_index, z, x, y, count, intensity); });
  proxsim::CdColumn top{"cd_top", {}}, middle{"cd_middle", {}}, bottom{"cd_bottom", {}}, angle{"sidewall_angle", {}};
  std::size_t next = 0;
  for (const proxsim::CdRow& row : table.rows) {
    const bool along_a_cut = !measured_on_contours(plan.definition().measurements.at(row.measurement));
    const bool known = along_a_cut && next < depth.cd_top.size();
    top.values.push_back(known ? depth.cd_top[next] : no_value);
    middle.values.push_back(known ? depth.cd_middle[next] : no_value);
    bottom.values.push_back(known ? depth.cd_bottom[next] : no_value);
    angle.values.push_back(known ? depth.sidewall_angle[next] : no_value);
    next += along_a_cut;
  }
  for (proxsim::CdColumn* c : {&top, &middle, &bottom, &angle}) columns.push_back(std::move(*c));
}

}  // namespace

std::vector<std::string> write_study_maps(const proxsim::StudyResult& result, const std::string& prefix,
                                          const proxsim::OutputFormats& formats, const proxsim::StudyRecord* record) {
  if (!formats.tsv || result.depths.empty()) return proxsim::write_study_arrays(result, prefix, formats, record);
  proxsim::OutputFormats archive = formats, maps;
  archive.tsv = false;
  maps.npz = false;
  maps.tsv = true;
  std::vector<std::string> written = proxsim::write_study_arrays(result, prefix, archive, record);
  try {
    for (std::size_t p = 0; p < result.planes(); ++p)
      for (const std::string& path : proxsim::write_study_arrays(result_plane(result, p), plane_prefix(result, p, prefix), maps))
        written.push_back(path);
  } catch (...) {
    for (const std::string& path : written) discard_intensity_map(path.c_str());
    throw;
  }
  return written;
}

std::vector<proxsim::CdColumn> study_cd_columns(const proxsim::StudyPlan& plan, const proxsim::CdTable& table) {
  const proxsim::StudyDefinition& definition = plan.definition();
  std::vector<proxsim::CdColumn> columns;
  if (definition.resist && definition.resist->nominal_dose) {
    proxsim::CdColumn dose{"dose_mJ_cm2", {}};
    for (const proxsim::CdRow& row : table.rows) dose.values.push_back(row.dose * *definition.resist->nominal_dose);
    columns.push_back(std::move(dose));
  }
  if (definition.stack && definition.resist && !definition.measurements.empty()) add_depth_columns(plan, table, columns);
  return columns;
}

}  // namespace proxsim_plot
