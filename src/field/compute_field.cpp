// The field of all apertures for one shift, at the arithmetic limit.
//
// Cx and Sx depend only on the aperture, the column and Ox; Cy and Sy only on the
// aperture, the row and Oy. They are tabulated once per distinct shift (the disc has 11
// of each) with the very expressions of the reference, and the per-point step is left:
// 8 multiplications and 6 additions per aperture and point, vectorised across rows,
// with a block of points held in registers across all apertures.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "field/field.h"
#include "field/field_internal.h"
#include "field/field_kernel.h"
#include "field/worker_pool.h"
#include "fresnel/fresnel_exact.h"
#include "fresnel/fresnel_tables.h"
#include "run/run.h"
#include "run/sim_state.h"

namespace {

enum : int {
  x_stride = 1008,     // apertures per column of the x tables, padded
  x_columns = 144,     // columns, padded for blocks of two
  y_stride = 144,      // rows per aperture of the y tables, padded for blocks of 16
  y_slots = 11,        // distinct Oy of the illumination disc
  rows_per_task = 48,  // a task is two columns by 48 rows
  columns_per_task = 2,
};

// Working tables, static and sized for the record's limits: a run allocates nothing.
alignas(64) double x_c_table[x_columns * x_stride];
alignas(64) double x_s_table[x_columns * x_stride];
// The same halved, which saves the kernel two multiplications per point (exact while no
// table value is tiny, see below).
alignas(64) double x_c_half_table[x_columns * x_stride];
alignas(64) double x_s_half_table[x_columns * x_stride];
alignas(64) double y_c_tables[y_slots][aperture_capacity * y_stride];
alignas(64) double y_s_tables[y_slots][aperture_capacity * y_stride];

// What a table holds, so that the kernel can take the cheapest exact path.
struct table_facts {
  bool valid;
  std::uint64_t shift_bits;
  bool has_nan;   // some value is NaN
  bool has_tiny;  // some value is nonzero and below 2^-500 in magnitude
};

table_facts x_facts;
table_facts y_facts[y_slots];
int next_y_slot = 0;
int fresnel_mode = fresnel_mode_tables;

// Everything the tables were computed from. The tables are reused only while all of it
// is bit for bit unchanged, so a caller may change the state between calls at will.
struct table_inputs {
  double wavelength, gap, x_min, x_max, y_min, y_max;
  int x_steps, y_steps, aperture_count, mode;
  double x1[aperture_capacity], x2[aperture_capacity];
  double y1[aperture_capacity], y2[aperture_capacity];
};
table_inputs tabulated;

field_kernel_kind chosen_kernel = field_kernel_automatic;

std::uint64_t bits_of(double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

int clamp_steps(int steps) { return steps > max_grid_steps ? max_grid_steps : steps; }
int clamp_apertures(int count) { return count > aperture_capacity ? aperture_capacity : count; }

// Halving a table value keeps every product and sum of the per-point step exact up to a
// factor 2 as long as no nonzero value is below 2^-500: products then stay far from
// the subnormal range, where scaling by 2 would no longer commute with rounding.
const double tiny_limit = 0x1p-500;

void note_value(table_facts* facts, double value) {
  if (value != value)
    facts->has_nan = true;
  else if (value != 0 && std::fabs(value) < tiny_limit)
    facts->has_tiny = true;
}

// The two Fresnel differences along one axis between the scaled edge offsets *v1 (first
// edge) and *v2 (second edge): C(v2) - C(v1) into *c, S(v2) - S(v1) into *s.
void edge_differences(double* v1, double* v2, double* c, double* s) {
  if (fresnel_mode == fresnel_mode_exact) {
    double c1, s1, c2, s2;
    fresnel_exact(*v1, &c1, &s1);
    fresnel_exact(*v2, &c2, &s2);
    *c = c2 - c1;
    *s = s2 - s1;
  } else {
    fresnel_cs_diff(v1, v2, c, s);
  }
}

struct table_job {
  double shift;
  double scale;
  double step;    // dx or dy
  double origin;  // x_min or y_min
  int aperture_count;
  int points;  // columns or rows
  int slot;
  table_facts facts[256];  // per task, merged afterwards
  int task_count;
};

table_job x_job;
table_job y_job;

// Exact mode along one axis for `count` pairs of edges first[k * edge_stride],
// second[k * edge_stride] against the coordinates at[k * at_stride]: the offsets as the
// reference forms them, their integrals evaluated in batches, and C(v2) - C(v1),
// S(v2) - S(v1), the same bits as the reference's edge_differences.
void exact_differences(const double* first, const double* second, int edge_stride, const double* at,
                       int at_stride, const table_job* job, double* c_out, double* s_out,
                       int count) {
  enum { batch = 64 };
  double offsets[2 * batch], c[2 * batch], s[2 * batch];
  for (int start = 0; start < count; start += batch) {
    const int n = count - start < batch ? count - start : batch;
    for (int k = 0; k < n; ++k) {
      const long e = static_cast<long>(start + k) * edge_stride;
      const double coordinate = at[static_cast<long>(start + k) * at_stride];
      offsets[k] = job->scale * ((first[e] - coordinate) - job->shift);
      offsets[batch + k] = job->scale * ((second[e] - coordinate) - job->shift);
    }
    fresnel_exact_batch(offsets, n, c, s);
    fresnel_exact_batch(offsets + batch, n, c + batch, s + batch);
    for (int k = 0; k < n; ++k) {
      c_out[start + k] = c[batch + k] - c[k];
      s_out[start + k] = s[batch + k] - s[k];
    }
  }
}

// x tables: one task per column.
void x_table_task(int i, void* context) {
  table_job* job = static_cast<table_job*>(context);
  const aperture_columns& table = sim_state.aperture_table;
  const double x = static_cast<double>(i) * job->step + job->origin;
  double* c_out = x_c_table + static_cast<long>(i) * x_stride;
  double* s_out = x_s_table + static_cast<long>(i) * x_stride;
  table_facts* facts = &job->facts[i % job->task_count];
  if (fresnel_mode == fresnel_mode_exact) {
    exact_differences(table.x1, table.x2, 1, &x, 0, job, c_out, s_out, job->aperture_count);
  } else {
    for (int p = 0; p < job->aperture_count; ++p) {
      double v1x = job->scale * ((table.x1[p] - x) - job->shift);
      double v2x = job->scale * ((table.x2[p] - x) - job->shift);
      edge_differences(&v1x, &v2x, &c_out[p], &s_out[p]);
    }
  }
  double* c_half = x_c_half_table + static_cast<long>(i) * x_stride;
  double* s_half = x_s_half_table + static_cast<long>(i) * x_stride;
  for (int p = 0; p < job->aperture_count; ++p) {
    note_value(facts, c_out[p]);
    note_value(facts, s_out[p]);
    c_half[p] = c_out[p] * 0.5;
    s_half[p] = s_out[p] * 0.5;
  }
}

// y tables: one task per group of apertures.
enum : int { apertures_per_y_task = 32 };
void y_table_task(int task, void* context) {
  table_job* job = static_cast<table_job*>(context);
  const aperture_columns& table = sim_state.aperture_table;
  double* c_base = y_c_tables[job->slot];
  double* s_base = y_s_tables[job->slot];
  table_facts* facts = &job->facts[task % job->task_count];
  const int first = task * apertures_per_y_task;
  const int last = first + apertures_per_y_task < job->aperture_count ? first + apertures_per_y_task
                                                                      : job->aperture_count;
  for (int p = first; p < last; ++p) {
    double* c_out = c_base + static_cast<long>(p) * y_stride;
    double* s_out = s_base + static_cast<long>(p) * y_stride;
    if (fresnel_mode == fresnel_mode_exact) {
      double y[grid_capacity];
      for (int j = 0; j < job->points; ++j) y[j] = static_cast<double>(j) * job->step + job->origin;
      exact_differences(table.y1 + p, table.y2 + p, 0, y, 1, job, c_out, s_out, job->points);
    } else {
      for (int j = 0; j < job->points; ++j) {
        const double y = static_cast<double>(j) * job->step + job->origin;
        double v1y = job->scale * ((table.y1[p] - y) - job->shift);
        double v2y = job->scale * ((table.y2[p] - y) - job->shift);
        edge_differences(&v1y, &v2y, &c_out[j], &s_out[j]);
      }
    }
    for (int j = 0; j < job->points; ++j) {
      note_value(facts, c_out[j]);
      note_value(facts, s_out[j]);
    }
  }
}

table_facts merge_facts(const table_job& job, double shift) {
  table_facts merged = {true, bits_of(shift), false, false};
  for (int n = 0; n < job.task_count; ++n) {
    merged.has_nan = merged.has_nan || job.facts[n].has_nan;
    merged.has_tiny = merged.has_tiny || job.facts[n].has_tiny;
  }
  return merged;
}

void prepare_job(table_job* job, double shift, double scale, double step, double origin,
                 int aperture_count, int points, int task_count) {
  job->shift = shift;
  job->scale = scale;
  job->step = step;
  job->origin = origin;
  job->aperture_count = aperture_count;
  job->points = points;
  job->task_count = task_count < 256 ? task_count : 256;
  if (job->task_count < 1) job->task_count = 1;
  for (int n = 0; n < job->task_count; ++n) job->facts[n] = {false, 0, false, false};
}

struct piece_job {
  field_tables tables;
  field_piece_kernel kernel;
  int columns;
  int rows;
  int row_tasks;
};

void piece_task(int task, void* context) {
  const piece_job* job = static_cast<const piece_job*>(context);
  field_piece piece;
  // The pieces of a column pair follow each other, so that one thread mostly keeps the
  // pair's x tables while the y tables stream from the shared cache; this measured
  // faster than bands of rows, on one thread and on all.
  piece.first_column = (task / job->row_tasks) * columns_per_task;
  piece.first_row = (task % job->row_tasks) * rows_per_task;
  piece.column_count = job->columns - piece.first_column < columns_per_task
                           ? job->columns - piece.first_column
                           : columns_per_task;
  piece.row_count =
      job->rows - piece.first_row < rows_per_task ? job->rows - piece.first_row : rows_per_task;
  job->kernel(&job->tables, &piece, &sim_state.field_re[0][0], &sim_state.field_im[0][0]);
}

field_piece_kernel kernel_for(field_kernel_kind kind) {
  switch (kind) {
#if defined(PROXSIM_HAVE_X86_KERNELS)
    case field_kernel_avx512:
      return field_piece_avx512;
    case field_kernel_avx2:
      return field_piece_avx2;
#endif
    default:
      return field_piece_portable;
  }
}


}  // namespace

bool field_kernel_available(field_kernel_kind kind) {
  switch (kind) {
    case field_kernel_automatic:
    case field_kernel_portable:
      return true;
#if defined(PROXSIM_HAVE_X86_KERNELS)
    case field_kernel_avx2:
      return __builtin_cpu_supports("avx2");
    case field_kernel_avx512:
      return __builtin_cpu_supports("avx512f");
#endif
    default:
      return false;
  }
}

bool select_field_kernel(field_kernel_kind kind) {
  if (!field_kernel_available(kind)) return false;
  chosen_kernel = kind;
  return true;
}

field_kernel_kind selected_field_kernel() {
  if (chosen_kernel != field_kernel_automatic) return chosen_kernel;
  if (field_kernel_available(field_kernel_avx512)) return field_kernel_avx512;
  if (field_kernel_available(field_kernel_avx2)) return field_kernel_avx2;
  return field_kernel_portable;
}

int field_fresnel_mode() { return fresnel_mode; }

void begin_field_run(int mode, int threads) {
  fresnel_mode = mode;
  start_worker_pool(threads);
}

void end_field_run() { stop_worker_pool(); }

namespace {

// Compares the inputs of this call with those of the tables, and records them.
bool same_inputs_as_tables(int aperture_count) {
  const aperture_columns& table = sim_state.aperture_table;
  const std::size_t edge_bytes = static_cast<std::size_t>(aperture_count) * sizeof(double);
  table_inputs& t = tabulated;
  const bool same =
      bits_of(t.wavelength) == bits_of(sim_state.wavelength) &&
      bits_of(t.gap) == bits_of(sim_state.gap) && bits_of(t.x_min) == bits_of(sim_state.x_min) &&
      bits_of(t.x_max) == bits_of(sim_state.x_max) &&
      bits_of(t.y_min) == bits_of(sim_state.y_min) &&
      bits_of(t.y_max) == bits_of(sim_state.y_max) && t.x_steps == sim_state.x_steps &&
      t.y_steps == sim_state.y_steps && t.aperture_count == aperture_count &&
      t.mode == fresnel_mode && std::memcmp(t.x1, table.x1, edge_bytes) == 0 &&
      std::memcmp(t.x2, table.x2, edge_bytes) == 0 &&
      std::memcmp(t.y1, table.y1, edge_bytes) == 0 && std::memcmp(t.y2, table.y2, edge_bytes) == 0;
  if (same) return true;
  t.wavelength = sim_state.wavelength;
  t.gap = sim_state.gap;
  t.x_min = sim_state.x_min;
  t.x_max = sim_state.x_max;
  t.y_min = sim_state.y_min;
  t.y_max = sim_state.y_max;
  t.x_steps = sim_state.x_steps;
  t.y_steps = sim_state.y_steps;
  t.aperture_count = aperture_count;
  t.mode = fresnel_mode;
  std::memcpy(t.x1, table.x1, edge_bytes);
  std::memcpy(t.x2, table.x2, edge_bytes);
  std::memcpy(t.y1, table.y1, edge_bytes);
  std::memcpy(t.y2, table.y2, edge_bytes);
  return false;
}

}  // namespace

void compute_field(const double* Ox, const double* Oy) {
  const int x_steps = clamp_steps(sim_state.x_steps);
  const int y_steps = clamp_steps(sim_state.y_steps);
  if (x_steps < 0 || y_steps < 0) return;  // every grid loop is empty
  const int columns = x_steps + 1;
  const int rows = y_steps + 1;
  const int aperture_count =
      clamp_apertures(sim_state.aperture_count) > 0 ? clamp_apertures(sim_state.aperture_count) : 0;
  const double dx = (sim_state.x_max - sim_state.x_min) / static_cast<double>(sim_state.x_steps);
  const double dy = (sim_state.y_max - sim_state.y_min) / static_cast<double>(sim_state.y_steps);
  const double scale = std::sqrt(2 / (sim_state.wavelength * sim_state.gap));
  if (!same_inputs_as_tables(aperture_count)) {
    x_facts.valid = false;
    for (table_facts& facts : y_facts) facts.valid = false;
  }

  // The tables of a shift are reused for as long as the run lasts: the same bits in give
  // the same bits out.
  if (!x_facts.valid || x_facts.shift_bits != bits_of(*Ox)) {
    prepare_job(&x_job, *Ox, scale, dx, sim_state.x_min, aperture_count, columns, columns);
    run_on_pool(columns, x_table_task, &x_job);
    x_facts = merge_facts(x_job, *Ox);
  }
  int slot = -1;
  for (int s = 0; s < y_slots; ++s)
    if (y_facts[s].valid && y_facts[s].shift_bits == bits_of(*Oy)) slot = s;
  if (slot < 0) {
    slot = next_y_slot;
    next_y_slot = (next_y_slot + 1) % y_slots;
    const int tasks = (aperture_count + apertures_per_y_task - 1) / apertures_per_y_task;
    prepare_job(&y_job, *Oy, scale, dy, sim_state.y_min, aperture_count, rows, tasks);
    y_job.slot = slot;
    run_on_pool(tasks, y_table_task, &y_job);
    y_facts[slot] = merge_facts(y_job, *Oy);
  }

  // Halved x tables are exact only if neither table has tiny values.
  const bool halved = !x_facts.has_tiny && !y_facts[slot].has_tiny;

  bool real_amps = !x_facts.has_nan && !y_facts[slot].has_nan;
  for (int p = 0; p < aperture_count && real_amps; ++p)
    real_amps = sim_state.aperture_table.amp_im[p] == 0;

  piece_job job;
  job.tables.x_c = halved ? x_c_half_table : x_c_table;
  job.tables.x_s = halved ? x_s_half_table : x_s_table;
  job.tables.y_c = y_c_tables[slot];
  job.tables.y_s = y_s_tables[slot];
  job.tables.amp_re = sim_state.aperture_table.amp_re;
  job.tables.amp_im = sim_state.aperture_table.amp_im;
  job.tables.x_stride = x_stride;
  job.tables.y_stride = y_stride;
  job.tables.aperture_count = aperture_count;
  job.tables.rows = rows;
  job.tables.x_halved = halved;
  job.tables.real_amps = halved && real_amps;
  job.kernel = kernel_for(selected_field_kernel());
  job.columns = columns;
  job.rows = rows;
  const int column_tasks = (columns + columns_per_task - 1) / columns_per_task;
  job.row_tasks = (rows + rows_per_task - 1) / rows_per_task;
  run_on_pool(column_tasks * job.row_tasks, piece_task, &job);
}
