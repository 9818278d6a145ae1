/* proxsim: proximity-exposure simulation by scalar Fresnel diffraction.
 *
 * The public C interface of libproxsim. Only what this header declares is exported.
 *
 * A run reads an input sheet (a tab-separated text table, "IN_FM.txt" by default) and
 * writes the intensity map (the tab-separated table "OUT_M.xls" by default). main3 is
 * the original entry of spreadsheet hosts; proxsim_run does the same run with paths,
 * options and a result that says what went wrong. Both give the same map, byte for byte,
 * for the same sheet, and refuse the same sheets.
 *
 * Runs share one simulation record inside the library: runs (main3 and proxsim_run
 * alike) must not overlap, in any threads of the process.
 */
#ifndef PROXSIM_H
#define PROXSIM_H

#if defined(PROXSIM_STATIC)
#  define PROXSIM_API
#elif defined(_WIN32)
#  if defined(PROXSIM_BUILDING_LIBRARY)
#    define PROXSIM_API __declspec(dllexport)
#  else
#    define PROXSIM_API __declspec(dllimport)
#  endif
#else
#  define PROXSIM_API __attribute__((visibility("default")))
#endif

#define PROXSIM_VERSION_MAJOR 0
#define PROXSIM_VERSION_MINOR 1
#define PROXSIM_VERSION_PATCH 0
#define PROXSIM_VERSION_STRING "0.1.0"

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Runs one complete simulation in the current working directory: reads "IN_FM.txt",
 * writes "OUT_M.xls". Reports nothing; a refused sheet leaves no "OUT_M.xls". Not
 * reentrant: calls must not overlap. */
PROXSIM_API void main3(void);

/* The outcome of proxsim_run. Every status but PROXSIM_OK leaves no map at the map path:
 * the file is removed, or emptied where it cannot be removed. Only where neither is
 * allowed (a read-only folder and file) does an earlier map stay, and the message says so. */
typedef enum proxsim_status {
  PROXSIM_OK = 0,
  PROXSIM_SHEET_UNREADABLE = 1,      /* the sheet cannot be opened, or is a folder */
  PROXSIM_X_STEPS_OUT_OF_RANGE = 2,  /* x_steps (cell C8) outside 1..140 */
  PROXSIM_Y_STEPS_OUT_OF_RANGE = 3,  /* y_steps (cell C11) outside 1..140 */
  PROXSIM_TOO_MANY_APERTURES = 4,    /* aperture_count (cell C12) above 686 */
  PROXSIM_BAD_WAVELENGTH_GAP = 5,    /* wavelength x gap negative, -0 or NaN */
  PROXSIM_MAP_NOT_WRITTEN = 6,       /* the map could not be written completely */
  PROXSIM_STOPPED = 7                /* the progress callback asked to stop */
} proxsim_status;

typedef enum proxsim_fresnel_mode {
  PROXSIM_FRESNEL_TABLES = 0, /* tabulated, interpolated integrals: main3's maps */
  PROXSIM_FRESNEL_FULL_PRECISION = 1, /* C and S to full double precision (still the Fresnel model) */
  PROXSIM_FRESNEL_EXACT = 1           /* the older name of PROXSIM_FRESNEL_FULL_PRECISION */
} proxsim_fresnel_mode;

/* The number of source points of the illumination disc, after each of which the
 * progress callback is called. */
#define PROXSIM_SOURCE_POINTS 81

/* Called on the thread that called proxsim_run, after each source point, with the
 * number done so far (1..81) and 81. Returning 0 stops the run, which then leaves no
 * map; any other value lets it go on. */
typedef int (*proxsim_progress_fn)(int sources_done, int sources_total, void* context);

typedef struct proxsim_options {
  int threads;                  /* field computation threads; 1 or less: the caller's thread */
  proxsim_progress_fn progress; /* optional */
  void* progress_context;       /* passed to progress */
  int fresnel_mode;             /* a proxsim_fresnel_mode */
} proxsim_options;

/* Room for a message: the file, the place in spreadsheet terms and the reason. */
#define PROXSIM_MESSAGE_CAPACITY 1024

