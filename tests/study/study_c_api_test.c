/* The study handles from C: built from parts, run, read back, and refused with a message. */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "proxsim.h"

static int failures = 0;

#define CHECK(condition, ...)                    \
  do {                                           \
    if (!(condition)) {                          \
      printf("FAILED %s:%d: ", __FILE__, __LINE__); \
      printf(__VA_ARGS__);                       \
      printf("\n");                              \
      ++failures;                                \
    }                                            \
  } while (0)

static int stop_at_once(size_t done, size_t total, void* context) {
  (void)done;
  (void)total;
  ++*(int*)context;
  return 0;
}

int main(void) {
  /* A knife edge, open toward +x: a quarter of the unobstructed intensity under the edge. */
  proxsim_study* study = proxsim_study_new();
  CHECK(study != NULL, "no handle");
  CHECK(proxsim_study_add_rectangle(study, 0, INFINITY, -INFINITY, INFINITY, 1, 0) == PROXSIM_STUDY_OK, "rectangle");
  CHECK(proxsim_study_add_line(study, 0.365, 1) == PROXSIM_STUDY_OK, "line");
  const double half_angle = 0;
  CHECK(proxsim_study_set_source(study, PROXSIM_SOURCE_SHEET, &half_angle, 1) == PROXSIM_STUDY_OK, "source");
  CHECK(proxsim_study_add_gap(study, 30) == PROXSIM_STUDY_OK, "gap");
  CHECK(proxsim_study_set_grid(study, -2, 2, 5, 0, 1, 2) == PROXSIM_STUDY_OK, "grid");
  CHECK(proxsim_study_intensity(study) == NULL, "maps before a run");
  CHECK(proxsim_study_run(study, 2, NULL, NULL) == PROXSIM_STUDY_OK, "run: %s", proxsim_study_message(study));
  int nx = 0, ny = 0, gaps = 0;
  CHECK(proxsim_study_shape(study, &nx, &ny, &gaps) == PROXSIM_STUDY_OK && nx == 5 && ny == 2 && gaps == 1,
        "shape %d x %d x %d", nx, ny, gaps);
  const double* x = proxsim_study_x(study);
  const double* intensity = proxsim_study_intensity(study);
  CHECK(x != NULL && x[2] == 0, "x[2] is the edge");
  CHECK(intensity != NULL && fabs(intensity[2] - 0.25) < 1e-12 && fabs(intensity[5 + 2] - 0.25) < 1e-12,
        "a quarter under the edge: %.17g", intensity ? intensity[2] : -1);

  /* A stopped run leaves no maps. */
  int calls = 0;
  CHECK(proxsim_study_run(study, 1, stop_at_once, &calls) == PROXSIM_STUDY_STOPPED, "stop");
  CHECK(calls >= 1 && proxsim_study_intensity(study) == NULL, "no maps after a stop");

  /* A grid above the limit is refused with what is allowed. */
  CHECK(proxsim_study_set_grid(study, -2, 2, 20002, 0, 1, 2) == PROXSIM_STUDY_OK, "grid");
  CHECK(proxsim_study_run(study, 1, NULL, NULL) == PROXSIM_STUDY_INPUT, "refused grid");
  CHECK(strstr(proxsim_study_message(study), "1 to 20001") != NULL, "message: %s", proxsim_study_message(study));
  proxsim_study_free(study);

  /* A study file that is not there. */
  study = proxsim_study_open("/nonexistent/study.toml");
  CHECK(study != NULL && proxsim_study_status(study) != PROXSIM_STUDY_OK, "a missing file opens");
  CHECK(strstr(proxsim_study_message(study), "/nonexistent/study.toml") != NULL, "message: %s",
        proxsim_study_message(study));
  proxsim_study_free(study);

  printf("%d failures\n", failures);
  return failures ? 1 : 0;
}
