// The field of all apertures for one shift, at the arithmetic limit.
//
// Cx and Sx depend only on the aperture, the column and Ox; Cy and Sy only on the
// aperture, the row and Oy. They are tabulated once per distinct shift (the disc has 11
// of each) with the very expressions of the reference, and the per-point step is left:
// 8 multiplications and 6 additions per aperture and point, vectorised across rows,
// with a block of points held in registers across all apertures.
//
// A whole run (accumulate_field_intensity) makes the tables of all its shifts first and
// then lets each thread take pieces of the grid through every shift, adding the
// intensities as it goes: the threads meet three times per run, not per shift.
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "field/field.h"
#include "field/field_internal.h"
#include "field/field_kernel.h"
#include "field/worker_pool.h"
#include "fresnel/fresnel_full_precision.h"
#include "fresnel/fresnel_tables.h"
#include "fresnel/fresnel_mode.h"
#include "state/sim_state.h"

namespace {

enum : int {
  x_stride_capacity = 1008,  // apertures per column of an x table, padded to 8
  x_columns = 144,           // columns, padded for blocks of two
  band_rows = 16,            // the y tables are kept in bands of 16 rows, a piece's height
  shift_slots = 11,          // tables kept per axis: the disc has 11 distinct Ox and Oy
  apertures_per_y_task = 32,
  y_groups = (aperture_capacity + apertures_per_y_task - 1) / apertures_per_y_task,
  // A piece of the grid for one thread: 8 columns by a band of 16 rows. Over one shift it
  // reads 16 rows of the y tables (175 KB at 686 apertures, kept in the core's own
  // cache across its four column pairs) and 8 columns of the x tables.
  piece_columns = 8,
  piece_rows = band_rows,
  grid_capacity_in_bands = (grid_capacity + band_rows - 1) / band_rows * band_rows,  // 144
};

// Working tables, static and sized for the record's limits: a run allocates nothing.
// The x tables of slot k hold Cx, Sx at [i * x_stride + p], x_stride being the aperture
// count rounded up to 8, so that a run touches only what it uses.
alignas(64) double x_c_tables[shift_slots][x_columns * x_stride_capacity];
alignas(64) double x_s_tables[shift_slots][x_columns * x_stride_capacity];
// The y tables of slot k hold Cy, Sy in bands of 16 rows, at
// [(j / 16) * y_band_stride + p * 16 + j % 16] with y_band_stride = 16 x the aperture
// count: the rows of a piece for all apertures lie together, read as one stream.
alignas(64) double y_c_tables[shift_slots][aperture_capacity * grid_capacity_in_bands];
alignas(64) double y_s_tables[shift_slots][aperture_capacity * grid_capacity_in_bands];

// What a table holds, so that the kernel can take the cheapest exact path.
struct table_facts {
  bool valid;
  std::uint64_t shift_bits;
  bool has_nan;   // some value is NaN
  bool has_tiny;  // some value is nonzero and below 2^-500 in magnitude
  bool halved;    // x tables: the values are stored halved (see tiny_limit)
};

table_facts x_facts[shift_slots];
table_facts y_facts[shift_slots];
int next_x_slot = 0;
int next_y_slot = 0;
int x_stride = 8;
long y_band_stride = 0;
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
  if (fresnel_mode == fresnel_mode_full_precision) {
    double c1, s1, c2, s2;
    fresnel_full_precision(*v1, &c1, &s1);
    fresnel_full_precision(*v2, &c2, &s2);
    *c = c2 - c1;
    *s = s2 - s1;
  } else {
    fresnel_cs_diff(v1, v2, c, s);
  }
}

// The grid and scale of the tables being made.
struct table_grid {
  double scale;
  double dx, dy;
  int columns, rows, aperture_count;
};

// Exact mode along one axis for `count` pairs of edges first[k * edge_stride],
// second[k * edge_stride] against the coordinates at[k * at_stride]: the offsets as the
// reference forms them, their integrals evaluated in batches, and C(v2) - C(v1),
// S(v2) - S(v1), the same bits as the reference's edge_differences.
void exact_differences(const double* first, const double* second, int edge_stride, const double* at,
                       int at_stride, double scale, double shift, double* c_out, double* s_out,
                       int count) {
  enum { batch = 64 };
  double offsets[2 * batch], c[2 * batch], s[2 * batch];
  for (int start = 0; start < count; start += batch) {
    const int n = count - start < batch ? count - start : batch;
    for (int k = 0; k < n; ++k) {
      const long e = static_cast<long>(start + k) * edge_stride;
      const double coordinate = at[static_cast<long>(start + k) * at_stride];
      offsets[k] = scale * ((first[e] - coordinate) - shift);
      offsets[batch + k] = scale * ((second[e] - coordinate) - shift);
    }
    fresnel_full_precision_batch(offsets, n, c, s);
    fresnel_full_precision_batch(offsets + batch, n, c + batch, s + batch);
    for (int k = 0; k < n; ++k) {
      c_out[start + k] = c[batch + k] - c[k];
      s_out[start + k] = s[batch + k] - s[k];
    }
  }
}