typedef struct proxsim_result {
  int status;         /* a proxsim_status, also proxsim_run's return value */
  int system_error;   /* the errno of a failed open or map write, else 0 */
  int x_steps;        /* the grid as read from the sheet: x_steps + 1 columns */
  int y_steps;        /* and y_steps + 1 rows */
  int aperture_count; /* as read from the sheet */
  int sources_done;   /* source points summed: 81 after a complete run */
  int threads;        /* field computation threads asked for (at least 1) */
  char message[PROXSIM_MESSAGE_CAPACITY]; /* empty after success; otherwise one line, e.g.
      "IN_FM.txt: cell C8 (x_steps): 141 is above the limit of 140" */
} proxsim_result;

/* The defaults: the caller's thread, no progress callback, tabulated Fresnel integrals. */
PROXSIM_API void proxsim_options_init(proxsim_options* options);

/* Runs one complete simulation: reads the sheet at sheet_path ("IN_FM.txt" when null),
 * writes the map to map_path ("OUT_M.xls" when null), paths in UTF-8. options may be null
 * for the defaults; result may be null. Returns the status. The map is written
 * atomically: it appears complete or not at all, and an earlier map at map_path is
 * removed when the run is refused, stopped or fails. Must not overlap another run. */
PROXSIM_API int proxsim_run(const char* sheet_path, const char* map_path,
                            const proxsim_options* options, proxsim_result* result);

/* ---- Studies --------------------------------------------------------------------------
 * A study holds a whole problem beyond the sheet's limits: rectangles and Manhattan polygons
 * painted over a background, a spectrum, a shaped source, gaps and a grid of up to 20001
 * points a side (see proxsim/study.hpp for the C++ interface and the study file). A handle
 * is made from a study file, from a sheet, or empty and built from parts. It is planned by
 * proxsim_study_prepare (its warnings, summary and working memory can then be read before
 * anything runs), or on its first run otherwise, and keeps the maps of its last run. Every
 * setter drops the plan. Every function takes the handle and leaves its outcome in it:
 * proxsim_study_status and proxsim_study_message. The setters only take the values; they
 * are judged when the study is planned, in the words a study file gets for the same mistake
 * (docs/study-file.md names the keys), after the origin "study" for a handle built from
 * parts, e.g. "study: grid.x.points 0 is outside 1 to 20001". Handles are independent: any
 * number may run at once in different threads; one handle is used by one thread at a time. */

typedef struct proxsim_study proxsim_study;

typedef enum proxsim_study_status_code {
  PROXSIM_STUDY_OK = 0,
  PROXSIM_STUDY_INPUT = 1,   /* the study is wrong: the message names the file, line, column */
  PROXSIM_STUDY_FILE = 2,    /* a file could not be read */
  PROXSIM_STUDY_MEMORY = 3,  /* the study needs more working memory than its limit */
  PROXSIM_STUDY_STOPPED = 4, /* the progress callback stopped the run: no maps */
  PROXSIM_STUDY_NO_MAPS = 5, /* asked for maps before a run gave them */
  PROXSIM_STUDY_NOT_PREPARED = 6 /* asked for the plan's warnings or memory before a plan */
} proxsim_study_status_code;

typedef enum proxsim_source_shape {
  PROXSIM_SOURCE_SHEET = 0,      /* parameters: half_angle (the sheet's 81-point disc) */
  PROXSIM_SOURCE_DISC = 1,       /* half_angle, tolerance */
  PROXSIM_SOURCE_ANNULUS = 2,    /* inner, outer, tolerance */
  PROXSIM_SOURCE_QUADRUPOLE = 3, /* radius, centre, diagonal (0 or 1), tolerance */
  PROXSIM_SOURCE_GAUSSIAN = 4    /* sigma, tolerance */
} proxsim_source_shape;

/* Called on the thread that runs the study as the work goes, with the work done and the
 * whole (source directions x lines x gaps); returning 0 stops the run. */
typedef int (*proxsim_study_progress_fn)(size_t done, size_t total, void* context);

