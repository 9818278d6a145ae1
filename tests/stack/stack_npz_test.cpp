// A film stack's arrays in PREFIX.npz, read back by numpy: the depth axis, the sections and
// the swing curve, bit for bit.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "output_test_support.h"
#include "sheet_builder.h"
#include "stack/stack_output.h"
#include "study/study_output.h"

namespace {

using namespace study_output_test;

TEST(StackArchive, HoldsDepthsSectionsAndTheSwingCurve) {
  if (!have_numpy()) GTEST_SKIP() << PROXSIM_PYTHON " with numpy is needed to read the archive back";
  proxsim::StudyResult r;
  r.x = {0, 1, 2};
  r.y = {5, 6};
  r.gaps = {10, 20};
  r.depths = {0, 0.5, 1.5};
  for (int k = 0; k < 2 * 3 * 2 * 3; ++k) r.intensity.push_back(0.01 * k - 0.125);
  proxsim::SectionResult s;
  s.name = "lines";
  s.along = {-1, 0, 1, 2};
  s.depth = {0, 0.75, 1.5};
  for (int k = 0; k < 2 * 3 * 4; ++k) s.intensity.push_back(1.0 / (k + 3));
  r.sections = {s};
  r.swing = proxsim::SwingResult{{1, 1.1}, {0.5, 0.4}, {0.6, 0.7}, {0.2, 0.1}};
  const std::string prefix = test_support::make_scratch_folder() + "/stack";
  proxsim::write_study_arrays(r, prefix, proxsim::OutputFormats{});
  std::map<std::string, LoadedArray> loaded;
  for (const LoadedArray& a : numpy_load(prefix + ".npz")) loaded[a.name] = a;
  const auto expect = [&](const std::string& name, const std::string& shape, const std::vector<double>& values) {
    ASSERT_TRUE(loaded.count(name)) << name;
    EXPECT_EQ(loaded[name].shape, shape) << name;
    EXPECT_EQ(loaded[name].dtype, "<f8") << name;
    EXPECT_TRUE(same_bits(loaded[name].values, values)) << name;
  };
  expect("intensity", "2,3,2,3", r.intensity);
  expect("depth", "3", r.depths);
  expect("gap", "2", r.gaps);
  expect("section_lines", "2,3,4", s.intensity);
  expect("section_lines_along", "4", s.along);
  expect("section_lines_depth", "3", s.depth);
  expect("swing_thickness", "2", r.swing->thickness);
  expect("swing_absorbed", "2", r.swing->absorbed);
  EXPECT_EQ(proxsim::stack::swing_csv_text(*r.swing),
            "thickness,mean_intensity,absorbed,reflected\r\n1,0.5,0.6,0.2\r\n1.1,0.4,0.7,0.1\r\n");
}

}  // namespace