// The x table of one shift at one column: Cx, Sx of every aperture, unhalved.
void tabulate_x_column(const table_grid& grid, int slot, double shift, int i, table_facts* facts) {
  const aperture_columns& table = sim_state.aperture_table;
  const double x = static_cast<double>(i) * grid.dx + sim_state.x_min;
  double* c_out = x_c_tables[slot] + static_cast<long>(i) * x_stride;
  double* s_out = x_s_tables[slot] + static_cast<long>(i) * x_stride;
  if (fresnel_mode == fresnel_mode_full_precision) {
    exact_differences(table.x1, table.x2, 1, &x, 0, grid.scale, shift, c_out, s_out,
                      grid.aperture_count);
  } else {
    for (int p = 0; p < grid.aperture_count; ++p) {
      double v1x = grid.scale * ((table.x1[p] - x) - shift);
      double v2x = grid.scale * ((table.x2[p] - x) - shift);
      edge_differences(&v1x, &v2x, &c_out[p], &s_out[p]);
    }
  }
  for (int p = 0; p < grid.aperture_count; ++p) {
    note_value(facts, c_out[p]);
    note_value(facts, s_out[p]);
  }
}

// The y tables of one shift for apertures first .. first + apertures_per_y_task - 1.
void tabulate_y_group(const table_grid& grid, int slot, double shift, int group,
                      table_facts* facts) {
  const aperture_columns& table = sim_state.aperture_table;
  const int first = group * apertures_per_y_task;
  const int last = first + apertures_per_y_task < grid.aperture_count
                       ? first + apertures_per_y_task
                       : grid.aperture_count;
  for (int p = first; p < last; ++p) {
    double c_out[grid_capacity], s_out[grid_capacity];
    if (fresnel_mode == fresnel_mode_full_precision) {
      double y[grid_capacity];
      for (int j = 0; j < grid.rows; ++j)
        y[j] = static_cast<double>(j) * grid.dy + sim_state.y_min;
      exact_differences(table.y1 + p, table.y2 + p, 0, y, 1, grid.scale, shift, c_out, s_out,
                        grid.rows);
    } else {
      for (int j = 0; j < grid.rows; ++j) {
        const double y = static_cast<double>(j) * grid.dy + sim_state.y_min;
        double v1y = grid.scale * ((table.y1[p] - y) - shift);
        double v2y = grid.scale * ((table.y2[p] - y) - shift);
        edge_differences(&v1y, &v2y, &c_out[j], &s_out[j]);
      }
    }
    for (int j = 0; j < grid.rows; ++j) {
      note_value(facts, c_out[j]);
      note_value(facts, s_out[j]);
      const long at = (j / band_rows) * y_band_stride + static_cast<long>(p) * band_rows + j % band_rows;
      y_c_tables[slot][at] = c_out[j];
      y_s_tables[slot][at] = s_out[j];
    }
  }
}

// One hand-off makes the tables of every shift still missing: the x tables column by
// column and the y tables by groups of apertures, all independent tasks.
struct tabulation_job {
  table_grid grid;
  int x_count, y_count, y_tasks_per_slot;
  int x_slot[shift_slots], y_slot[shift_slots];
  double x_shift[shift_slots], y_shift[shift_slots];
  table_facts x_found[shift_slots][x_columns];  // one per task, merged afterwards
  table_facts y_found[shift_slots][y_groups];
};

tabulation_job tabulation;

void tabulation_task(int task, void* context) {
  tabulation_job* job = static_cast<tabulation_job*>(context);
  const int x_tasks = job->x_count * job->grid.columns;
  if (task < x_tasks) {
    const int k = task / job->grid.columns, i = task % job->grid.columns;
    job->x_found[k][i] = {false, 0, false, false, false};
    tabulate_x_column(job->grid, job->x_slot[k], job->x_shift[k], i, &job->x_found[k][i]);
  } else {
    const int k = (task - x_tasks) / job->y_tasks_per_slot;
    const int group = (task - x_tasks) % job->y_tasks_per_slot;
    job->y_found[k][group] = {false, 0, false, false, false};
    tabulate_y_group(job->grid, job->y_slot[k], job->y_shift[k], group, &job->y_found[k][group]);
  }
}

