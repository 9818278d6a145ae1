// The study engine's C face: opaque handles whose calls catch every error at the boundary
// and keep its status and message in the handle. The setters only convert C's numbers into
// the definition's parts; the values are judged when the study is prepared, by the
// definition's one door, in the words a study file would get.
#include <cmath>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "proxsim.h"
#include "proxsim/study.hpp"

struct proxsim_study {
  proxsim::StudyDefinition definition;
  proxsim::PlanOptions plan_options;
  std::optional<proxsim::StudyPlan> plan;  // made by prepare, or by the first run after a change
  std::vector<std::string> warnings;       // the plan's, kept for the handle's pointers
  std::string summary;
  std::optional<proxsim::StudyResult> result;
  int status = PROXSIM_STUDY_OK;
  std::string message;
};

namespace {

int status_of(const proxsim::StudyError& error) {
  switch (error.kind()) {
    case proxsim::StudyError::Kind::file: return PROXSIM_STUDY_FILE;
    case proxsim::StudyError::Kind::memory: return PROXSIM_STUDY_MEMORY;
    case proxsim::StudyError::Kind::stopped: return PROXSIM_STUDY_STOPPED;
    default: return PROXSIM_STUDY_INPUT;
  }
}

// Runs body on the handle, turning every exception into a status and message.
template <class Body>
int guarded(proxsim_study* study, Body body) {
  if (!study) return PROXSIM_STUDY_INPUT;
  try {
    body();
    study->status = PROXSIM_STUDY_OK;
    study->message.clear();
  } catch (const proxsim::StudyError& error) {
    study->status = status_of(error);
    study->message = error.what();
  } catch (const std::bad_alloc&) {
    study->status = PROXSIM_STUDY_MEMORY;
    study->message = "out of memory";
  } catch (const std::exception& error) {
    study->status = PROXSIM_STUDY_INPUT;
    study->message = error.what();
  }
  return study->status;
}

void drop_plan(proxsim_study* study) {
  study->plan.reset();
  study->warnings.clear();
  study->summary.clear();
}

// A change of the parts: the plan and the maps no longer hold.
proxsim::StudyDefinition& change(proxsim_study* study) {
  drop_plan(study);
  study->result.reset();
  return study->definition;
}

void prepare(proxsim_study* study) {
  if (study->plan) return;
  proxsim::StudyPlan plan = proxsim::StudyPlan::prepare(study->definition, study->plan_options);
  std::vector<std::string> warnings = plan.warnings();
  std::string summary = plan.summary();
  study->plan = std::move(plan);
  study->warnings = std::move(warnings);
  study->summary = std::move(summary);
}

proxsim_study* make(void (*fill)(proxsim_study*, const char*), const char* path) {
  proxsim_study* study = new (std::nothrow) proxsim_study();
  if (!study) return nullptr;
  guarded(study, [&] { fill(study, path); });
  return study;
}

}  // namespace

