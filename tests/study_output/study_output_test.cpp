// What write_study_arrays leaves: an archive numpy reads as the result's arrays, maps in
// the layout of OUT_M.xls that the map reader takes, one file per gap, and nothing at all
// when a write fails.
#include "study/study_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "map_file.h"
#include "study/npz_writer.h"
#include "study_archive.h"

#include "output_test_support.h"

namespace {

using namespace study_output_test;
using proxsim::OutputFormats;
using proxsim::StudyError;
using proxsim::StudyResult;

const OutputFormats npz_and_tsv{true, true, false};

class StudyArrays : public ScratchFolder {};

TEST_F(StudyArrays, OneGapGivesXYAndAMapOfNyByNxAndSeveralGivesAStackAndTheGaps) {
  if (!have_numpy()) GTEST_SKIP() << PROXSIM_PYTHON " with numpy is needed to read the archive back";
  struct Case {
    std::vector<double> gaps;
    std::vector<std::string> names, shapes;
  };
  const Case cases[] = {
      {{30}, {"x", "y", "intensity", "gap"}, {"7", "4", "4,7", "1"}},
      {{}, {"x", "y", "intensity"}, {"7", "4", "4,7"}},
      {{20, 30, 45.5}, {"x", "y", "intensity", "gap"}, {"7", "4", "3,4,7", "3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gaps.size());
    const StudyResult result = random_result(7, 4, c.gaps, 11);
    const std::vector<std::string> written = proxsim::write_study_arrays(result, path("s"), {});
    EXPECT_EQ(std::vector<std::string>{path("s.npz")}, written);
    const std::vector<LoadedArray> loaded = numpy_load(path("s.npz"));
    ASSERT_EQ(c.names.size(), loaded.size());
    const std::vector<double>* expected[] = {&result.x, &result.y, &result.intensity, &result.gaps};
    for (std::size_t k = 0; k < loaded.size(); ++k) {
      EXPECT_EQ(c.names[k], loaded[k].name);
      EXPECT_EQ("<f8", loaded[k].dtype);
      EXPECT_EQ(c.shapes[k], loaded[k].shape);
      EXPECT_TRUE(same_bits(*expected[k], loaded[k].values)) << c.names[k];
    }
  }
}

// The record beside the maps: texts as numpy unicode scalars (any UTF-8, a broken byte as
// U+FFFD, an empty text as ""), numbers as float64 arrays, in the archive's order; the
// source's error bound only where there is one.
TEST_F(StudyArrays, TheRecordSaysHowTheMapsWereMade) {
  if (!have_numpy()) GTEST_SKIP() << PROXSIM_PYTHON " with numpy is needed to read the archive back";
  StudyResult result = random_result(3, 2, {25}, 5);
  proxsim::StudyRecord record;
  record.unit = "nm";
  record.wavelengths = {365, 405};
  record.wavelength_weights = {0.75, 0.25};
  record.source = "{ shape = \"disc\", half_angle = 0.02, tolerance = 0.001 }";
  record.source_theta_x = {0, 0.01};
  record.source_theta_y = {-0.01, 0};
  record.source_weights = {0.5, 0.5};
  record.version = "9.8.7";
  record.study_text = "# µm, é, 日本, 𝄞\nbroken \xff byte\n";
  const struct {
    double error;  // the sampling's bound; 0 for none
  } cases[] = {{0}, {2.5e-4}};
  for (const auto& c : cases) {
    result.source_error = c.error;
    proxsim::write_study_arrays(result, path("r"), {}, &record);
    const std::string script =
        "import sys, numpy\n"
        "d = numpy.load(sys.argv[1])\n"
        "for k in d.files:\n"
        "    a = d[k]\n"
        "    print(k, a.dtype.kind, a.shape, ascii(a.item()) if a.dtype.kind == 'U' else a.tolist())\n";
    const std::string command = std::string(PROXSIM_PYTHON) + " -c \"" + script + "\" '" + path("r.npz") + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(nullptr, pipe);
    std::string out;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, got);
    ASSERT_EQ(0, pclose(pipe)) << out;
    EXPECT_NE(std::string::npos, out.find("gap f (1,) [25.0]\nunit U () 'nm'\nwavelength f (2,) [365.0, 405.0]\n"
                                          "wavelength_weight f (2,) [0.75, 0.25]\n"
                                          "source U () '{ shape = \"disc\", half_angle = 0.02, tolerance = 0.001 }'\n"
                                          "source_theta_x f (2,) [0.0, 0.01]\nsource_theta_y f (2,) [-0.01, 0.0]\n"
                                          "source_weight f (2,) [0.5, 0.5]\n"))
        << out;
    EXPECT_EQ(c.error > 0, out.find("source_error f () 0.00025\n") != std::string::npos) << out;
    EXPECT_NE(std::string::npos,
              out.find("model U () 'fresnel'\nversion U () '9.8.7'\n"
                       "study U () '# \\xb5m, \\xe9, \\u65e5\\u672c, \\U0001d11e\\nbroken \\ufffd byte\\n'\n"))
        << out;
  }
  // An empty text reads back as "".
  record.study_text.clear();
  proxsim::write_study_arrays(result, path("e"), {}, &record);
  const std::string command = std::string(PROXSIM_PYTHON) +
                              " -c \"import sys, numpy; print(repr(numpy.load(sys.argv[1])['study'].item()))\" '" +
                              path("e.npz") + "'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(nullptr, pipe);
  char line[64] = {};
  ASSERT_NE(nullptr, std::fgets(line, sizeof line, pipe));
  pclose(pipe);
  EXPECT_STREQ("''\n", line);
}

TEST_F(StudyArrays, TheTsvHasTheLayoutOfTheSheetsMap) {
  StudyResult r;
  r.x = {-1.5, 0, 2.25};
  r.y = {-0.5, 1e-7};
  r.gaps = {30};
  r.intensity = {0.0000005, 1, 0.1234565, 12.5, 0.0000015, -0.0};
  proxsim::write_study_arrays(r, path("m"), {false, true, false});
  EXPECT_EQ(std::vector<std::string>{"m.tsv"}, entries());
  // "%f" in the C locale: six decimals, rounded to nearest with ties to even on the
  // binary value, a TAB after every number, CR LF.
  EXPECT_EQ(
      "\t-1.500000\t0.000000\t2.250000\t\r\n"
      "-0.500000\t0.000000\t1.000000\t0.123456\t\r\n"
      "0.000000\t12.500000\t0.000002\t-0.000000\t\r\n",
      read(path("m.tsv")));
}

TEST_F(StudyArrays, EachGapHasATsvNamedByItsGapThatTheMapReaderTakes) {
  const StudyResult result = random_result(9, 5, {20, 0.1 + 0.2, 1e-5}, 3);
  const std::vector<std::string> written = proxsim::write_study_arrays(result, path("s"), npz_and_tsv);
  const std::vector<std::string> tsv = {"s_gap20.tsv", "s_gap0.30000000000000004.tsv", "s_gap1e-05.tsv"};
  ASSERT_EQ(4u, written.size());
  EXPECT_EQ(path("s.npz"), written[0]);
  for (std::size_t g = 0; g < 3; ++g) {
    SCOPED_TRACE(tsv[g]);
    EXPECT_EQ(path(tsv[g]), written[g + 1]);
    EXPECT_EQ(path(tsv[g]), proxsim::per_gap_path(result, g, path("s"), ".tsv"));
    proxsim_plot::intensity_map map;
    proxsim_plot::map_error error;
    ASSERT_TRUE(proxsim_plot::read_intensity_map(path(tsv[g]), map, error)) << error.line << ": " << error.reason;
    ASSERT_EQ(9u, map.x.size());
    ASSERT_EQ(5u, map.y.size());
    for (std::size_t j = 0; j < 5; ++j) {
      EXPECT_NEAR(result.y[j], map.y[j], 5e-7);
      for (std::size_t i = 0; i < 9; ++i) {
        char text[64];
        std::snprintf(text, sizeof text, "%.6f", result.at(g, j, i));
        EXPECT_EQ(std::strtod(text, nullptr), map.value(i, j)) << "row " << j << ", column " << i;
      }
    }
  }
  StudyResult one = result;
  one.gaps = {20};
  EXPECT_EQ("p.png", proxsim::per_gap_path(one, 0, "p", "png"));
}

TEST_F(StudyArrays, AWriteIntoAMissingFolderFailsNamingTheFileAndCreatesNothing) {
  const StudyResult result = random_result(3, 2, {30}, 1);
  try {
    proxsim::write_study_arrays(result, path("missing/s"), npz_and_tsv);
    FAIL() << "wrote into a folder that does not exist";
  } catch (const StudyError& e) {
    EXPECT_EQ(StudyError::Kind::file, e.kind());
    EXPECT_EQ(ENOENT, e.system_error());
    EXPECT_NE(std::string::npos, std::string(e.what()).find(path("missing/s.npz"))) << e.what();
  }
  EXPECT_TRUE(entries().empty());
}

TEST_F(StudyArrays, RefusesGapsThatShareAFileAndAResultOfTheWrongSizeWritingNothing) {
  StudyResult twice = random_result(3, 2, {30, 30}, 1);
  EXPECT_THROW(proxsim::write_study_arrays(twice, path("s"), npz_and_tsv), StudyError);
  StudyResult short_of_one = random_result(3, 2, {30}, 1);
  short_of_one.intensity.pop_back();
  EXPECT_THROW(proxsim::write_study_arrays(short_of_one, path("s"), npz_and_tsv), StudyError);
  EXPECT_TRUE(entries().empty());
}

// A disk that fills: files may grow to `limit` bytes, past which a write fails with EFBIG.
// Wherever the writing stops (in the archive, or in the second map after the archive and
// the first map are in place), none of the set is left, neither this run's nor the
// earlier run's files at those paths, and no temporary file.
TEST_F(StudyArrays, AWriteThatFailsPartWayLeavesNoFileOfTheSet) {
  StudyResult result = random_result(40, 30, {20, 30}, 5);
  // The second gap's numbers are long in text, so that its map is the largest file.
  for (std::size_t k = 40 * 30; k < result.intensity.size(); ++k) result.intensity[k] += 1e12;
  proxsim::write_study_arrays(result, path("whole"), npz_and_tsv);
  const std::size_t npz = read(path("whole.npz")).size();
  const std::size_t first_tsv = read(path("whole_gap20.tsv")).size();
  const std::size_t second_tsv = read(path("whole_gap30.tsv")).size();
  const std::size_t before_second = std::max(npz, first_tsv);
  ASSERT_LT(before_second, second_tsv);
  for (const std::string& name : entries()) std::filesystem::remove(path(name));
  for (const std::size_t limit : {npz / 2, (before_second + second_tsv) / 2}) {
    SCOPED_TRACE(limit);
    for (const char* earlier : {"s.npz", "s_gap20.tsv", "s_gap30.tsv"}) write(earlier, "an earlier run's file");
    const pid_t child = fork();
    if (child == 0) {
      signal(SIGXFSZ, SIG_IGN);
      const rlimit cap{limit, limit};
      setrlimit(RLIMIT_FSIZE, &cap);
      try {
        proxsim::write_study_arrays(result, path("s"), npz_and_tsv);
      } catch (const StudyError& e) {
        _exit(e.kind() == StudyError::Kind::file && e.system_error() == EFBIG ? 0 : 2);
      }
      _exit(1);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << "1: the write succeeded, 2: another error";
    EXPECT_EQ(std::vector<std::string>{}, entries());
  }
}

}  // namespace

namespace {

// `proxsim plot` reads back what a study writes: the archive's arrays to the bit, its unit
// and spectrum, the zip64 form of large archives too; what is no study archive is refused
// with the entry and the reason.
TEST_F(StudyArrays, ThePictureReaderTakesBackWhatTheArchiveHolds) {
  for (const std::vector<double>& gaps : {std::vector<double>{20, 30, 45.5}, std::vector<double>{25}}) {
    SCOPED_TRACE(gaps.size());
    const StudyResult result = random_result(7, 4, gaps, 17);
    proxsim::StudyRecord record;
    record.unit = "nm";
    record.wavelengths = {365};
    record.wavelength_weights = {1};
    record.source = "{ shape = \"sheet\", half_angle = 0.02 }";
    proxsim::write_study_arrays(result, path("a"), {}, &record);
    proxsim_plot::study_archive archive;
    std::string reason;
    ASSERT_TRUE(proxsim_plot::read_study_archive(path("a.npz"), archive, reason)) << reason;
    EXPECT_TRUE(same_bits(result.x, archive.result.x));
    EXPECT_TRUE(same_bits(result.y, archive.result.y));
    EXPECT_TRUE(same_bits(result.gaps, archive.result.gaps));
    EXPECT_TRUE(same_bits(result.intensity, archive.result.intensity));
    EXPECT_EQ("nm", archive.unit);
    EXPECT_EQ(record.source, archive.source);
    EXPECT_EQ(std::vector<double>{365}, archive.wavelengths);
  }
  // The zip64 form, as archives over 4 GiB have it.
  const StudyResult result = random_result(5, 3, {10, 20}, 3);
  const int out = open(path("z.npz").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(out, 0);
  ASSERT_TRUE(proxsim::npz::write_npz(out,
                                      {{"x", {5}, result.x.data()},
                                       {"y", {3}, result.y.data()},
                                       {"intensity", {2, 3, 5}, result.intensity.data()},
                                       {"gap", {2}, result.gaps.data()}},
                                      true));
  close(out);
  proxsim_plot::study_archive zip64;
  std::string reason;
  ASSERT_TRUE(proxsim_plot::read_study_archive(path("z.npz"), zip64, reason)) << reason;
  EXPECT_TRUE(same_bits(result.intensity, zip64.result.intensity));

  if (!have_numpy()) GTEST_SKIP() << PROXSIM_PYTHON " with numpy is needed to write the refused archives";
  const struct {
    const char* what;
    const char* python;  // writes r.npz
    const char* reason;
  } refused[] = {
      {"compressed", "numpy.savez_compressed('r.npz', x=numpy.arange(3.), y=numpy.arange(2.), intensity=numpy.ones((2, 3)))",
       "x.npy: the entry is compressed (numpy.savez_compressed); write it with numpy.savez"},
      {"no intensity", "numpy.savez('r.npz', x=numpy.arange(3.), y=numpy.arange(2.))",
       "the archive has no float64 array intensity; it is not a study's archive"},
      {"a wrong shape", "numpy.savez('r.npz', x=numpy.arange(3.), y=numpy.arange(2.), intensity=numpy.ones((3, 2)))",
       "intensity.npy: its shape is not (ny, nx) or (gaps, ny, nx) of the archive's x and y"},
      {"Fortran order", "numpy.savez('r.npz', x=numpy.arange(3.), y=numpy.arange(2.), intensity=numpy.asfortranarray(numpy.ones((2, 3))))",
       "intensity.npy: it is in Fortran order; write it in C order"},
      {"too few gaps", "numpy.savez('r.npz', x=numpy.arange(3.), y=numpy.arange(2.), intensity=numpy.ones((2, 2, 3)), gap=numpy.ones(3))",
       "gap.npy: it holds 3 gaps for 2 maps"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    const std::string command = "cd '" + path("") + "' && " + PROXSIM_PYTHON + " -c \"import numpy; " + c.python + "\"";
    ASSERT_EQ(0, std::system(command.c_str()));
    proxsim_plot::study_archive archive;
    EXPECT_FALSE(proxsim_plot::read_study_archive(path("r.npz"), archive, reason));
    EXPECT_EQ(c.reason, reason);
  }
}

}  // namespace
