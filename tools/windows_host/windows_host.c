/* A minimal Windows host for proxsim.dll, doing what the library's existing hosts do:
 * load the DLL, look up its export main3, call it with the working directory set to
 * the folder of the input sheet, and unload the DLL.
 *
 *   windows_host.exe [--reload] [--thread] [--api] DLL [FOLDER...]
 *
 * With several folders main3 runs once in each, in order, within one process and one
 * load of the DLL (the way a host calls it again and again); --reload loads and frees
 * the DLL around every call instead, and --thread makes each call on a new thread of
 * its own, so that the DLL also sees thread attach and detach notifications. --api
 * calls the C API's proxsim_run instead, with the sheet and map paths of each folder in
 * UTF-8 and the working directory left alone, and prints its status and message.
 * Without a folder the run is in the current directory. Arguments are taken as UTF-16,
 * so folder names may hold any character. Exits with 0 when every step succeeded (a
 * sheet that proxsim_run refuses is not a failure of the host). */
#include <windows.h>

#include <stdio.h>
#include <wchar.h>

#include "proxsim.h"

typedef void(__cdecl *main3_fn)(void);
typedef int(__cdecl *proxsim_run_fn)(const char *, const char *, const proxsim_options *,
                                     proxsim_result *);

static void report(const wchar_t *what, const wchar_t *name) {
  fwprintf(stderr, L"windows_host: %ls %ls failed (Windows error %lu)\n", what, name,
           (unsigned long)GetLastError());
}

/* One run: main3 in the working directory, or proxsim_run on the paths of a folder. */
struct run {
  main3_fn main3;
  proxsim_run_fn proxsim_run;
  const wchar_t *folder; /* NULL: the current directory */
  int ok;
};

/* Writes folder\name (or name alone) into `utf8` as UTF-8; 0 when it does not fit. */
static int utf8_path(const wchar_t *folder, const wchar_t *name, char *utf8, int capacity) {
  wchar_t wide[MAX_PATH * 4];
  if (folder != NULL) {
    if (_snwprintf(wide, MAX_PATH * 4, L"%ls\\%ls", folder, name) < 0) return 0;
  } else if (_snwprintf(wide, MAX_PATH * 4, L"%ls", name) < 0) {
    return 0;
  }
  wide[MAX_PATH * 4 - 1] = 0;
  return WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8, capacity, NULL, NULL) > 0;
}

static void perform(struct run *run) {
  if (run->proxsim_run == NULL) {
    run->main3();
    return;
  }
  char sheet[MAX_PATH * 12];
  char map[MAX_PATH * 12];
  if (!utf8_path(run->folder, L"IN_FM.txt", sheet, (int)sizeof sheet) ||
      !utf8_path(run->folder, L"OUT_M.xls", map, (int)sizeof map)) {
    fwprintf(stderr, L"windows_host: the paths in %ls are too long\n", run->folder);
    run->ok = 0;
    return;
  }
  static proxsim_result result;
  const int status = run->proxsim_run(sheet, map, NULL, &result);
  printf("proxsim_run %s: status %d%s%s\n", sheet, status, result.message[0] ? ": " : "",
         result.message);
}

static DWORD WINAPI call_on_thread(LPVOID run) {
  perform((struct run *)run);
  return 0;
}

/* Makes the run on a new thread with the system's default stack size. */
static int perform_on_thread(struct run *run) {
  HANDLE thread = CreateThread(NULL, 0, call_on_thread, run, 0, NULL);
  if (thread == NULL) {
    report(L"CreateThread", L"");
    return 0;
  }
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return 1;
}

static HMODULE load(const wchar_t *dll, struct run *run, int api) {
  HMODULE module = LoadLibraryW(dll);
  if (module == NULL) {
    report(L"LoadLibrary", dll);
    return NULL;
  }
  /* GetProcAddress returns a generic function pointer, cast to the export's own type. */
  const char *name = api ? "proxsim_run" : "main3";
  FARPROC entry = GetProcAddress(module, name);
  if (entry == NULL) {
    report(api ? L"GetProcAddress proxsim_run in" : L"GetProcAddress main3 in", dll);
    FreeLibrary(module);
    return NULL;
  }
  if (api) {
    run->proxsim_run = (proxsim_run_fn)(void (*)(void))entry;
  } else {
    run->main3 = (main3_fn)(void (*)(void))entry;
  }
  return module;
}

static int unload(HMODULE module, const wchar_t *dll) {
  if (FreeLibrary(module)) return 1;
  report(L"FreeLibrary", dll);
  return 0;
}

int wmain(int argc, wchar_t **argv) {
  int reload = 0;
  int on_thread = 0;
  int api = 0;
  int first = 1;
  for (; first < argc && wcsncmp(argv[first], L"--", 2) == 0; ++first) {
    if (wcscmp(argv[first], L"--reload") == 0) {
      reload = 1;
    } else if (wcscmp(argv[first], L"--thread") == 0) {
      on_thread = 1;
    } else if (wcscmp(argv[first], L"--api") == 0) {
      api = 1;
    } else {
      fwprintf(stderr, L"windows_host: unknown option %ls\n", argv[first]);
      return 2;
    }
  }
  if (first >= argc) {
    fwprintf(stderr, L"usage: windows_host [--reload] [--thread] [--api] DLL [FOLDER...]\n");
    return 2;
  }
  /* The DLL's path is made absolute before the working directory changes. */
  wchar_t dll[MAX_PATH];
  if (GetFullPathNameW(argv[first], MAX_PATH, dll, NULL) == 0) {
    report(L"GetFullPathName", argv[first]);
    return 1;
  }
  const int folders = argc - first - 1;
  const int calls = folders > 0 ? folders : 1;

  struct run run = {NULL, NULL, NULL, 1};
  HMODULE module = NULL;
  int ok = 1;
  for (int call = 0; call < calls && ok; ++call) {
    if (module == NULL && (module = load(dll, &run, api)) == NULL) return 1;
    const wchar_t *folder = folders > 0 ? argv[first + 1 + call] : NULL;
    if (api) {
      run.folder = folder;
    } else if (folder != NULL && !SetCurrentDirectoryW(folder)) {
      report(L"SetCurrentDirectory", folder);
      ok = 0;
      break;
    }
    if (on_thread) {
      ok = perform_on_thread(&run);
    } else {
      perform(&run);
    }
    ok = ok && run.ok;
    if (reload) {
      ok = unload(module, dll) && ok;
      module = NULL;
    }
  }
  if (module != NULL) ok = unload(module, dll) && ok;
  return ok ? 0 : 1;
}
