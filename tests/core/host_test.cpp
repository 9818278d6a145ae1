// The shared library as a host uses it: loaded at run time, main3 looked up by name
// and called in the host's working folder, also from a thread with a small stack.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <string>

#include "sheet_builder.h"

namespace {

using test_support::file_exists;
using test_support::read_file;

void* call_main3(void* entry) {
  reinterpret_cast<void (*)()>(entry)();
  return nullptr;
}

TEST(Host, LoadsTheLibraryAndRunsMain3OnASmallStack) {
  void* library = dlopen(PROXSIM_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  void* entry = dlsym(library, "main3");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(nullptr, dlsym(library, "sim_state")) << "the state is not exported";
  EXPECT_EQ(nullptr, dlsym(library, "compute_field"));

  const std::string folder = test_support::make_scratch_folder();
  const test_support::working_folder inside(folder);
  ASSERT_TRUE(inside.entered());
  test_support::sheet_parameters p;
  p.x_steps = "30";
  p.y_steps = "30";
  test_support::write_file("IN_FM.txt",
                           test_support::make_sheet(p, {{"1", "0", "-3", "3", "-4", "4"}}));

  // 64 KiB of stack: far less than the reader's 560 KB cell grid.
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 64 * 1024);
  pthread_t thread;
  ASSERT_EQ(0, pthread_create(&thread, &attributes, call_main3, entry));
  pthread_join(thread, nullptr);
  ASSERT_TRUE(file_exists("OUT_M.xls"));
  const std::string first = read_file("OUT_M.xls");
  call_main3(entry);
  EXPECT_EQ(first, read_file("OUT_M.xls"));
  EXPECT_EQ(0u, first.find("\t-10.000000\t"));
  dlclose(library);
}

}  // namespace
