#include "platform/files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
// Windows file names are UTF-16; the library's paths are UTF-8.
bool widen(const char* path, wchar_t* wide, int capacity) {
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide, capacity) > 0;
}
enum { wide_path_capacity = 4096 };
#endif

// A short process-unique counter for temporary names.
unsigned next_temporary_number() {
  static unsigned counter = 0;
  return ++counter;
}

#ifndef _WIN32
// A run killed while it writes its map leaves its temporary "<map>.<pid>-<n>.tmp"
// behind. Before a new one is made, those of processes that no longer exist are
// removed, so that killed runs cannot pile them up. A process that exists (or that we
// may not signal) keeps its file; the worst a reused pid does is delay the clean-up.
bool is_digit_run(const char* text, const char** end) {
  const char* c = text;
  while (*c >= '0' && *c <= '9') ++c;
  *end = c;
  return c != text;
}

// True when the text at pid_dot is ".<pid>-<n>.tmp", and pid is not ours and names a
// process that no longer exists.
bool ends_as_stale_temporary(const char* pid_dot, long self) {
  if (*pid_dot != '.') return false;
  const char* pid_text = pid_dot + 1;
  const char* c = nullptr;
  if (!is_digit_run(pid_text, &c) || *c != '-' || c - pid_text > 9) return false;
  const char* number_end = nullptr;
  if (!is_digit_run(c + 1, &number_end) || std::strcmp(number_end, ".tmp") != 0) return false;
  const long pid = std::strtol(pid_text, nullptr, 10);
  if (pid <= 0 || pid == self) return false;
  return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// True when `name` is "<base>.<pid>-<n>.tmp" of a process that no longer exists; with
// any_suffix, "<base><anything>.<pid>-<n>.tmp", the temporary of any file whose name
// begins with base.
bool is_stale_temporary(const char* name, const char* base, std::size_t base_length, long self,
                        bool any_suffix) {
  if (std::strncmp(name, base, base_length) != 0) return false;
  if (!any_suffix) return ends_as_stale_temporary(name + base_length, self);
  // The pid's dot is the last dot but one: "<...>.<pid>-<n>.tmp".
  const char* tmp_dot = std::strrchr(name + base_length, '.');
  if (!tmp_dot || tmp_dot == name + base_length) return false;
  const char* pid_dot = tmp_dot - 1;
  while (pid_dot > name + base_length && *pid_dot != '.') --pid_dot;
  return ends_as_stale_temporary(pid_dot, self);
}

void remove_stale_temporaries(const char* target, bool any_suffix) {
  char folder[4096];
  const char* slash = std::strrchr(target, '/');
  const char* base = slash ? slash + 1 : target;
  if (!slash) {
    std::strcpy(folder, ".");
  } else {
    const std::size_t length = slash == target ? 1 : static_cast<std::size_t>(slash - target);
    if (length >= sizeof folder) return;
    std::memcpy(folder, target, length);
    folder[length] = 0;
  }
  const std::size_t base_length = std::strlen(base);
  if (base_length == 0) return;
  const long self = static_cast<long>(getpid());
#if defined(__linux__)
  // The folder is listed with getdents64 into a buffer of our own: opendir would take
  // its buffer from the heap, and a run allocates nothing.
  const int listing = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;
  alignas(8) static char entries[8192];
  for (;;) {
    const ssize_t got = getdents64(listing, entries, sizeof entries);
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      const dirent64* entry = reinterpret_cast<const dirent64*>(entries + at);
      at += entry->d_reclen;
      if (is_stale_temporary(entry->d_name, base, base_length, self, any_suffix))
        unlinkat(listing, entry->d_name, 0);
    }
  }
  close(listing);
#else
  DIR* listing = opendir(folder);
  if (!listing) return;
  while (const dirent* entry = readdir(listing)) {
    if (is_stale_temporary(entry->d_name, base, base_length, self, any_suffix))
      unlinkat(dirfd(listing), entry->d_name, 0);
  }
  closedir(listing);
#endif
}
#endif

}  // namespace

