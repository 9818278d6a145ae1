// Runs under hostile conditions: a sheet that is missing, unreadable, a folder, an
// endless device, a pipe or a gigabyte long; a map folder that is read-only, a folder in the map's place, a
// full disk, and a run killed before or while it writes. Every case must end with a
// definite status and never leave a partial map, an earlier run's map passed off as
// this run's, or temporary files that pile up.
//
// Cases that need the run to be refused access fork a child that drops root
// privileges, since the suite may run as root; cases with resource limits or kills
// fork too, so that the limit or the signal hits only the child.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "api/run_messages.h"
#include "input/input_sheet.h"
#include "output/intensity_map.h"
#include "run/run.h"
#include "sheet_builder.h"

namespace {

using test_support::file_exists;
using test_support::make_sheet;
using test_support::read_file;
using test_support::sheet_aperture;
using test_support::sheet_parameters;
using test_support::write_file;

const uid_t nobody = 65534;
const std::string earlier_map = "\t0.000000\t\r\n0.000000\t0.250000\t\r\n";

// What a child run reports back through a pipe; signal is set when it was killed.
struct child_result {
  int status = -1;
  int map_error = 0;
  int signal = 0;
  long max_rss_kb = 0;
  bool privileges_dropped = true;
};

run_status run_paths(const std::string& sheet, const std::string& map, run_progress_fn progress = nullptr,
                     void* context = nullptr) {
  run_options options = {};
  options.sheet_path = sheet.c_str();
  options.map_path = map.c_str();
  options.threads = 1;
  options.progress = progress;
  options.progress_context = context;
  return run_exposure(&options);
}

// Forks, lets `prepare` set up the child (limits, signals, privileges; false means the
// case cannot be arranged here), runs the sheet and reports the outcome.
child_result run_in_child(const std::string& sheet, const std::string& map, bool drop_privileges,
                          const std::function<void()>& prepare = {}, run_progress_fn progress = nullptr,
                          void* context = nullptr) {
  int channel[2];
  if (pipe(channel) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    int reply[3] = {-1, 0, 1};
    if (drop_privileges && geteuid() == 0 && (setgid(nobody) != 0 || setuid(nobody) != 0)) {
      reply[2] = 0;
      if (write(channel[1], reply, sizeof reply) < 0) _exit(2);
      _exit(1);
    }
    if (prepare) prepare();
    reply[0] = run_paths(sheet, map, progress, context);
    reply[1] = last_map_write_error();
    if (write(channel[1], reply, sizeof reply) < 0) _exit(2);
    _exit(0);
  }
  close(channel[1]);
  child_result result;
  int reply[3] = {-1, 0, 1};
  const ssize_t got = read(channel[0], reply, sizeof reply);
  close(channel[0]);
  int wait_status = 0;
  struct rusage usage = {};
  wait4(child, &wait_status, 0, &usage);
  if (got == static_cast<ssize_t>(sizeof reply)) {
    result.status = reply[0];
    result.map_error = reply[1];
    result.privileges_dropped = reply[2] != 0;
  }
  if (WIFSIGNALED(wait_status)) result.signal = WTERMSIG(wait_status);
  result.max_rss_kb = usage.ru_maxrss;
  return result;
}

sheet_parameters small_grid() {
  sheet_parameters p;
  p.wavelength = "0.365";
  p.gap = "20";
  p.half_angle = "0.03";
  p.x_steps = "8";
  p.y_steps = "6";
  return p;
}
const std::vector<sheet_aperture> slit = {{"1", "0", "-3", "3", "-20", "20"}};

// In a child: files may grow to `limit` bytes. A write beyond fails with EFBIG when
// SIGXFSZ is ignored, and kills the process (without a core file) when it is not.
void limit_file_size(rlim_t limit, sighandler_t on_excess) {
  const struct rlimit no_core = {0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  signal(SIGXFSZ, on_excess);
  const struct rlimit cap = {limit, limit};
  setrlimit(RLIMIT_FSIZE, &cap);
}

class Faults : public ::testing::Test {
 public:
  void SetUp() override {
    // Open to everyone, so that a child without privileges can work in it.
    ASSERT_EQ(0, chmod(folder_.c_str(), 0777));
  }
  void TearDown() override {
    std::error_code ignored;
    // Give back what a case took away, never following a link out of the folder.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_, ignored)) {
      if (entry.is_symlink(ignored)) continue;
      std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    }
    chmod(folder_.c_str(), 0777);
    std::filesystem::remove_all(folder_, ignored);
  }
  std::string path(const std::string& name) const { return folder_ + "/" + name; }
  void write_open_file(const std::string& name, const std::string& bytes, mode_t mode = 0666) {
    write_file(path(name), bytes);
    ASSERT_EQ(0, chmod(path(name).c_str(), mode));
  }
  // Every name in the folder that is neither the sheet nor the map.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    DIR* listing = opendir(folder_.c_str());
    while (const dirent* entry = readdir(listing)) {
      const std::string name = entry->d_name;
      if (name != "." && name != ".." && name != "IN_FM.txt" && name != "OUT_M.xls") names.push_back(name);
    }
    closedir(listing);
    return names;
  }
  // The map is absent, or empty where it could not be removed: never a result.
  void expect_no_map() const {
    if (file_exists(map_)) {
      EXPECT_EQ("", read_file(map_));
    }
    EXPECT_TRUE(leftovers().empty()) << leftovers().front();
  }