/* A new handle: from a study file (TOML), from an input sheet, or empty. NULL only when
 * there is no memory for the handle itself; otherwise check proxsim_study_status. */
PROXSIM_API proxsim_study* proxsim_study_open(const char* study_path);
PROXSIM_API proxsim_study* proxsim_study_from_sheet(const char* sheet_path);
PROXSIM_API proxsim_study* proxsim_study_new(void);
PROXSIM_API void proxsim_study_free(proxsim_study* study);

/* The outcome of the handle's last call, and its message ("" after success). */
PROXSIM_API int proxsim_study_status(const proxsim_study* study);
PROXSIM_API const char* proxsim_study_message(const proxsim_study* study);

/* A study built piece by piece. Lengths in one unit (um for an empty study), angles in
 * radians, transmissions as re, im. Shapes are painted in the order added. Each returns
 * the status. */
PROXSIM_API int proxsim_study_set_background(proxsim_study* study, double re, double im);
PROXSIM_API int proxsim_study_set_stacking_add(proxsim_study* study, int add);
PROXSIM_API int proxsim_study_add_rectangle(proxsim_study* study, double x1, double x2, double y1, double y2,
                                            double re, double im);
/* xy holds vertices x0, y0, x1, y1, ...: a closed polygon, Manhattan under the Fresnel model,
 * its edges at any angle under the exact one (at least 3 vertices there). */
PROXSIM_API int proxsim_study_add_polygon(proxsim_study* study, const double* xy, int vertices, double re,
                                          double im);
/* A circle: the exact model only. */
PROXSIM_API int proxsim_study_add_circle(proxsim_study* study, double centre_x, double centre_y, double radius,
                                         double re, double im);
/* How light crosses the gap: PROXSIM_MODEL_FRESNEL (the default) or PROXSIM_MODEL_EXACT, the
 * exact scalar solution (angular spectrum, exact propagator, evanescent waves included). */
#define PROXSIM_MODEL_FRESNEL 0
#define PROXSIM_MODEL_EXACT 1
PROXSIM_API int proxsim_study_set_model(proxsim_study* study, int model);
/* The shapes as one cell of a mask repeated without end at every i a + j b (a = (ax, ay),
 * b = (bx, by)); a period px, py is a = (px, 0), b = (0, py). */
PROXSIM_API int proxsim_study_set_lattice(proxsim_study* study, double ax, double ay, double bx, double by);
PROXSIM_API int proxsim_study_add_line(proxsim_study* study, double wavelength, double weight);
PROXSIM_API int proxsim_study_set_source(proxsim_study* study, int shape, const double* parameters, int count);
/* Directions theta_x, theta_y, weight, three doubles each. */
PROXSIM_API int proxsim_study_set_source_points(proxsim_study* study, const double* directions, int count);
PROXSIM_API int proxsim_study_add_gap(proxsim_study* study, double gap);
/* A gap varying over the field, instead of the gaps (which it clears; a gap added after it
 * clears the map): one map whose tiles run at their local gaps ([exposure] gap_map,
 * docs/study-file.md), under the Fresnel model or for a periodic mask. A plane, gap(x, y) =
 * centre + slope_x x + slope_y y; or a table of gaps on ascending nodes x (x_nodes of them) and
 * y, gaps[j * x_nodes + i] at (x[i], y[j]), interpolated bilinearly. The map's gap of each
 * point, (ny, nx), is proxsim_study_gap_map after a run. */
PROXSIM_API int proxsim_study_set_gap_plane(proxsim_study* study, double centre, double slope_x, double slope_y);
PROXSIM_API int proxsim_study_set_gap_table(proxsim_study* study, const double* x, int x_nodes, const double* y,
                                            int y_nodes, const double* gaps);
/* In place of the gaps: one map, the intensity averaged over the gaps from `from` to `to`
 * (a gap-scanned exposure, a stage's drift), under the exact model in air. weight
 * PROXSIM_TRAVEL_UNIFORM, or PROXSIM_TRAVEL_GAUSSIAN: exp(-(z - z0)^2 / 2 sigma^2) about the
 * interval's centre z0, cut at its ends (sigma is ignored under the uniform weight). The
 * study's map is labelled with the centre as its one gap. */