int open_read_descriptor(const char* path) {
#ifdef _WIN32
  wchar_t wide[wide_path_capacity];
  if (!widen(path, wide, wide_path_capacity)) {
    errno = EINVAL;
    return -1;
  }
  struct _stat64 info;
  if (_wstat64(wide, &info) == 0 && (info.st_mode & _S_IFDIR)) {
    errno = EISDIR;
    return -1;
  }
  return _wopen(wide, _O_RDONLY | _O_BINARY | _O_NOINHERIT);
#else
  const int descriptor = open(path, O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return -1;
  // A sheet is a file or a pipe, both of which end. A device such as /dev/zero never
  // would, and a folder has no text.
  struct stat info;
  if (fstat(descriptor, &info) != 0 || !(S_ISREG(info.st_mode) || S_ISFIFO(info.st_mode))) {
    const int reason = S_ISDIR(info.st_mode) ? EISDIR : ENODEV;
    close(descriptor);
    errno = reason;
    return -1;
  }
  return descriptor;
#endif
}

long long read_descriptor(int descriptor, void* buffer, long long capacity) {
  for (;;) {
#ifdef _WIN32
    const int got = _read(descriptor, buffer, static_cast<unsigned>(capacity));
#else
    const ssize_t got = read(descriptor, buffer, static_cast<std::size_t>(capacity));
#endif
    if (got >= 0) return static_cast<long long>(got);
    if (errno != EINTR) return -1;
  }
}

long long regular_file_size(int descriptor) {
#ifdef _WIN32
  struct _stat64 info;
  if (_fstat64(descriptor, &info) != 0 || !(info.st_mode & _S_IFREG)) return -1;
  return static_cast<long long>(info.st_size);
#else
  struct stat info;
  if (fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) return -1;
  return static_cast<long long>(info.st_size);
#endif
}

void close_descriptor(int descriptor) {
#ifdef _WIN32
  _close(descriptor);
#else
  close(descriptor);
#endif
}

std::FILE* open_for_reading(const char* path) {
  const int descriptor = open_read_descriptor(path);
  if (descriptor < 0) return nullptr;
#ifdef _WIN32
  std::FILE* file = _fdopen(descriptor, "rb");
#else
  std::FILE* file = fdopen(descriptor, "rb");
#endif
  if (!file) close_descriptor(descriptor);
  return file;
}

bool is_folder(const char* path) {
#ifdef _WIN32
  wchar_t wide[wide_path_capacity];
  struct _stat64 info;
  return widen(path, wide, wide_path_capacity) && _wstat64(wide, &info) == 0 && (info.st_mode & _S_IFDIR);
#else
  struct stat info;
  return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
#endif
}

bool remove_file(const char* path) {
#ifdef _WIN32
  wchar_t wide[wide_path_capacity];
  if (!widen(path, wide, wide_path_capacity)) return false;
  if (DeleteFileW(wide)) return true;
  return GetFileAttributesW(wide) == INVALID_FILE_ATTRIBUTES;
#else
  // Only files and links are removed: a device or a pipe at the path (/dev/null, say)
  // holds no file to remove and must survive a run, even one run by root.
  struct stat info;
  if (lstat(path, &info) != 0) return true;
  if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode) && !S_ISDIR(info.st_mode)) return true;
  if (unlink(path) == 0) return true;
  return lstat(path, &info) != 0;
#endif
}

void remove_stale_temporaries_of_prefix(const char* prefix) {
#ifndef _WIN32
  remove_stale_temporaries(prefix, true);
#else
  (void)prefix;
#endif
}