  // Runs a sheet of 141 columns and `y_steps` + 1 rows; its map, or "" on failure.
  std::string wide_map(const char* y_steps) {
    sheet_parameters p = small_grid();
    p.x_steps = "140";
    p.y_steps = y_steps;
    write_file(sheet_, make_sheet(p, slit));
    return run_paths(sheet_, map_) == run_ok ? read_file(map_) : std::string();
  }

  std::string folder_ = test_support::make_scratch_folder();
  std::string sheet_ = path("IN_FM.txt");
  std::string map_ = path("OUT_M.xls");
};


// ---- the sheet cannot be read --------------------------------------------------------

struct sheet_fault {
  const char* name;
  std::function<void(Faults*)> arrange;
  bool needs_unprivileged;
};

TEST_F(Faults, AnUnreadableSheetIsRefusedAndRemovesTheEarlierMap) {
  const std::string sheet = make_sheet(small_grid(), slit);
  const sheet_fault cases[] = {
      {"missing", [](Faults*) {}, false},
      {"no read permission", [&](Faults* f) { f->write_open_file("IN_FM.txt", sheet, 0000); }, true},
      {"a folder", [](Faults* f) { ASSERT_EQ(0, mkdir(f->path("IN_FM.txt").c_str(), 0777)); }, false},
      {"an endless device", [](Faults* f) { ASSERT_EQ(0, symlink("/dev/zero", f->path("IN_FM.txt").c_str())); },
       false},
  };
  for (const sheet_fault& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(sheet_);
    c.arrange(this);
    write_open_file("OUT_M.xls", earlier_map);
    const child_result result = run_in_child(sheet_, map_, c.needs_unprivileged);
    if (!result.privileges_dropped) {
      std::printf("skipped the '%s' case: cannot drop root privileges here\n", c.name);
      continue;
    }
    EXPECT_EQ(run_sheet_unreadable, result.status);
    expect_no_map();
  }
}

// ---- unusual but readable sheets -----------------------------------------------------

