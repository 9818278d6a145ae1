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

  /* The exact model behind a circular opening of radius 2, on its axis at 5 um: the
   * Rayleigh-Sommerfeld closed form |1 - (z/r) e^{ik(r - z)}|^2, r = sqrt(z^2 + R^2). */
  {
    proxsim_study* exact = proxsim_study_new();
    CHECK(proxsim_study_set_model(exact, PROXSIM_MODEL_EXACT) == PROXSIM_STUDY_OK, "model");
    CHECK(proxsim_study_set_model(exact, 7) == PROXSIM_STUDY_INPUT, "model 7 refused");
    CHECK(proxsim_study_add_circle(exact, 0, 0, 2, 1, 0) == PROXSIM_STUDY_OK, "circle");
    CHECK(proxsim_study_add_line(exact, 0.365, 1) == PROXSIM_STUDY_OK, "line");
    CHECK(proxsim_study_add_gap(exact, 5) == PROXSIM_STUDY_OK, "gap");
    CHECK(proxsim_study_set_grid(exact, 0, 0, 1, 0, 0, 1) == PROXSIM_STUDY_OK, "grid");
    CHECK(proxsim_study_run(exact, 1, NULL, NULL) == PROXSIM_STUDY_OK, "exact run: %s", proxsim_study_message(exact));
    const double k = 2 * 3.14159265358979323846 / 0.365, z = 5, r = sqrt(z * z + 4);
    const double re = 1 - (z / r) * cos(k * (r - z)), im = -(z / r) * sin(k * (r - z));
    const double* on_axis = proxsim_study_intensity(exact);
    CHECK(on_axis != NULL && fabs(on_axis[0] - (re * re + im * im)) < 1e-9, "on the axis: %.17g", on_axis ? on_axis[0] : -1);
    /* The same circle under the Fresnel model is refused, naming the exact model. */
    CHECK(proxsim_study_set_model(exact, PROXSIM_MODEL_FRESNEL) == PROXSIM_STUDY_OK, "model");
    CHECK(proxsim_study_run(exact, 1, NULL, NULL) == PROXSIM_STUDY_INPUT, "circle under Fresnel refused");
    CHECK(strstr(proxsim_study_message(exact), "model = \"exact\"") != NULL, "message: %s", proxsim_study_message(exact));
    proxsim_study_free(exact);
  }

  /* A gap map from C: a plane whose points run at their own gaps (the knife edge's quarter
   * at every gap), read back as the map of gaps; a table that does not ascend is refused. */
  {
    proxsim_study* wedge = proxsim_study_new();
    CHECK(proxsim_study_add_rectangle(wedge, 0, INFINITY, -INFINITY, INFINITY, 1, 0) == PROXSIM_STUDY_OK, "rectangle");
    CHECK(proxsim_study_add_line(wedge, 0.365, 1) == PROXSIM_STUDY_OK, "line");
    CHECK(proxsim_study_add_gap(wedge, 30) == PROXSIM_STUDY_OK, "gap");
    CHECK(proxsim_study_set_gap_plane(wedge, 30, 0, 1) == PROXSIM_STUDY_OK, "gap plane");
    CHECK(proxsim_study_set_grid(wedge, 0, 0, 1, 0, 2, 3) == PROXSIM_STUDY_OK, "grid");
    CHECK(proxsim_study_run(wedge, 1, NULL, NULL) == PROXSIM_STUDY_OK, "wedge run: %s", proxsim_study_message(wedge));
    const double* local = proxsim_study_gap_map(wedge);
    const double* quarter = proxsim_study_intensity(wedge);
    for (int j = 0; j < 3; ++j) {
      CHECK(local != NULL && fabs(local[j] - (30 + j)) < 1e-6, "gap of row %d: %.17g", j, local ? local[j] : -1);
      CHECK(quarter != NULL && fabs(quarter[j] - 0.25) < 1e-12, "a quarter under the edge: %.17g", quarter ? quarter[j] : -1);
    }
    const double nodes[2] = {0, -1}, gaps_at[4] = {30, 30, 30, 30};
    CHECK(proxsim_study_set_gap_table(wedge, nodes, 2, nodes + 0, 1, gaps_at) == PROXSIM_STUDY_OK, "gap table");
    CHECK(proxsim_study_run(wedge, 1, NULL, NULL) == PROXSIM_STUDY_INPUT, "a table not ascending refused");
    CHECK(strstr(proxsim_study_message(wedge), "exposure.gap_map.x#2") != NULL, "message: %s", proxsim_study_message(wedge));
    proxsim_study_free(wedge);
  }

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