int create_temporary_descriptor_beside(const char* target, char* temp_path, int capacity) {
#ifndef _WIN32
  remove_stale_temporaries(target, false);
#endif
  for (int attempt = 0; attempt < 100; ++attempt) {
#ifdef _WIN32
    const unsigned long process = static_cast<unsigned long>(_getpid());
#else
    const unsigned long process = static_cast<unsigned long>(getpid());
#endif
    const int length = std::snprintf(temp_path, static_cast<std::size_t>(capacity), "%s.%lu-%u.tmp",
                                     target, process, next_temporary_number());
    if (length < 0 || length >= capacity) {
      errno = ENAMETOOLONG;
      return -1;
    }
#ifdef _WIN32
    wchar_t wide[wide_path_capacity];
    if (!widen(temp_path, wide, wide_path_capacity)) {
      errno = EINVAL;
      return -1;
    }
    // _O_EXCL rather than fopen's "x", which the system's msvcrt.dll does not know.
    const int descriptor = _wopen(wide, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                                  _S_IREAD | _S_IWRITE);
#else
    const int descriptor = open(temp_path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
#endif
    if (descriptor >= 0) return descriptor;
    if (errno != EEXIST) return -1;
  }
  return -1;
}

bool write_descriptor(int descriptor, const void* bytes, std::size_t size) {
  const char* at = static_cast<const char*>(bytes);
  while (size > 0) {
#ifdef _WIN32
    const int put = _write(descriptor, at, static_cast<unsigned>(size));
#else
    const ssize_t put = write(descriptor, at, size);
#endif
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (put == 0) {
      errno = ENOSPC;
      return false;
    }
    at += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

bool sync_and_close_descriptor(int descriptor) {
#ifdef _WIN32
  const bool synced = _commit(descriptor) == 0;
  return _close(descriptor) == 0 && synced;
#else
  const bool synced = fsync(descriptor) == 0;
  const int reason = errno;
  const bool closed = close(descriptor) == 0;
  if (!synced) errno = reason;
  return closed && synced;
#endif
}

bool truncate_regular_file(const char* path) {
#ifdef _WIN32
  wchar_t wide[wide_path_capacity];
  if (!widen(path, wide, wide_path_capacity)) return false;
  struct _stat64 info;
  if (_wstat64(wide, &info) != 0 || !(info.st_mode & _S_IFREG)) return false;
  const int descriptor = _wopen(wide, _O_WRONLY | _O_TRUNC | _O_BINARY | _O_NOINHERIT);
  return descriptor >= 0 && _close(descriptor) == 0;
#else
  struct stat info;
  if (lstat(path, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  const int descriptor = open(path, O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
  return descriptor >= 0 && close(descriptor) == 0;
#endif
}

std::FILE* create_temporary_beside(const char* target, char* temp_path, int capacity) {
  const int descriptor = create_temporary_descriptor_beside(target, temp_path, capacity);
  if (descriptor < 0) return nullptr;
#ifdef _WIN32
  std::FILE* file = _fdopen(descriptor, "wb");
#else
  std::FILE* file = fdopen(descriptor, "wb");
#endif
  if (!file) {
    close_descriptor(descriptor);
    remove_file(temp_path);
  }
  return file;
}

bool flush_and_close(std::FILE* file) {
  bool ok = std::fflush(file) == 0 && !std::ferror(file);
#ifdef _WIN32
  ok = ok && _commit(_fileno(file)) == 0;
#else
  ok = ok && fsync(fileno(file)) == 0;
#endif
  return std::fclose(file) == 0 && ok;
}

bool replace_file(const char* from, const char* to) {
#ifdef _WIN32
  wchar_t wide_from[wide_path_capacity];
  wchar_t wide_to[wide_path_capacity];
  if (!widen(from, wide_from, wide_path_capacity) || !widen(to, wide_to, wide_path_capacity))
    return false;
  return MoveFileExW(wide_from, wide_to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
  // Renaming over a device or a pipe would put a plain file in its place.
  struct stat info;
  if (lstat(to, &info) == 0 && !S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode) &&
      !S_ISDIR(info.st_mode)) {
    errno = EEXIST;
    return false;
  }
  return std::rename(from, to) == 0;
#endif
}
