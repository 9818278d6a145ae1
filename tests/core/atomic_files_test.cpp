// A set of files written together appears whole or not at all: what fails before the
// renames leaves every earlier file as it was and no temporary; a rename that fails after
// others succeeded says which files it left replaced.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/atomic_files.h"
#include "platform/files.h"

namespace {

class AtomicFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("proxsim_atomic_" + std::to_string(getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::string path(const std::string& name) const { return (folder_ / name).string(); }
  void write(const std::string& name, const std::string& text) const { std::ofstream(path(name)) << text; }
  std::string read(const std::string& name) const {
    std::ostringstream text;
    text << std::ifstream(path(name)).rdbuf();
    return text.str();
  }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::filesystem::path folder_;
};

// Writes "made by the writer" and fails, as a full disk would, when context is non-null.
bool written_by_callback(int descriptor, void* context) {
  if (context != nullptr) {
    errno = ENOSPC;
    return false;
  }
  static const char text[] = "made by the writer";
  return write_descriptor(descriptor, text, sizeof text - 1);
}

TEST_F(AtomicFiles, ASetIsWrittenWholeFromBytesAndFromAWriter) {
  write("b.txt", "an earlier run's file");
  const std::string a = path("a.txt"), b = path("b.txt");
  const atomic_file files[2] = {{a.c_str(), "bytes", 5, nullptr, nullptr},
                                {b.c_str(), nullptr, 0, written_by_callback, nullptr}};
  atomic_write_status status;
  ASSERT_TRUE(write_files_atomically(files, 2, &status)) << status.reason;
  EXPECT_EQ("bytes", read("a.txt"));
  EXPECT_EQ("made by the writer", read("b.txt"));
  EXPECT_EQ((std::vector<std::string>{"a.txt", "b.txt"}), entries());
}

// A failure before the renames, in the last file's writing or for a folder where a file
// should go: nothing of the set is replaced and no temporary stays.
TEST_F(AtomicFiles, AFailureBeforeTheRenamesLeavesEveryEarlierFileAndNoTemporary) {
  struct Case {
    const char* what;
    bool folder_in_place, writer_fails;
    int error;
    const char* reason;
  };
  const Case cases[] = {{"a full disk", false, true, ENOSPC, "cannot write the file: "},
                        {"a folder in place", true, false, EISDIR, "cannot replace the file: "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(path("c.txt"));
    write("a.txt", "earlier a");
    write("b.txt", "earlier b");
    if (c.folder_in_place) std::filesystem::create_directory(path("c.txt"));
    const std::string a = path("a.txt"), b = path("b.txt"), folder = path("c.txt");
    int fail = 1;
    const atomic_file files[3] = {{a.c_str(), "new a", 5, nullptr, nullptr},
                                  {b.c_str(), nullptr, 0, written_by_callback, c.writer_fails ? &fail : nullptr},
                                  {folder.c_str(), "new c", 5, nullptr, nullptr}};
    atomic_write_status status;
    ASSERT_FALSE(write_files_atomically(files, 3, &status));
    EXPECT_EQ(c.folder_in_place ? 2 : 1, status.failed);
    EXPECT_EQ(c.error, status.error);
    EXPECT_EQ(0, status.replaced);
    EXPECT_EQ(0u, std::string(status.reason).find(c.reason)) << status.reason;
    EXPECT_EQ("earlier a", read("a.txt"));
    EXPECT_EQ("earlier b", read("b.txt"));
    std::vector<std::string> left = {"a.txt", "b.txt"};
    if (c.folder_in_place) left.push_back("c.txt");
    EXPECT_EQ(left, entries());
  }
}

#ifndef _WIN32
// A pipe where the second file should go refuses its rename (a run never puts a plain
// file in a pipe's place) after the first file is in place: the message names both.
TEST_F(AtomicFiles, ARenameThatFailsAfterAnotherSaysWhichFileItLeftReplaced) {
  write("a.txt", "earlier a");
  ASSERT_EQ(0, mkfifo(path("b.pipe").c_str(), 0600));
  const std::string a = path("a.txt"), b = path("b.pipe");
  const atomic_file files[2] = {{a.c_str(), "new a", 5, nullptr, nullptr}, {b.c_str(), "new b", 5, nullptr, nullptr}};
  atomic_write_status status;
  ASSERT_FALSE(write_files_atomically(files, 2, &status));
  EXPECT_EQ(1, status.failed);
  EXPECT_EQ(1, status.replaced);
  EXPECT_EQ("new a", read("a.txt"));
  EXPECT_EQ((std::vector<std::string>{"a.txt", "b.pipe"}), entries());
  char message[2 * atomic_write_reason_capacity];
  describe_atomic_write_failure(files, &status, message, static_cast<int>(sizeof message));
  EXPECT_EQ(b + ": cannot replace the file: " + std::strerror(EEXIST) + "; " + a +
                ", before it, was already replaced by this write",
            message);
}
#endif

}  // namespace