table_facts merged_facts(const table_facts* found, int count, double shift) {
  table_facts merged = {true, bits_of(shift), false, false, false};
  for (int n = 0; n < count; ++n) {
    merged.has_nan = merged.has_nan || found[n].has_nan;
    merged.has_tiny = merged.has_tiny || found[n].has_tiny;
  }
  return merged;
}

void run_tabulation(tabulation_job* job) {
  const int tasks = job->x_count * job->grid.columns + job->y_count * job->y_tasks_per_slot;
  if (tasks == 0) return;
  run_on_pool(tasks, tabulation_task, job);
  for (int k = 0; k < job->x_count; ++k)
    x_facts[job->x_slot[k]] = merged_facts(job->x_found[k], job->grid.columns, job->x_shift[k]);
  for (int k = 0; k < job->y_count; ++k)
    y_facts[job->y_slot[k]] = merged_facts(job->y_found[k], job->y_tasks_per_slot, job->y_shift[k]);
}

int find_slot(const table_facts* facts, double shift) {
  for (int s = 0; s < shift_slots; ++s)
    if (facts[s].valid && facts[s].shift_bits == bits_of(shift)) return s;
  return -1;
}

// Halving or doubling a table without tiny values is exact, so an x table can be kept in
// whichever form the next field needs: halved unless its y table has tiny values.
struct halving_job {
  int columns;
  int aperture_count;
  int slot_count;
  int slots[shift_slots];
  double factor;  // 0.5 or 2
};

void halving_task(int task, void* context) {
  const halving_job* job = static_cast<const halving_job*>(context);
  const int slot = job->slots[task / job->columns];
  const long at = static_cast<long>(task % job->columns) * x_stride;
  double* c = x_c_tables[slot] + at;
  double* s = x_s_tables[slot] + at;
  for (int p = 0; p < job->aperture_count; ++p) {
    c[p] = c[p] * job->factor;
    s[p] = s[p] * job->factor;
  }
}

