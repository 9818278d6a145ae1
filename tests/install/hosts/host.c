/* A host written in C against an installed proxsim, built outside the source tree with
 * pkg-config or find_package: runs one sheet to one map through the C API and says what
 * was refused. It also checks that the header and the library it found are one release,
 * the mistake a stale install makes.
 *   usage: host SHEET MAP */
#include <stdio.h>
#include <string.h>

#include <proxsim.h>

int main(int argc, char** argv) {
  proxsim_result result;
  if (argc != 3) {
    fprintf(stderr, "usage: host SHEET MAP\n");
    return 2;
  }
  if (strcmp(proxsim_version(), PROXSIM_VERSION_STRING) != 0) {
    fprintf(stderr, "host: proxsim.h is %s but the library is %s\n", PROXSIM_VERSION_STRING, proxsim_version());
    return 1;
  }
  if (proxsim_run(argv[1], argv[2], NULL, &result) != PROXSIM_OK) {
    fprintf(stderr, "host: %s\n", result.message);
    return 1;
  }
  printf("host: %s: %d x %d grid, %d apertures\n", argv[2], result.x_steps + 1, result.y_steps + 1,
         result.aperture_count);
  return 0;
}
