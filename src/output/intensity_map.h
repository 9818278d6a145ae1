// The intensity map writer: sim_state's normalised intensity as the tab-separated
// table "OUT_M.xls" (x coordinates across, y coordinates down, CR LF line ends).
#ifndef PROXSIM_OUTPUT_INTENSITY_MAP_H
#define PROXSIM_OUTPUT_INTENSITY_MAP_H

// Writes the map to `path`, atomically: the text goes to a temporary file beside it,
// which replaces `path` only after every write and the close have succeeded. On any
// failure the temporary file is removed, as is any earlier map at `path`, so that no
// map is ever partial or left over from another run. Returns true on success.
bool write_intensity_map_file(const char* path);

// The same for "OUT_M.xls" in the current working directory.
bool write_intensity_map();

// The errno value that made the last failed write fail (0 after a success), so that a
// front end can say why: no permission, disk full, a folder in the way.
int last_map_write_error();

// Removes the map at `path`, or truncates it to nothing where it cannot be removed;
// true when no map is left there.
bool discard_intensity_map(const char* path);

#endif
