// Scratch folders and small files for the picture tests.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace plot_test {

// A fresh folder per test, removed afterwards.
class scratch_folder : public ::testing::Test {
 protected:
  void SetUp() override {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    folder_ = std::filesystem::temp_directory_path() /
              ("proxsim_plot_" + std::string(info->test_suite_name()) + "_" + info->name() + "_" +
               std::to_string(::getpid()));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::string path(const std::string& name) const { return (folder_ / name).string(); }
  std::string write(const std::string& name, const std::string& text) const {
    std::ofstream(path(name), std::ios::binary) << text;
    return path(name);
  }
  static std::string read(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  std::filesystem::path folder_;
};

// A map in the writer's own layout: x from -10 to 10 and y from -5 to 5 in steps of 1,
// intensity 1 inside |x| <= 3, |y| <= 2 and 0 elsewhere, except a value of 0.25 at
// (x = 7, y = -3).
inline std::string block_map_text() {
  std::string text = "\t";
  for (int i = -10; i <= 10; ++i) text += std::to_string(i) + ".000000\t";
  text += "\r\n";
  for (int j = -5; j <= 5; ++j) {
    text += std::to_string(j) + ".000000\t";
    for (int i = -10; i <= 10; ++i) {
      const bool inside = i >= -3 && i <= 3 && j >= -2 && j <= 2;
      text += i == 7 && j == -3 ? "0.250000\t" : inside ? "1.000000\t" : "0.000000\t";
    }
    text += "\r\n";
  }
  return text;
}

}  // namespace plot_test