extern "C" {

proxsim_study* proxsim_study_open(const char* study_path) {
  return make([](proxsim_study* s, const char* path) { s->definition = proxsim::read_study_file(path ? path : ""); },
              study_path);
}

proxsim_study* proxsim_study_from_sheet(const char* sheet_path) {
  return make(
      [](proxsim_study* s, const char* path) { s->definition = proxsim::study_from_sheet(path ? path : "IN_FM.txt"); },
      sheet_path);
}

proxsim_study* proxsim_study_new(void) {
  return make([](proxsim_study*, const char*) {}, nullptr);
}

void proxsim_study_free(proxsim_study* study) { delete study; }

int proxsim_study_status(const proxsim_study* study) { return study ? study->status : PROXSIM_STUDY_INPUT; }

const char* proxsim_study_message(const proxsim_study* study) {
  return study ? study->message.c_str() : "no study (a null handle)";
}

int proxsim_study_set_background(proxsim_study* study, double re, double im) {
  return guarded(study, [&] { change(study).mask.background = {re, im}; });
}

int proxsim_study_set_stacking_add(proxsim_study* study, int add) {
  return guarded(study, [&] { change(study).mask.stacking = add ? proxsim::Stacking::add : proxsim::Stacking::paint; });
}

int proxsim_study_add_rectangle(proxsim_study* study, double x1, double x2, double y1, double y2, double re,
                                double im) {
  return guarded(study, [&] { change(study).mask.shapes.push_back(proxsim::Rectangle{x1, x2, y1, y2, {re, im}}); });
}

int proxsim_study_add_polygon(proxsim_study* study, const double* xy, int vertices, double re, double im) {
  return guarded(study, [&] {
    if (vertices < 0 || (!xy && vertices > 0))
      throw proxsim::StudyError(proxsim::StudyError::Kind::input,
                                "proxsim_study_add_polygon: xy must hold 2 x vertices numbers, vertices 0 or more");
    proxsim::Polygon polygon;
    polygon.transmission = {re, im};
    for (int k = 0; k < vertices; ++k) polygon.points.push_back({xy[2 * k], xy[2 * k + 1]});
    change(study).mask.shapes.push_back(std::move(polygon));
  });
}

int proxsim_study_add_circle(proxsim_study* study, double centre_x, double centre_y, double radius, double re,
                             double im) {
  return guarded(study,
                 [&] { change(study).mask.shapes.push_back(proxsim::Circle{{centre_x, centre_y}, radius, {re, im}}); });
}

int proxsim_study_set_model(proxsim_study* study, int model) {
  return guarded(study, [&] {
    if (model != PROXSIM_MODEL_FRESNEL && model != PROXSIM_MODEL_EXACT)
      throw proxsim::StudyError(proxsim::StudyError::Kind::input,
                                "the model is PROXSIM_MODEL_FRESNEL (0) or PROXSIM_MODEL_EXACT (1), not " + std::to_string(model));
    change(study).model = model == PROXSIM_MODEL_EXACT ? proxsim::Model::exact : proxsim::Model::fresnel;
  });
}

int proxsim_study_set_tolerance(proxsim_study* study, double tolerance) {
  return guarded(study, [&] { change(study).tolerance = tolerance; });
}

int proxsim_study_set_lattice(proxsim_study* study, double ax, double ay, double bx, double by) {
  return guarded(study, [&] { change(study).mask.lattice = proxsim::Lattice{{ax, ay}, {bx, by}}; });
}

int proxsim_study_add_line(proxsim_study* study, double wavelength, double weight) {
  return guarded(study, [&] {
    proxsim::Spectrum& spectrum = change(study).spectrum;
    spectrum.name.clear();
    spectrum.lines.push_back({wavelength, weight});
  });
}

int proxsim_study_set_source(proxsim_study* study, int shape, const double* parameters, int count) {
  return guarded(study, [&] {
    auto parameter = [&](int k, double fallback) { return parameters && k < count ? parameters[k] : fallback; };
    proxsim::Source source;
    switch (shape) {
      case PROXSIM_SOURCE_SHEET:
        source.shape = proxsim::SourceShape::sheet;
        source.half_angle = parameter(0, 0);
        break;
      case PROXSIM_SOURCE_DISC:
        source.shape = proxsim::SourceShape::disc;
        source.half_angle = parameter(0, 0);
        source.tolerance = parameter(1, 1e-3);
        break;
      case PROXSIM_SOURCE_ANNULUS:
        source.shape = proxsim::SourceShape::annulus;
        source.inner = parameter(0, 0);
        source.outer = parameter(1, 0);
        source.tolerance = parameter(2, 1e-3);
        break;
      case PROXSIM_SOURCE_QUADRUPOLE:
        source.shape = proxsim::SourceShape::quadrupole;
        source.radius = parameter(0, 0);
        source.centre = parameter(1, 0);
        source.diagonal = parameter(2, 0) != 0;
        source.tolerance = parameter(3, 1e-3);
        break;
      case PROXSIM_SOURCE_GAUSSIAN:
        source.shape = proxsim::SourceShape::gaussian;
        source.sigma = parameter(0, 0);
        source.tolerance = parameter(1, 1e-3);
        break;
      default:
        throw proxsim::StudyError(proxsim::StudyError::Kind::input,
                                  "source shape " + std::to_string(shape) + " is not one of PROXSIM_SOURCE_*");
    }
    change(study).source = source;
  });
}

int proxsim_study_set_source_points(proxsim_study* study, const double* directions, int count) {
  return guarded(study, [&] {
    proxsim::Source source;
    source.shape = proxsim::SourceShape::points;
    for (int k = 0; directions && k < count; ++k)
      source.points.push_back({directions[3 * k], directions[3 * k + 1], directions[3 * k + 2]});
    change(study).source = source;
  });
}

int proxsim_study_add_gap(proxsim_study* study, double gap) {
  return guarded(study, [&] {
    proxsim::StudyDefinition& d = change(study);
    d.gap_map.reset();  // a gap given again replaces the gap map
    d.gaps.push_back(gap);
  });
}

int proxsim_study_set_gap_plane(proxsim_study* study, double centre, double slope_x, double slope_y) {
  return guarded(study, [&] {
    proxsim::StudyDefinition& d = change(study);
    d.gaps.clear();
    d.gap_map = proxsim::GapMap{centre, slope_x, slope_y, {}, {}, {}};
  });
}

int proxsim_study_set_gap_table(proxsim_study* study, const double* x, int x_nodes, const double* y, int y_nodes,
                                const double* gaps) {
  return guarded(study, [&] {
    proxsim::GapMap map;
    const std::size_t nx = static_cast<std::size_t>(std::max(x_nodes, 0)), ny = static_cast<std::size_t>(std::max(y_nodes, 0));
    if (x) map.x.assign(x, x + nx);
    if (y) map.y.assign(y, y + ny);
    if (gaps && x && y) map.gaps.assign(gaps, gaps + nx * ny);
    // An empty table is still a table, judged as one: two nodes a side at the least.
    if (map.x.empty() && map.y.empty()) map.x = {0};
    proxsim::StudyDefinition& d = change(study);
    d.gaps.clear();
    d.gap_map = std::move(map);
  });
}

int proxsim_study_set_gap_travel(proxsim_study* study, double from, double to, int weight, double sigma) {
  return guarded(study, [&] {
    if (weight != PROXSIM_TRAVEL_UNIFORM && weight != PROXSIM_TRAVEL_GAUSSIAN)
      throw proxsim::StudyError(proxsim::StudyError::Kind::input,
                                "the travel's weight is PROXSIM_TRAVEL_UNIFORM (0) or PROXSIM_TRAVEL_GAUSSIAN (1), not " +
                                    std::to_string(weight));
    proxsim::GapTravel travel;
    travel.from = from;
    travel.to = to;
    travel.weight = weight == PROXSIM_TRAVEL_GAUSSIAN ? proxsim::GapTravel::Weight::gaussian : proxsim::GapTravel::Weight::uniform;
    travel.sigma = weight == PROXSIM_TRAVEL_GAUSSIAN ? sigma : 0.0;
    change(study).gap_travel = travel;
  });
}

int proxsim_study_set_grid(proxsim_study* study, double x_from, double x_to, int x_points, double y_from,
                           double y_to, int y_points) {
  return guarded(study, [&] { change(study).grid = {{x_from, x_to, x_points}, {y_from, y_to, y_points}}; });
}

int proxsim_study_set_memory_limit(proxsim_study* study, size_t bytes) {
  return guarded(study, [&] {
    study->plan_options.memory_limit = bytes;
    drop_plan(study);
  });
}

int proxsim_study_prepare(proxsim_study* study) {
  return guarded(study, [&] { prepare(study); });
}

int proxsim_study_warning_count(const proxsim_study* study, int* count) {
  if (!study || !study->plan) return PROXSIM_STUDY_NOT_PREPARED;
  if (count) *count = static_cast<int>(study->warnings.size());
  return PROXSIM_STUDY_OK;
}

const char* proxsim_study_warning(const proxsim_study* study, int index) {
  if (!study || !study->plan || index < 0 || static_cast<std::size_t>(index) >= study->warnings.size()) return nullptr;
  return study->warnings[static_cast<std::size_t>(index)].c_str();
}

const char* proxsim_study_summary(const proxsim_study* study) {
  return study && study->plan ? study->summary.c_str() : nullptr;
}

int proxsim_study_working_memory(const proxsim_study* study, int threads, size_t* bytes) {
  if (!study || !study->plan) return PROXSIM_STUDY_NOT_PREPARED;
  try {
    const std::size_t needed = study->plan->working_memory(threads);
    if (bytes) *bytes = needed;
    return PROXSIM_STUDY_OK;
  } catch (...) {
    return PROXSIM_STUDY_MEMORY;  // nothing is thrown across the boundary
  }
}

int proxsim_study_run(proxsim_study* study, int threads, proxsim_study_progress_fn progress, void* context) {
  return guarded(study, [&] {
    study->result.reset();
    prepare(study);
    proxsim::RunOptions options;
    options.threads = threads;
    if (progress)
      options.progress = [progress, context](std::size_t done, std::size_t total) {
        return progress(done, total, context) != 0;
      };
    study->result = study->plan->run(options);
  });
}

int proxsim_study_shape(const proxsim_study* study, int* nx, int* ny, int* gaps) {
  if (!study || !study->result) return PROXSIM_STUDY_NO_MAPS;
  if (nx) *nx = static_cast<int>(study->result->nx());
  if (ny) *ny = static_cast<int>(study->result->ny());
  if (gaps) *gaps = static_cast<int>(study->result->gaps.size());
  return PROXSIM_STUDY_OK;
}

const double* proxsim_study_x(const proxsim_study* study) {
  return study && study->result ? study->result->x.data() : nullptr;
}
const double* proxsim_study_y(const proxsim_study* study) {
  return study && study->result ? study->result->y.data() : nullptr;
}
const double* proxsim_study_gaps(const proxsim_study* study) {
  return study && study->result ? study->result->gaps.data() : nullptr;
}
const double* proxsim_study_intensity(const proxsim_study* study) {
  return study && study->result ? study->result->intensity.data() : nullptr;
}

const double* proxsim_study_gap_map(const proxsim_study* study) {
  return study && study->result && !study->result->gap_map.empty() ? study->result->gap_map.data() : nullptr;
}

}  // extern "C"