// Brings the x tables of `slots` to the halved (or unhalved) form.
void set_x_halving(const int* slots, int slot_count, bool halved, const table_grid& grid) {
  halving_job job = {grid.columns, grid.aperture_count, 0, {}, halved ? 0.5 : 2.0};
  for (int k = 0; k < slot_count; ++k) {
    const int slot = slots[k];
    if (x_facts[slot].halved == halved) continue;
    if (halved && x_facts[slot].has_tiny) continue;  // never halved, see tiny_limit
    job.slots[job.slot_count++] = slot;
    x_facts[slot].halved = halved;
  }
  if (job.slot_count > 0) run_on_pool(job.slot_count * grid.columns, halving_task, &job);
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

int pieces_across(int columns) { return (columns + piece_columns - 1) / piece_columns; }
int pieces_down(int rows) { return (rows + piece_rows - 1) / piece_rows; }

field_piece piece_of(int task, int columns, int rows) {
  const int down = pieces_down(rows);
  field_piece piece;
  piece.first_column = (task / down) * piece_columns;
  piece.first_row = (task % down) * piece_rows;
  piece.column_count = columns - piece.first_column < piece_columns ? columns - piece.first_column
                                                                    : piece_columns;
  piece.row_count = rows - piece.first_row < piece_rows ? rows - piece.first_row : piece_rows;
  piece.repeat = 1;
  return piece;
}

// The kernel's tables for the x table in `x_slot` and the y table in `y_slot`, for a
// piece whose rows start at first_row: the kernel reads row j of aperture p at
// y_c[p * y_stride + j], which here lands in the piece's band.
field_tables tables_for(int x_slot, int y_slot, int aperture_count, int rows,
                        bool imaginary_amps, int first_row) {
  const int band = first_row / band_rows;
  // Without apertures nothing is read, and the pointer stays at the table's start.
  const long band_start = y_band_stride > 0 ? band * (y_band_stride - band_rows) : 0;
  field_tables t;
  t.x_c = x_c_tables[x_slot];
  t.x_s = x_s_tables[x_slot];
  t.y_c = y_c_tables[y_slot] + band_start;
  t.y_s = y_s_tables[y_slot] + band_start;
  t.amp_re = sim_state.aperture_table.amp_re;
  t.amp_im = sim_state.aperture_table.amp_im;
  t.x_stride = x_stride;
  t.y_stride = band_rows;
  t.aperture_count = aperture_count;
  t.rows = rows;
  t.x_halved = x_facts[x_slot].halved;
  t.real_amps = t.x_halved && !imaginary_amps && !x_facts[x_slot].has_nan && !y_facts[y_slot].has_nan;
  return t;
}

bool has_imaginary_amps(int aperture_count) {
  for (int p = 0; p < aperture_count; ++p)
    if (sim_state.aperture_table.amp_im[p] != 0) return true;
  return false;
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
  // Every run makes its own tables.
  for (table_facts& facts : x_facts) facts.valid = false;
  for (table_facts& facts : y_facts) facts.valid = false;
  start_worker_pool(threads);
}

void end_field_run() { stop_worker_pool(); }

int field_pieces(int x_steps, int y_steps) {
  const int columns = clamp_steps(x_steps) + 1, rows = clamp_steps(y_steps) + 1;
  return columns < 1 || rows < 1 ? 0 : pieces_across(columns) * pieces_down(rows);
}

int useful_field_threads(int available, int x_steps, int y_steps, int aperture_count) {
  const int pieces = field_pieces(x_steps, y_steps);
  if (available <= 1 || pieces <= 1) return 1;
  // A thread costs tens of microseconds to start and join: it is worth one only with a
  // few milliseconds of work, 4 million aperture-point products (about 1.5 ms on one
  // core) or more.
  const long points = static_cast<long>(clamp_steps(x_steps) + 1) * (clamp_steps(y_steps) + 1);
  const long work = disc_source_points * points *
                    (aperture_count > 1 ? clamp_apertures(aperture_count) : 1);
  long threads = available;
  if (threads > work / (4L << 20)) threads = work / (4L << 20);
  if (threads > pieces) threads = pieces;
  if (threads > max_field_threads) threads = max_field_threads;
  return threads > 1 ? static_cast<int>(threads) : 1;
}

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

// The grid of this call, and the tables made ready for it: false when the grid is empty.
bool prepare_grid(table_grid* grid) {
  const int x_steps = clamp_steps(sim_state.x_steps);
  const int y_steps = clamp_steps(sim_state.y_steps);
  if (x_steps < 0 || y_steps < 0) return false;  // every grid loop is empty
  grid->columns = x_steps + 1;
  grid->rows = y_steps + 1;
  const int count = clamp_apertures(sim_state.aperture_count);
  grid->aperture_count = count > 0 ? count : 0;
  grid->dx = (sim_state.x_max - sim_state.x_min) / static_cast<double>(sim_state.x_steps);
  grid->dy = (sim_state.y_max - sim_state.y_min) / static_cast<double>(sim_state.y_steps);
  grid->scale = std::sqrt(2 / (sim_state.wavelength * sim_state.gap));
  if (!same_inputs_as_tables(grid->aperture_count)) {
    for (table_facts& facts : x_facts) facts.valid = false;
    for (table_facts& facts : y_facts) facts.valid = false;
    x_stride = (grid->aperture_count + 7) / 8 * 8;
    if (x_stride < 8) x_stride = 8;
    y_band_stride = static_cast<long>(grid->aperture_count) * band_rows;
  }
  return true;
}

void start_tabulation(const table_grid& grid) {
  tabulation.grid = grid;
  tabulation.x_count = 0;
  tabulation.y_count = 0;
  tabulation.y_tasks_per_slot =
      (grid.aperture_count + apertures_per_y_task - 1) / apertures_per_y_task;
}

// Slot for `shift` along one axis: the one that holds it, or the next in turn, queued
// in the tabulation job.
int slot_for(table_facts* facts, int* next_slot, double shift, int* queued_slots,
             double* queued_shifts, int* queued_count) {
  int slot = find_slot(facts, shift);
  if (slot >= 0) return slot;
  for (int k = 0; k < *queued_count; ++k)
    if (bits_of(queued_shifts[k]) == bits_of(shift)) return queued_slots[k];
  slot = *next_slot;
  *next_slot = (*next_slot + 1) % shift_slots;
  facts[slot].valid = false;
  queued_slots[*queued_count] = slot;
  queued_shifts[*queued_count] = shift;
  ++*queued_count;
  return slot;
}

struct piece_job {
  int x_slot, y_slot, aperture_count;
  bool imaginary_amps;
  field_piece_kernel kernel;
  int columns, rows;
};

void piece_task(int task, void* context) {
  const piece_job* job = static_cast<const piece_job*>(context);
  const field_piece piece = piece_of(task, job->columns, job->rows);
  const field_tables tables = tables_for(job->x_slot, job->y_slot, job->aperture_count, job->rows,
                                         job->imaginary_amps, piece.first_row);
  job->kernel(&tables, &piece, &sim_state.field_re[0][0], &sim_state.field_im[0][0], nullptr);
}

}  // namespace

