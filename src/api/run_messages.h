// What a run says about itself, in the terms of the user's spreadsheet: cell names such
// as "C8", the value as the sheet wrote it, and the reason a run was refused or failed.
// Shared by the C API and the sheet checker of the proxsim program.
#ifndef PROXSIM_API_RUN_MESSAGES_H
#define PROXSIM_API_RUN_MESSAGES_H

#include "run/run.h"

// Room for a cell name ("H700" and its end, with room to spare).
enum : int { cell_name_capacity = 16 };

// The spreadsheet name of cell (column, line) of the cell grid, counted from 0: (2, 7) is
// "C8", sheet column C, sheet row 8.
void sheet_cell_name(int column, int line, char* name);

// The number text at the start of cell (column, line) as the run reads it, leading white
// space skipped, non-printing bytes shown as \xNN; as an integer when `as_count`. Empty
// when the cell holds no number. Returns the length.
int cell_number_text(int column, int line, bool as_count, char* text, int capacity);

// The cell's whole text for a message: white space trimmed at both ends, non-printing
// bytes shown as \xNN, cut to about 40 characters with "...". Returns the length.
int cell_display_text(int column, int line, char* text, int capacity);

// After a read, every refusal that the values now in sim_state earn, in the order in
// which the run tests them (the run reports the first). Returns how many there are;
// at most `capacity` are stored. sim_state is left as it was.
int collect_run_refusals(run_status* refusals, int capacity);

// One line saying why a run ended with `status` (nothing for run_ok), naming the file,
// the cells and the reason, from the values of the last read. `system_error` is the errno
// of a failed open or write, `sources_done` the source points done before a stop.
// Returns the length; the text is cut to `capacity`.
int describe_run_status(run_status status, const char* sheet_path, const char* map_path,
                        int system_error, int sources_done, char* text, int capacity);

// Why the sheet at `path` cannot be opened now, as an errno: EISDIR for a folder, 0 when
// it opens.
int sheet_open_error(const char* path);

#endif