TEST_F(Faults, ASheetThatIsAPipeIsReadToItsEnd) {
  const std::string sheet = make_sheet(small_grid(), slit);
  write_file(sheet_, sheet);
  ASSERT_EQ(run_ok, run_paths(sheet_, map_));
  const std::string expected = read_file(map_);
  ASSERT_EQ(0, unlink(sheet_.c_str()));
  ASSERT_EQ(0, mkfifo(sheet_.c_str(), 0666));

  // The writer trickles the sheet in small pieces, so the reader sees short reads.
  const pid_t writer = fork();
  if (writer == 0) {
    const int out = open(sheet_.c_str(), O_WRONLY);
    for (std::size_t at = 0; out >= 0 && at < sheet.size(); at += 7) {
      const std::size_t length = std::min<std::size_t>(7, sheet.size() - at);
      if (write(out, sheet.data() + at, length) != static_cast<ssize_t>(length)) _exit(1);
      usleep(200);
    }
    _exit(out >= 0 && close(out) == 0 ? 0 : 1);
  }
  EXPECT_EQ(run_ok, run_paths(sheet_, map_));
  int writer_status = 0;
  waitpid(writer, &writer_status, 0);
  EXPECT_TRUE(WIFEXITED(writer_status) && WEXITSTATUS(writer_status) == 0);
  EXPECT_EQ(expected, read_file(map_));
}

// A sheet of 1 GiB: 686 apertures, the last of them on a line that begins with a hole
// of a billion zero bytes (a sparse file, so the disk stays empty). The zeros fall into
// the never converted first column; the aperture's own cells come after them, at the
// very end of the file, so the map shows whether the sheet was read to its end.
TEST_F(Faults, AGigabyteSheetIsReadToItsEndInBoundedMemory) {
  sheet_parameters p = small_grid();
  p.x_steps = "2";
  p.y_steps = "2";
  p.aperture_count = "686";
  std::vector<sheet_aperture> rows(685, sheet_aperture{"0", "0", "0", "0", "0", "0"});
  const std::string head = make_sheet(p, rows);
  const std::string last_row = "\t1\t0\t-3\t3\t-20\t20\r\n";
  write_file(path("short.txt"), head + last_row);
  ASSERT_EQ(run_ok, run_paths(path("short.txt"), map_));
  const std::string expected = read_file(map_);
  ASSERT_EQ(0, unlink(path("short.txt").c_str()));

  const off_t size = off_t{1} << 30;
  write_file(sheet_, head);
  const int out = open(sheet_.c_str(), O_WRONLY);
  ASSERT_GE(out, 0);
  ASSERT_EQ(static_cast<ssize_t>(last_row.size()),
            pwrite(out, last_row.data(), last_row.size(), size - static_cast<off_t>(last_row.size())));
  ASSERT_EQ(0, close(out));

  const child_result result = run_in_child(sheet_, map_, false);
  EXPECT_EQ(run_ok, result.status);
  EXPECT_EQ(expected, read_file(map_));
  // The reader streams the file: its memory stays far below the sheet's size.
  EXPECT_LT(result.max_rss_kb, 256 * 1024);
}