void compute_field(const double* Ox, const double* Oy) {
  table_grid grid;
  if (!prepare_grid(&grid)) return;
  start_tabulation(grid);
  const int xs = slot_for(x_facts, &next_x_slot, *Ox, tabulation.x_slot, tabulation.x_shift,
                          &tabulation.x_count);
  const int ys = slot_for(y_facts, &next_y_slot, *Oy, tabulation.y_slot, tabulation.y_shift,
                          &tabulation.y_count);
  run_tabulation(&tabulation);
  // Halved x tables are exact only if neither table has tiny values.
  set_x_halving(&xs, 1, !x_facts[xs].has_tiny && !y_facts[ys].has_tiny, grid);

  piece_job job;
  job.x_slot = xs;
  job.y_slot = ys;
  job.aperture_count = grid.aperture_count;
  job.imaginary_amps = has_imaginary_amps(grid.aperture_count);
  job.kernel = kernel_for(selected_field_kernel());
  job.columns = grid.columns;
  job.rows = grid.rows;
  run_on_pool(pieces_across(grid.columns) * pieces_down(grid.rows), piece_task, &job);
}

namespace {

// The whole list of shifts in one hand-off: each task takes one piece of the grid through
// every shift in the order given, adding each field's squared magnitude to the piece's
// intensity before the next. Every point thus receives its apertures in table order
// within a shift and its shifts in list order, as in the reference sequence.
struct disc_job {
  int shift_count;
  const std::uint8_t* x_slot_of;  // per shift
  const std::uint8_t* y_slot_of;
  int aperture_count, columns, rows, pieces;
  bool imaginary_amps;
  field_piece_kernel kernel;
  std::atomic<long> units_done;  // pieces times shifts finished
  std::atomic<bool> stop;
  // Progress, touched only on the calling thread.
  field_progress_fn progress;
  void* progress_context;
  int reported;
};

disc_job disc;
std::uint8_t disc_x_slots[field_max_shifts];
std::uint8_t disc_y_slots[field_max_shifts];

// Tells the caller every shift count that the finished work has passed: the shifts are
// done a piece at a time, so shift k counts as done once k / shift_count of all the
// pieces' work is.
void report_progress(disc_job* job) {
  const long total = static_cast<long>(job->pieces) * job->shift_count;
  const long units = job->units_done.load(std::memory_order_acquire);
  const int done = static_cast<int>(units * job->shift_count / total);
  while (job->reported < done && !job->stop.load(std::memory_order_relaxed)) {
    ++job->reported;
    if (job->progress && !job->progress(job->reported, job->shift_count, job->progress_context))
      job->stop.store(true, std::memory_order_relaxed);
  }
}

void disc_piece_task(int task, void* context) {
  disc_job* job = static_cast<disc_job*>(context);
  field_piece piece = piece_of(task, job->columns, job->rows);
  for (int s = 0; s < job->shift_count; s += piece.repeat) {
    if (job->stop.load(std::memory_order_relaxed)) return;
    // Consecutive equal shifts (all of them when half_angle or gap is 0) have the same
    // field: it is computed once and added as often.
    piece.repeat = 1;
    while (s + piece.repeat < job->shift_count &&
           job->x_slot_of[s + piece.repeat] == job->x_slot_of[s] &&
           job->y_slot_of[s + piece.repeat] == job->y_slot_of[s])
      ++piece.repeat;
    const field_tables tables =
        tables_for(job->x_slot_of[s], job->y_slot_of[s], job->aperture_count, job->rows,
                   job->imaginary_amps, piece.first_row);
    job->kernel(&tables, &piece, &sim_state.field_re[0][0], &sim_state.field_im[0][0],
                &sim_state.intensity[0][0]);
    job->units_done.fetch_add(piece.repeat, std::memory_order_release);
    if (on_calling_thread()) report_progress(job);
  }
}

// Distinct values of shifts[0 .. count - 1] by their bits, in order of first appearance;
// index_of[s] is the place of shifts[s] among them. False when there are more than
// shift_slots.
bool distinct_shifts(const double* shifts, int count, double* distinct, int* distinct_count,
                     std::uint8_t* index_of) {
  *distinct_count = 0;
  for (int s = 0; s < count; ++s) {
    int k = 0;
    while (k < *distinct_count && bits_of(distinct[k]) != bits_of(shifts[s])) ++k;
    if (k == *distinct_count) {
      if (k == shift_slots) return false;
      distinct[(*distinct_count)++] = shifts[s];
    }
    index_of[s] = static_cast<std::uint8_t>(k);
  }
  return true;
}

// More distinct shifts than tables: one field after another.
bool accumulate_one_by_one(const double* Ox, const double* Oy, int count,
                           field_progress_fn progress, void* context) {
  for (int s = 0; s < count; ++s) {
    compute_field(&Ox[s], &Oy[s]);
    for (int i = 0; i <= sim_state.x_steps; ++i)
      for (int j = 0; j <= sim_state.y_steps; ++j)
        sim_state.intensity[i][j] =
            (sim_state.field_re[i][j] * sim_state.field_re[i][j] + sim_state.intensity[i][j]) +
            sim_state.field_im[i][j] * sim_state.field_im[i][j];
    if (progress && !progress(s + 1, count, context)) return false;
  }
  return true;
}

}  // namespace

