/* The Linux counterpart of tools/windows_host: loads libproxsim.so at run time, looks
 * up main3 and calls it once in each folder, in order, in one process and one load, so
 * that its maps are made the way the Windows host makes its own.
 *
 *   proxsim_linux_host LIBRARY FOLDER...                                          */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

typedef void (*main3_fn)(void);

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: proxsim_linux_host LIBRARY FOLDER...\n");
    return 2;
  }
  void *library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) {
    fprintf(stderr, "proxsim_linux_host: %s\n", dlerror());
    return 1;
  }
  main3_fn main3;
  /* dlsym gives an object pointer; POSIX guarantees it converts to a function pointer. */
  void *entry = dlsym(library, "main3");
  if (entry == NULL) {
    fprintf(stderr, "proxsim_linux_host: no main3 in %s\n", argv[1]);
    return 1;
  }
  memcpy(&main3, &entry, sizeof main3);
  int ok = 1;
  for (int k = 2; k < argc && ok; ++k) {
    if (chdir(argv[k]) != 0) {
      perror(argv[k]);
      ok = 0;
    } else {
      main3();
    }
  }
  dlclose(library);
  return ok ? 0 : 1;
}
