/*
 * Saves a study's maps and derives the extra columns of its CD table. When tsv is wanted and the
 * result has depth planes, write_study_maps makes one engine call for the other formats with the
 * whole result, then one tsv call per plane on a slice cut by result_plane. In the remaining cases
 * a single engine call does everything. study_cd_columns appends its columns in a fixed order,
 * doses before depths.
 */
#include "study_files.h"

#include "output/intensity_map.h"
#include "stack/depth_cd.h"
#include "study_picture.h"

namespace proxsim_plot {
namespace {

// The CDs through the depth, one per row of the table (holes and edges NaN): both list their
// rows by measurement, gap and dose.
void add_depth_columns(const proxsim::StudyPlan& plan, const proxsim::StopToken& stop,
                       std::vector<proxsim::CdColumn>& columns) {
  const proxsim::stack::DepthCds depth = proxsim::stack::measure_study_at_depths(plan, 0, stop);
  columns.push_back({"cd_top", depth.cd_top});
  columns.push_back({"cd_middle", depth.cd_middle});
  columns.push_back({"cd_bottom", depth.cd_bottom});
  columns.push_back({"sidewall_angle", depth.sidewall_angle});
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
    // By now written holds the archive's paths and those of each plane whose call returned, so a
    // failure at the third plane also discards the first two.
    for (const std::string& path : written) discard_intensity_map(path.c_str());
    throw;
  }
  return written;
}

std::vector<proxsim::CdColumn> study_cd_columns(const proxsim::StudyPlan& plan, const proxsim::CdTable& table,
                                                const proxsim::StopToken& stop) {
  const proxsim::StudyDefinition& definition = plan.definition();
  std::vector<proxsim::CdColumn> columns;
  if (definition.resist && definition.resist->nominal_dose) {
    proxsim::CdColumn dose{"dose_mJ_cm2", {}};
    // Row doses are relative: 1.2 at a nominal 150 gives 180 mJ/cm².
    for (const proxsim::CdRow& row : table.rows) dose.values.push_back(row.dose * *definition.resist->nominal_dose);
    columns.push_back(std::move(dose));
  }
  if (definition.stack && definition.resist && !definition.measurements.empty()) add_depth_columns(plan, stop, columns);
  return columns;
}

}  // namespace proxsim_plot
