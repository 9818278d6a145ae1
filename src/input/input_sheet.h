// The input sheet reader: "IN_FM.txt" into the parameters and aperture table of sim_state.
#ifndef PROXSIM_INPUT_INPUT_SHEET_H
#define PROXSIM_INPUT_INPUT_SHEET_H

enum : int {
  sheet_columns = 8,
  sheet_lines = 700,
  sheet_cell_chars = 100,    // 99 characters and the end marker
  first_aperture_line = 14,  // sheet row 15
};

// The cell grid of the last read, indexed [column][line][position] from 0: sheet row r
// is line r - 1 and sheet column k is column k - 1. Static rather than automatic
// storage so that a host thread with a small stack can run the library.
extern char FIN[sheet_columns][sheet_lines][sheet_cell_chars];

// The longest sheet read: 2 GiB, far beyond the 8 columns of 700 lines of 99 characters
// that the cells keep (550 kB), and short enough that a pipe that never ends is refused in
// a second or two instead of read forever.
constexpr long long max_sheet_bytes = 1LL << 31;

// Splits the file at `path` into FIN and converts the parameter cells and the first
// aperture_count aperture rows (at most 686) into sim_state. Returns false, and changes
// nothing in sim_state, when the file cannot be opened, is not a regular file or pipe, or
// holds more than max_sheet_bytes before any 0x1A byte ends it (last_sheet_open_error is
// then EFBIG).
bool read_input_sheet_file(const char* path);

// The same for "IN_FM.txt" in the current working directory.
bool read_input_sheet();

// The errno value with which the last read could not open its sheet (0 after an open
// that succeeded), so that a front end can say why without opening it again.
int last_sheet_open_error();

// The splitting alone, fed in pieces, for readers of other sources (and the tests).
// begin clears FIN; feed takes the next bytes of the sheet in file order and returns
// false once the sheet has ended at a 0x1A byte; end stores the last end marker.
struct sheet_splitter {
  int column;
  int line;
  int position;
  bool ended;
};
void begin_sheet_split(sheet_splitter* splitter);
bool feed_sheet_split(sheet_splitter* splitter, const unsigned char* bytes, long long size);
void end_sheet_split(sheet_splitter* splitter);

// Converts the cells of FIN into sim_state, as a read does after splitting.
void convert_sheet_cells();

#endif
