// The npz archive: its CRC-32 against the plain bit-by-bit division, and archives of
// several shapes, in the plain and the zip64 form, read back by numpy bit for bit.
#include "study/npz_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>

#include "output_test_support.h"

namespace {

using namespace study_output_test;

// The CRC as the polynomial division it is, one bit at a time: the twin of the sliced one.
std::uint32_t crc32_bitwise(const unsigned char* p, std::size_t size) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t k = 0; k < size; ++k) {
    crc ^= p[k];
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1u) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return ~crc;
}

TEST(Crc32, GivesTheCheckValueOfTheZipCrc) {
  // The catalogue's check value of CRC-32/ISO-HDLC, the CRC of zip and zlib.
  EXPECT_EQ(0xCBF43926u, proxsim::npz::crc32(0, "123456789", 9));
  EXPECT_EQ(0u, proxsim::npz::crc32(0, "", 0));
}

TEST(Crc32, EqualsTheBitwiseDivisionForEveryLengthAndAlignmentAndContinues) {
  std::mt19937 random(20261220);
  std::vector<unsigned char> bytes(300);
  for (unsigned char& b : bytes) b = static_cast<unsigned char>(random());
  for (std::size_t start = 0; start < 8; ++start) {
    for (std::size_t size = 0; size + start <= bytes.size(); size += 1 + size / 8) {
      const unsigned char* p = bytes.data() + start;
      const std::uint32_t whole = proxsim::npz::crc32(0, p, size);
      ASSERT_EQ(crc32_bitwise(p, size), whole) << "start " << start << ", size " << size;
      const std::size_t cut = size / 3;
      EXPECT_EQ(whole, proxsim::npz::crc32(proxsim::npz::crc32(0, p, cut), p + cut, size - cut));
    }
  }
}

TEST(NpyHeader, FillsWholeBlocksOf64BytesAndEndsInANewline) {
  for (const std::vector<std::size_t>& shape :
       {std::vector<std::size_t>{1}, {20001}, {3, 20001, 20001}, {123456789, 987654321}}) {
    const std::string header = proxsim::npz::npy_header(shape);
    EXPECT_EQ(0u, header.size() % 64) << header;
    EXPECT_EQ('\n', header.back());
    EXPECT_EQ(std::string("\x93NUMPY\x01\x00", 8), header.substr(0, 8));
    EXPECT_EQ(header.size() - 10, static_cast<unsigned char>(header[8]) + 256u * static_cast<unsigned char>(header[9]));
  }
}

class NpzArchive : public ScratchFolder {};

TEST_F(NpzArchive, NumpyReadsEveryArrayBackBitForBitInThePlainAndTheZip64Form) {
  if (!have_numpy()) GTEST_SKIP() << PROXSIM_PYTHON " with numpy is needed to read the archive back";
  std::mt19937_64 random(7);
  // Arbitrary bit patterns: signed zeros, subnormals, infinities and NaNs survive too.
  std::vector<double> values(2 * 3 * 5 + 7 + 1);
  for (double& v : values) {
    const std::uint64_t bits = random();
    std::memcpy(&v, &bits, sizeof v);
  }
  values[0] = -0.0;
  const std::vector<proxsim::npz::Array> arrays = {
      {"cube", {2, 3, 5}, values.data()},
      {"line", {7}, values.data() + 30},
      {"one", {1, 1}, values.data() + 37},
  };
  for (const bool zip64 : {false, true}) {
    SCOPED_TRACE(zip64 ? "zip64" : "plain");
    const std::string file = path(zip64 ? "big.npz" : "small.npz");
    const int descriptor = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(descriptor, 0);
    ASSERT_TRUE(proxsim::npz::write_npz(descriptor, arrays, zip64));
    ASSERT_EQ(0, ::close(descriptor));
    const std::vector<LoadedArray> loaded = numpy_load(file);
    ASSERT_EQ(3u, loaded.size());
    const char* shapes[] = {"2,3,5", "7", "1,1"};
    for (std::size_t k = 0; k < 3; ++k) {
      EXPECT_EQ(arrays[k].name, loaded[k].name);
      EXPECT_EQ("<f8", loaded[k].dtype);
      EXPECT_EQ("C", loaded[k].order);
      EXPECT_EQ(shapes[k], loaded[k].shape);
      std::size_t count = 1;
      for (const std::size_t n : arrays[k].shape) count *= n;
      EXPECT_TRUE(same_bits(std::vector<double>(arrays[k].data, arrays[k].data + count), loaded[k].values))
          << arrays[k].name;
    }
  }
}

}  // namespace
