// Writing one file, or a set of files that belong together, so that either every file of
// the set appears complete or none of this write does.
#ifndef PROXSIM_PLATFORM_ATOMIC_FILES_H
#define PROXSIM_PLATFORM_ATOMIC_FILES_H

#include <cstddef>

// One file of a set. Its content is `size` bytes at `bytes`, or, when `write` is given,
// whatever `write` puts on the descriptor (false, with errno set, when it cannot). `write`
// must not throw: the writer is built without exceptions and would leave its temporaries
// behind; a caller whose content can throw catches inside `write` and says false.
struct atomic_file {
  const char* path;
  const void* bytes;
  std::size_t size;
  bool (*write)(int descriptor, void* context);
  void* context;
};

// Room for a reason: what failed and why, and the file already replaced, if any.
enum : int { atomic_write_reason_capacity = 4096 + 512 };

// Why a set was not written. `failed` is the file of the set that could not be made or
// put in place, `error` its errno, `replaced` how many files of the set before it were
// already in place when its rename failed (their earlier content is gone), and `reason`
// says so in words: "cannot write the file: No space left on device".
struct atomic_write_status {
  int failed;
  int error;
  int replaced;
  char reason[atomic_write_reason_capacity];
};

// Writes each file of the set to a new temporary file beside it ("<path>.<pid>-<n>.tmp",
// same folder, so that a rename moves it in one step), with its data on the disk; only
// when all are complete, renames each over its target, in order. A folder in a target's
// place is refused before any rename, as its rename would fail after others had
// succeeded. On any failure every temporary is removed and `status` says why; a rename
// that fails after earlier ones succeeded is reported as such (`replaced`), since those
// cannot be undone. True when every file is in place.
bool write_files_atomically(const atomic_file* files, int count, atomic_write_status* status);

// "PATH: REASON" for a failed set, adding, when files before it were already replaced,
// which ("; out/run_cd.csv, before it, was already replaced by this write"). Returns the
// length; the text is cut to `capacity`.
int describe_atomic_write_failure(const atomic_file* files, const atomic_write_status* status, char* text,
                                  int capacity);

#endif
