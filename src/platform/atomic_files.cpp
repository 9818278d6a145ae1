/*
 * Each file's content goes first into a temporary of its own, and the renames start only once
 * every temporary is written, synced and closed. The temporaries' names sit in one heap block of
 * fixed-size slots, where slot k belongs to files[k] at every stage. A stage that fails fills the
 * shared status and returns false, which stops the later stages. Whoever sees the failure removes
 * the temporaries that still exist.
 */
#include "platform/atomic_files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/files.h"

namespace {

// A temporary's name: the target's, which the library keeps below 4096 bytes, and
// ".<pid>-<n>.tmp".
enum : int { temp_path_capacity = 4096 + 64 };

// An errno still at zero becomes EIO, so that the reason never describes a failure as a success.
// `replaced` is left alone; put_in_place sets it.
void fail(atomic_write_status* status, int file, const char* what, int error) {
  if (error == 0) error = EIO;
  status->failed = file;
  status->error = error;
  std::snprintf(status->reason, sizeof status->reason, "%s: %s", what, std::strerror(error));
}

void remove_temporaries(char* temps, int first, int end) {
  for (int k = first; k < end; ++k) remove_file(temps + static_cast<std::size_t>(k) * temp_path_capacity);
}

// One file's complete content in a temporary beside it, its data on the disk.
bool make_temporary(const atomic_file& file, int index, char* temp, atomic_write_status* status) {
  errno = 0;
  const int descriptor = create_temporary_descriptor_beside(file.path, temp, temp_path_capacity);
  if (descriptor < 0) {
    fail(status, index, "cannot create the file", errno);
    return false;
  }
  errno = 0;
  const bool written = file.write ? file.write(descriptor, file.context)
                                  : write_descriptor(descriptor, file.bytes, file.size);
  // Saved before the sync and close, which run even after a failed write to release the descriptor
  // and may change errno. The write's own error takes precedence over theirs.
  int cause = errno;
  errno = 0;
  const bool closed = sync_and_close_descriptor(descriptor);
  if (cause == 0) cause = errno;
  if (!written || !closed) {
    // The caller counts only finished temporaries, so its clean-up would miss this one.
    remove_file(temp);
    fail(status, index, "cannot write the file", cause);
    return false;
  }
  return true;
}

// A folder where a file should go refuses its rename; finding it first keeps a set from
// being half replaced for that reason.
bool refuse_folders_in_place(const atomic_file* files, int count, atomic_write_status* status) {
  for (int k = 0; k < count; ++k) {
    if (is_folder(files[k].path)) {
      fail(status, k, "cannot replace the file", EISDIR);
      return true;
    }
  }
  return false;
}

// The renames, in order. One that fails leaves the files before it replaced: a rename
// cannot be taken back once the earlier content is gone.
bool put_in_place(const atomic_file* files, int count, char* temps, atomic_write_status* status) {
  for (int k = 0; k < count; ++k) {
    char* temp = temps + static_cast<std::size_t>(k) * temp_path_capacity;
    errno = 0;
    if (!replace_file(temp, files[k].path)) {
      fail(status, k, "cannot replace the file", errno);
      // With three files and the second rename failing, k is 1: one file is replaced, and
      // temporaries 1 and 2 are removed. Temporary 0 has already become its target.
      status->replaced = k;
      remove_temporaries(temps, k, count);
      return false;
    }
  }
  return true;
}

}  // namespace

bool write_files_atomically(const atomic_file* files, int count, atomic_write_status* status) {
  status->failed = -1;
  status->error = 0;
  status->replaced = 0;
  status->reason[0] = 0;
  if (count <= 0) return true;
  char* temps = static_cast<char*>(std::malloc(static_cast<std::size_t>(count) * temp_path_capacity));
  if (temps == nullptr) {
    fail(status, 0, "cannot create the file", ENOMEM);
    return false;
  }
  bool ok = true;
  int made = 0;
  while (ok && made < count) {
    ok = make_temporary(files[made], made, temps + static_cast<std::size_t>(made) * temp_path_capacity, status);
    if (ok) ++made;
  }
  ok = ok && !refuse_folders_in_place(files, count, status);
  // Must come before put_in_place, which removes its own leftovers when it fails.
  if (!ok) remove_temporaries(temps, 0, made);
  ok = ok && put_in_place(files, count, temps, status);
  std::free(temps);
  return ok;
}

int describe_atomic_write_failure(const atomic_file* files, const atomic_write_status* status, char* text,
                                  int capacity) {
  const std::size_t room = static_cast<std::size_t>(capacity);
  const char* path = status->failed >= 0 ? files[status->failed].path : "";
  int length = std::snprintf(text, room, "%s: %s", path, status->reason);
  // The addition needs a first part that fitted whole; after a cut, `end` would point beyond the
  // buffer.
  if (status->replaced > 0 && length >= 0 && length < capacity) {
    char* end = text + length;
    const std::size_t left = room - static_cast<std::size_t>(length);
    length += status->replaced == 1
                  ? std::snprintf(end, left, "; %s, before it, was already replaced by this write", files[0].path)
                  : std::snprintf(end, left, "; the %d files before it, from %s on, were already replaced by this write",
                                  status->replaced, files[0].path);
  }
  // snprintf returns the length it wanted, so a 25-letter text with capacity 10 gives 9, the
  // letters actually stored. `capacity` must be at least 1.
  return length < 0 ? 0 : length < capacity ? length : capacity - 1;
}
