/* A host written in C: includes proxsim.h as a C program would, links the shared
 * library, and runs a sheet through the C API. Exits 0 when every check holds. */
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
  return failures == 0 ? 0 : 1;
}
