/* A host written in C: includes proxsim.h as a C program would, links the shared
 * library, runs a sheet through the C API, and plans a study before it runs it. Exits 0
 * when every check holds. */
#include <stdio.h>
#include <string.h>

#include "proxsim.h"

static int failures = 0;

static void expect(int condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "c_api_host: failed: %s\n", what);
    ++failures;
  }
}

static int last_done = 0;

static int count_sources(int sources_done, int sources_total, void* context) {
  int* calls = (int*)context;
  ++*calls;
  expect(sources_total == PROXSIM_SOURCE_POINTS, "the callback is told 81 source points");
  expect(sources_done == last_done + 1, "the callback counts up by one");
  last_done = sources_done;
  return 1;
}

/* A 3 um slit at a 10 um gap: its Fresnel map is estimated further than 1e-2 (the default
 * paraxial_warning) from the exact model's, so the plan warns, naming the exact model. */
static void plan_then_run_a_study(void) {
  proxsim_study* study = proxsim_study_new();
  const double half_angle = 0.02;
  int count = -1, nx = 0;
  size_t one = 0, four = 0;
  expect(study != NULL, "a new study handle");
  proxsim_study_add_rectangle(study, -1.5, 1.5, -20, 20, 1, 0);
  proxsim_study_add_line(study, 0.365, 1);
  proxsim_study_set_source(study, PROXSIM_SOURCE_SHEET, &half_angle, 1);
  proxsim_study_add_gap(study, 10);
  proxsim_study_set_grid(study, -6, 6, 25, -22, 22, 12);
  expect(proxsim_study_warning_count(study, &count) == PROXSIM_STUDY_NOT_PREPARED && count == -1,
         "no warnings before the plan");
  expect(proxsim_study_summary(study) == NULL, "no summary before the plan");

  expect(proxsim_study_prepare(study) == PROXSIM_STUDY_OK, "the study is prepared");
  expect(proxsim_study_intensity(study) == NULL, "preparing runs nothing");
  expect(proxsim_study_warning_count(study, &count) == PROXSIM_STUDY_OK && count == 1, "one warning");
  expect(proxsim_study_warning(study, 0) != NULL && strstr(proxsim_study_warning(study, 0), "paraxial") != NULL &&
             strstr(proxsim_study_warning(study, 0), "model = \"exact\"") != NULL,
         "the paraxial warning names the exact model");
  expect(proxsim_study_warning(study, 1) == NULL && proxsim_study_warning(study, -1) == NULL,
         "no warning outside the list");
  expect(proxsim_study_summary(study) != NULL && strstr(proxsim_study_summary(study), "25 x 12") != NULL,
         "the summary names the grid");
  expect(proxsim_study_working_memory(study, 1, &one) == PROXSIM_STUDY_OK && one > 0, "memory for one thread");
  expect(proxsim_study_working_memory(study, 4, &four) == PROXSIM_STUDY_OK && four >= one,
         "more threads need no less memory");

  expect(proxsim_study_run(study, 1, NULL, NULL) == PROXSIM_STUDY_OK, "the prepared study runs");
  expect(proxsim_study_shape(study, &nx, NULL, NULL) == PROXSIM_STUDY_OK && nx == 25, "the maps of the run");
  expect(proxsim_study_warning_count(study, &count) == PROXSIM_STUDY_OK && count == 1, "the plan outlives the run");

  /* A setter drops the plan; a run prepares again. */
  proxsim_study_add_gap(study, 20);
  expect(proxsim_study_warning_count(study, &count) == PROXSIM_STUDY_NOT_PREPARED, "a change drops the plan");
  expect(proxsim_study_summary(study) == NULL, "and its summary");
  expect(proxsim_study_run(study, 1, NULL, NULL) == PROXSIM_STUDY_OK, "a run prepares first");
  expect(proxsim_study_warning_count(study, &count) == PROXSIM_STUDY_OK, "the run's plan is readable");
  proxsim_study_free(study);
}

int main(int argc, char** argv) {
  proxsim_options options;
  proxsim_result result;
  int calls = 0;
  int status;
  if (argc != 3) {
    fprintf(stderr, "usage: c_api_host SHEET MAP\n");
    return 2;
  }
  proxsim_options_init(&options);
  expect(options.threads == 1 && options.progress == NULL && options.fresnel_mode == PROXSIM_FRESNEL_TABLES,
         "the defaults are the caller's thread, no callback, the tables");
  expect(strcmp(proxsim_version(), PROXSIM_VERSION_STRING) == 0, "the library is the header's version");

  options.progress = count_sources;
  options.progress_context = &calls;
  status = proxsim_run(argv[1], argv[2], &options, &result);
  expect(status == PROXSIM_OK && result.status == PROXSIM_OK, "the sheet runs");
  expect(result.message[0] == '\0', "no message after success");
  expect(calls == PROXSIM_SOURCE_POINTS && result.sources_done == PROXSIM_SOURCE_POINTS,
         "one call per source point");

  status = proxsim_run("no such folder/IN_FM.txt", argv[2], NULL, &result);
  expect(status == PROXSIM_SHEET_UNREADABLE, "a missing sheet is refused");
  expect(strstr(result.message, "no such folder/IN_FM.txt: cannot read the sheet") == result.message,
         "the message names the sheet first");
  expect(proxsim_run("no such folder/IN_FM.txt", argv[2], NULL, NULL) == PROXSIM_SHEET_UNREADABLE,
         "the result is optional");
  plan_then_run_a_study();
  return failures == 0 ? 0 : 1;
}
