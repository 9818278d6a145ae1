// The few file-system operations the library needs, with UTF-8 paths on every platform.
#ifndef PROXSIM_PLATFORM_FILES_H
#define PROXSIM_PLATFORM_FILES_H

#include <cstddef>
#include <cstdio>

// The run itself works on plain descriptors with buffers of its own, so that reading a
// sheet and writing a map allocate nothing; front ends may use the FILE forms below.

// Opens an existing sheet for binary reading: a regular file or a pipe (a device would
// never end, a folder has no text). -1, with errno set, when it cannot be opened.
int open_read_descriptor(const char* path);

// Reads up to `capacity` bytes; the count, 0 at the end, -1 on an error.
long long read_descriptor(int descriptor, void* buffer, long long capacity);

void close_descriptor(int descriptor);

// The size in bytes of the regular file open at descriptor; -1 for a pipe (whose length
// is known only once it ends) or on an error. Lets a reader refuse a file over its limit
// before reading it.
long long regular_file_size(int descriptor);

// Creates a new file beside `target` (same folder) that no other process has open, for
// binary writing; its name goes into `temp_path` (of `capacity` bytes). -1 on failure.
int create_temporary_descriptor_beside(const char* target, char* temp_path, int capacity);

// Removes the temporaries ("<name>.<pid>-<n>.tmp") that killed processes left of every
// file whose name begins with `prefix` ("out/run" reaches out/run.npz.<pid>-1.tmp and
// out/run_gap20.tsv.<pid>-3.tmp). Those of live processes stay.
void remove_stale_temporaries_of_prefix(const char* prefix);

// Writes all `size` bytes; false on any failure (errno set).
bool write_descriptor(int descriptor, const void* bytes, std::size_t size);

// Flushes the file's data to the disk and closes it; false on any failure.
bool sync_and_close_descriptor(int descriptor);

// Empties an existing regular file; false when it cannot (and leaves anything else alone).
bool truncate_regular_file(const char* path);

// Opens an existing file for binary reading; nullptr when it cannot be opened or is a
// directory.
std::FILE* open_for_reading(const char* path);

// True when a folder stands at path.
bool is_folder(const char* path);

// Removes a file; true when it is gone afterwards.
bool remove_file(const char* path);

// Creates a new file that no other process has open, beside `target` (same folder), for
// binary writing. Its name is written into `temp_path` (of `capacity` bytes).
std::FILE* create_temporary_beside(const char* target, char* temp_path, int capacity);

// Flushes a written file's data to the disk and closes it; false on any failure.
bool flush_and_close(std::FILE* file);

// Renames `from` over `to`, replacing an existing file in one step.
bool replace_file(const char* from, const char* to);

#endif
