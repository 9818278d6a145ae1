// A run allocates nothing on the heap: its tables and buffers are static, sized for the
// limits. This binary counts every malloc made while main3 runs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <string>

#include "proxsim.h"
#include "sheet_builder.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PROXSIM_COUNT_ALLOCATIONS 0  // the sanitizer owns malloc
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
#define PROXSIM_COUNT_ALLOCATIONS 0
#endif
#endif
#ifndef PROXSIM_COUNT_ALLOCATIONS
#define PROXSIM_COUNT_ALLOCATIONS 1
#endif

namespace {
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
[[maybe_unused]] void note() {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

#if PROXSIM_COUNT_ALLOCATIONS
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void __libc_free(void* pointer);
}

// The program's own allocator entries take precedence over the C library's.
extern "C" void* malloc(std::size_t size) {
  note();
  return __libc_malloc(size);
}
extern "C" void* calloc(std::size_t count, std::size_t size) {
  note();
  return __libc_calloc(count, size);
}
extern "C" void* realloc(void* pointer, std::size_t size) {
  note();
  return __libc_realloc(pointer, size);
}
extern "C" void free(void* pointer) { __libc_free(pointer); }
#endif

namespace {

TEST(Heap, Main3AllocatesNothing) {
  if (!PROXSIM_COUNT_ALLOCATIONS) GTEST_SKIP() << "a sanitizer build counts no allocations";
  const std::string folder = test_support::make_scratch_folder();
  const test_support::working_folder inside(folder);
  ASSERT_TRUE(inside.entered());
  test_support::sheet_parameters p;
  p.x_steps = "40";
  p.y_steps = "33";
  p.half_angle = "0.03";
  test_support::write_file("IN_FM.txt",
                           test_support::make_sheet(p, {{"1", "0", "-3", "3", "-4", "4"},
                                                        {"0.5", "-0.5", "1", "8", "-2", "2"}}));
  main3();  // a first run may fault in the static tables; it allocates nothing either
  ASSERT_TRUE(test_support::file_exists("OUT_M.xls"));
  counting = true;
  main3();
  counting = false;
  EXPECT_EQ(0, allocations.load()) << "a run";
  test_support::write_file("IN_FM.txt", "refused\n");
  counting = true;
  main3();
  counting = false;
  EXPECT_EQ(0, allocations.load()) << "a refused run";
  EXPECT_FALSE(test_support::file_exists("OUT_M.xls"));
}

}  // namespace
