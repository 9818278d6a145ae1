// The few file-system operations the library needs, with UTF-8 paths on every platform.
#ifndef PROXSIM_PLATFORM_FILES_H
#define PROXSIM_PLATFORM_FILES_H

#include <cstdio>

// Opens an existing file for binary reading; nullptr when it cannot be opened or is a
// directory.
std::FILE* open_for_reading(const char* path);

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
