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
  PROXSIM_FRESNEL_EXACT = 1   /* C and S to full double precision */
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

/* The library's version, PROXSIM_VERSION_STRING of the build, e.g. "0.1.0". */
PROXSIM_API const char* proxsim_version(void);

#ifdef __cplusplus
}
#endif

#endif /* PROXSIM_H */