// A sheet past 2 GiB is no sheet: a file that long is refused before it is read, and a pipe
// that never ends once it passes the limit, in bounded memory, with EFBIG for the message.
TEST_F(Faults, ASheetPastTheLimitIsRefusedWhetherFileOrEndlessPipe) {
  const int out = open(sheet_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  ASSERT_GE(out, 0);
  ASSERT_EQ(0, ftruncate(out, static_cast<off_t>(max_sheet_bytes) + 1));
  ASSERT_EQ(0, close(out));
  write_open_file("OUT_M.xls", earlier_map);
  EXPECT_EQ(run_sheet_unreadable, run_paths(sheet_, map_));
  EXPECT_EQ(EFBIG, last_sheet_open_error());
  expect_no_map();
  // Exactly at the limit it is still a sheet (of zero bytes, which read as empty cells).
  ASSERT_EQ(0, truncate(sheet_.c_str(), static_cast<off_t>(max_sheet_bytes)));
  EXPECT_TRUE(read_input_sheet_file(sheet_.c_str()));

  ASSERT_EQ(0, unlink(sheet_.c_str()));
  ASSERT_EQ(0, mkfifo(sheet_.c_str(), 0666));
  const pid_t writer = fork();
  if (writer == 0) {
    signal(SIGPIPE, SIG_DFL);
    const int pipe_end = open(sheet_.c_str(), O_WRONLY);
    static const char zeros[1 << 16] = {};
    while (pipe_end >= 0 && write(pipe_end, zeros, sizeof zeros) > 0) {
    }
    _exit(0);
  }
  const child_result result = run_in_child(sheet_, map_, false);
  kill(writer, SIGKILL);
  waitpid(writer, nullptr, 0);
  EXPECT_EQ(run_sheet_unreadable, result.status);
  EXPECT_LT(result.max_rss_kb, 256 * 1024);
  expect_no_map();
  char message[512];
  describe_run_status(run_sheet_unreadable, "IN_FM.txt", "OUT_M.xls", EFBIG, 0, message, sizeof message);
  EXPECT_STREQ("IN_FM.txt: cannot read the sheet: it holds more than 2 GiB (2147483648 bytes), the most a sheet "
               "may; its cells need 550 kB at most",
               message);
}

// ---- the map cannot be written -------------------------------------------------------

TEST_F(Faults, AReadOnlyMapFolderLeavesNoMap) {
  write_open_file("IN_FM.txt", make_sheet(small_grid(), slit));
  struct case_ {
    const char* name;
    bool earlier;
    mode_t earlier_mode;
  };
  const case_ cases[] = {{"no earlier map", false, 0}, {"a writable earlier map", true, 0666}};
  for (const case_& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(0, chmod(folder_.c_str(), 0777));
    unlink(map_.c_str());
    if (c.earlier) write_open_file("OUT_M.xls", earlier_map, c.earlier_mode);
    ASSERT_EQ(0, chmod(folder_.c_str(), 0555));
    const child_result result = run_in_child(sheet_, map_, true);
    ASSERT_EQ(0, chmod(folder_.c_str(), 0777));
    if (!result.privileges_dropped) GTEST_SKIP() << "cannot drop root privileges here";
    EXPECT_EQ(run_map_not_written, result.status);
    EXPECT_EQ(EACCES, result.map_error);
    // An earlier map that cannot be removed from the folder is emptied instead.
    expect_no_map();
  }
}

TEST_F(Faults, AFolderInPlaceOfTheMapIsLeftAsItIs) {
  write_file(sheet_, make_sheet(small_grid(), slit));
  ASSERT_EQ(0, mkdir(map_.c_str(), 0777));
  write_file(path("OUT_M.xls/note.txt"), "kept");
  EXPECT_EQ(run_map_not_written, run_paths(sheet_, map_));
  EXPECT_EQ(EISDIR, last_map_write_error());
  EXPECT_EQ("kept", read_file(path("OUT_M.xls/note.txt")));
  EXPECT_TRUE(leftovers().empty()) << leftovers().front();
}

// A pipe at the map's path (as /dev/null would be for a host run by root) is neither
// replaced by a file nor removed, whether the run is refused or computes its map.
TEST_F(Faults, APipeInPlaceOfTheMapIsLeftAsItIs) {
  ASSERT_EQ(0, mkfifo(map_.c_str(), 0666));
  struct case_ {
    const char* name;
    const char* x_steps;
    run_status status;
  };
  for (const case_& c : {case_{"refused", "0", run_x_steps_out_of_range},
                         case_{"computed", "4", run_map_not_written}}) {
    SCOPED_TRACE(c.name);
    sheet_parameters p = small_grid();
    p.x_steps = c.x_steps;
    write_file(sheet_, make_sheet(p, slit));
    EXPECT_EQ(c.status, run_paths(sheet_, map_));
    struct stat info;
    ASSERT_EQ(0, lstat(map_.c_str(), &info));
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_TRUE(leftovers().empty()) << leftovers().front();
  }
}

// A file-size limit in a child stands for a full disk: the write fails with EFBIG at
// the first byte past the limit. Limits at the start, inside the first line, in the
// middle and one byte short of the whole map must all leave no map; a limit of
// exactly the map's size lets it through.
TEST_F(Faults, AFullDiskAnywhereInTheMapLeavesNoMap) {
  const std::string full_map = wide_map("140");
  ASSERT_FALSE(full_map.empty());
  const rlim_t size = full_map.size();
  for (const rlim_t limit : {rlim_t{0}, rlim_t{1}, rlim_t{100}, size / 2, size - 1, size}) {
    SCOPED_TRACE("file size limit " + std::to_string(limit));
    write_file(map_, earlier_map);
    const child_result result =
        run_in_child(sheet_, map_, false, [limit] { limit_file_size(limit, SIG_IGN); });
    if (limit == size) {
      EXPECT_EQ(run_ok, result.status);
      EXPECT_EQ(full_map, read_file(map_));
    } else {
      EXPECT_EQ(run_map_not_written, result.status);
      EXPECT_EQ(EFBIG, result.map_error);
      expect_no_map();
    }
  }
}

// ---- a run killed midway -------------------------------------------------------------

// Tells the parent how far the run has got, then waits to be killed at that point.
bool report_and_wait(int sources_done, int, void* context) {
  const int* at = static_cast<const int*>(context);
  if (sources_done == at[0]) {
    const char byte = 1;
    if (write(at[1], &byte, 1) == 1) {
      for (;;) pause();
    }
  }
  return true;
}

TEST_F(Faults, ARunKilledWhileComputingKeepsTheEarlierMap) {
  write_file(sheet_, make_sheet(small_grid(), slit));
  ASSERT_EQ(run_ok, run_paths(sheet_, map_));
  const std::string earlier = read_file(map_);
  std::vector<sheet_aperture> other = slit;
  other[0].x2 = "5";
  write_file(sheet_, make_sheet(small_grid(), other));
  for (const int sources_done : {1, 40, int{disc_source_points}}) {
    SCOPED_TRACE("killed after source " + std::to_string(sources_done));
    int channel[2];
    ASSERT_EQ(0, pipe(channel));
    int context[2] = {sources_done, channel[1]};
    const pid_t child = fork();
    if (child == 0) {
      run_paths(sheet_, map_, report_and_wait, context);
      _exit(0);
    }
    close(channel[1]);
    char byte = 0;
    ASSERT_EQ(1, read(channel[0], &byte, 1));
    close(channel[0]);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_EQ(earlier, read_file(map_));
    EXPECT_TRUE(leftovers().empty()) << leftovers().front();
  }
}

// SIGXFSZ with its default action kills the run in the middle of writing the map's
// temporary file, which stays behind half written. The map in place is untouched,
// and the next run clears the dead run's temporary file, so kills cannot pile them up.
TEST_F(Faults, ARunKilledWhileWritingLeavesTheEarlierMapAndNoPileOfTemporaries) {
  const std::string earlier = wide_map("40");
  ASSERT_FALSE(earlier.empty());
  for (int kill_number = 1; kill_number <= 3; ++kill_number) {
    SCOPED_TRACE("kill " + std::to_string(kill_number));
    const rlim_t limit = earlier.size() / 2;
    const child_result result =
        run_in_child(sheet_, map_, false, [limit] { limit_file_size(limit, SIG_DFL); });
    EXPECT_EQ(SIGXFSZ, result.signal);
    EXPECT_EQ(earlier, read_file(map_));
    EXPECT_LE(leftovers().size(), 1u);
  }
  ASSERT_EQ(run_ok, run_paths(sheet_, map_));
  EXPECT_EQ(earlier, read_file(map_));
  EXPECT_TRUE(leftovers().empty()) << leftovers().front();
}

}  // namespace