#define PROXSIM_TRAVEL_UNIFORM 0
#define PROXSIM_TRAVEL_GAUSSIAN 1
PROXSIM_API int proxsim_study_set_gap_travel(proxsim_study* study, double from, double to, int weight, double sigma);
PROXSIM_API int proxsim_study_set_grid(proxsim_study* study, double x_from, double x_to, int x_points,
                                       double y_from, double y_to, int y_points);
/* The model's own accuracy, a fraction of the incident intensity, 1e-8 to 1e-2: the exact
 * model's margins and cuts are held to it (the Fresnel model's integrals are exact; there it
 * holds a layout's margin). Until set, the source's tolerance (1e-3 by default). Checked
 * when the study is prepared. */
PROXSIM_API int proxsim_study_set_tolerance(proxsim_study* study, double tolerance);
/* Bytes of working memory the study may use; 0: half the machine's memory. */
PROXSIM_API int proxsim_study_set_memory_limit(proxsim_study* study, size_t bytes);

/* Plans the study, once: reads its layout, paints the mask, samples the source, and checks
 * the working memory against the limit before anything is allocated. Refuses the study
 * (PROXSIM_STUDY_INPUT, PROXSIM_STUDY_MEMORY, ...) with the message of the first fault.
 * Nothing runs. The plan holds until a setter changes the study. Returns the status. */
PROXSIM_API int proxsim_study_prepare(proxsim_study* study);

/* The number of warnings of the prepared study into *count: what it holds that is legal but
 * rarely meant (the Fresnel model's paraxial error above the study's limit among them).
 * PROXSIM_STUDY_NOT_PREPARED before proxsim_study_prepare or a run. */
PROXSIM_API int proxsim_study_warning_count(const proxsim_study* study, int* count);

/* Warning index (0 to count - 1), one sentence naming the key and the value, as
 * `proxsim check` prints it; owned by the handle, valid until the plan is dropped or the
 * handle freed. NULL without a plan or for an index outside the list. */
PROXSIM_API const char* proxsim_study_warning(const proxsim_study* study, int index);

/* One line about the prepared study: shapes, painted corners, source points, lines, gaps,
 * grid. Owned by the handle as the warnings are; NULL without a plan. */
PROXSIM_API const char* proxsim_study_summary(const proxsim_study* study);

/* Bytes of working memory a run of the prepared study with this many threads needs at most
 * (threads 0: what is fastest here), into *bytes. PROXSIM_STUDY_NOT_PREPARED without a plan. */
PROXSIM_API int proxsim_study_working_memory(const proxsim_study* study, int threads, size_t* bytes);

/* Runs the study, preparing it first when it has no plan: threads 0 for what is fastest
 * here. progress may be NULL. Runs of one plan give the same maps. Returns the status. */
PROXSIM_API int proxsim_study_run(proxsim_study* study, int threads, proxsim_study_progress_fn progress,
                                  void* context);

/* The maps of the last successful run: nx columns, ny rows, gaps maps; arrays owned by the
 * handle, valid until its next run or free. intensity is (gaps, ny, nx), x fastest. */
PROXSIM_API int proxsim_study_shape(const proxsim_study* study, int* nx, int* ny, int* gaps);
PROXSIM_API const double* proxsim_study_x(const proxsim_study* study);
PROXSIM_API const double* proxsim_study_y(const proxsim_study* study);
PROXSIM_API const double* proxsim_study_gaps(const proxsim_study* study);
PROXSIM_API const double* proxsim_study_intensity(const proxsim_study* study);
/* Under a gap map: the gap each point ran at, (ny, nx), x fastest; NULL otherwise. */
PROXSIM_API const double* proxsim_study_gap_map(const proxsim_study* study);

/* The library's version, PROXSIM_VERSION_STRING of the build, e.g. "0.1.0". */
PROXSIM_API const char* proxsim_version(void);

#ifdef __cplusplus
}
#endif

#endif /* PROXSIM_H */