bool accumulate_field_intensity(const double* Ox, const double* Oy, int shift_count,
                                field_progress_fn progress, void* context) {
  if (shift_count > field_max_shifts) shift_count = field_max_shifts;
  if (shift_count <= 0) return true;
  double x_distinct[shift_slots], y_distinct[shift_slots];
  int x_count = 0, y_count = 0;
  if (!distinct_shifts(Ox, shift_count, x_distinct, &x_count, disc_x_slots) ||
      !distinct_shifts(Oy, shift_count, y_distinct, &y_count, disc_y_slots))
    return accumulate_one_by_one(Ox, Oy, shift_count, progress, context);
  table_grid grid;
  if (!prepare_grid(&grid)) {
    // No grid point: nothing to compute, but the caller still hears of every shift.
    for (int s = 0; s < shift_count; ++s)
      if (progress && !progress(s + 1, shift_count, context)) return false;
    return true;
  }

  // First hand-off: the tables of every distinct shift, slot k for the k-th distinct value.
  start_tabulation(grid);
  int x_slots[shift_slots];
  for (int k = 0; k < x_count; ++k) {
    x_slots[k] = k;
    if (x_facts[k].valid && x_facts[k].shift_bits == bits_of(x_distinct[k])) continue;
    tabulation.x_slot[tabulation.x_count] = k;
    tabulation.x_shift[tabulation.x_count++] = x_distinct[k];
  }
  for (int k = 0; k < y_count; ++k) {
    if (y_facts[k].valid && y_facts[k].shift_bits == bits_of(y_distinct[k])) continue;
    tabulation.y_slot[tabulation.y_count] = k;
    tabulation.y_shift[tabulation.y_count++] = y_distinct[k];
  }
  run_tabulation(&tabulation);
  next_x_slot = x_count % shift_slots;
  next_y_slot = y_count % shift_slots;

  // Second: halve the x tables if no table has tiny values (rare: then every field takes
  // the full step, which is exact whatever the values).
  bool tiny = false;
  for (int k = 0; k < x_count; ++k) tiny = tiny || x_facts[k].has_tiny;
  for (int k = 0; k < y_count; ++k) tiny = tiny || y_facts[k].has_tiny;
  set_x_halving(x_slots, x_count, !tiny, grid);

  // Third: the pieces, each through every shift; the only join is at the end.
  disc.shift_count = shift_count;
  disc.x_slot_of = disc_x_slots;
  disc.y_slot_of = disc_y_slots;
  disc.aperture_count = grid.aperture_count;
  disc.columns = grid.columns;
  disc.rows = grid.rows;
  disc.pieces = pieces_across(grid.columns) * pieces_down(grid.rows);
  disc.imaginary_amps = has_imaginary_amps(grid.aperture_count);
  disc.kernel = kernel_for(selected_field_kernel());
  disc.units_done.store(0, std::memory_order_relaxed);
  disc.stop.store(false, std::memory_order_relaxed);
  disc.progress = progress;
  disc.progress_context = context;
  disc.reported = 0;
  run_on_pool(disc.pieces, disc_piece_task, &disc);
  report_progress(&disc);
  return !disc.stop.load(std::memory_order_relaxed);
}
