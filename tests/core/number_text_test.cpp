// The sheet's number conversions against the C library's strtod in the C locale, and
// atoi's syntax with saturation.
#include "input/number_text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace {

void expect_same_as_strtod(const std::string& text) {
  char* end = nullptr;
  const double expected = std::strtod(text.c_str(), &end);
  int consumed = -1;
  const double got = parse_double_text(text.c_str(), &consumed);
  std::uint64_t expected_bits, got_bits;
  std::memcpy(&expected_bits, &expected, 8);
  std::memcpy(&got_bits, &got, 8);
  if (std::isnan(expected)) {
    EXPECT_TRUE(std::isnan(got)) << '"' << text << '"';
    EXPECT_EQ(std::signbit(expected), std::signbit(got)) << '"' << text << '"';
  } else {
    EXPECT_EQ(expected_bits, got_bits) << '"' << text << "\": " << expected << " vs " << got;
  }
  const long expected_length = end == text.c_str() ? 0 : end - text.c_str();
  EXPECT_EQ(expected_length, consumed) << '"' << text << '"';
}

TEST(NumberText, DoubleMatchesStrtodOnOddTexts) {
  ASSERT_NE(std::setlocale(LC_NUMERIC, "C"), nullptr);
  const std::string texts[] = {"",
                               " ",
                               "0.365",
                               "  20",
                               "\v\f\r 1.5",
                               "+3",
                               "-0",
                               "-0.0",
                               "+-1",
                               "--1",
                               "-+1",
                               ".5",
                               "5.",
                               ".",
                               "-.",
                               "1e3",
                               "1E-3",
                               "1e",
                               "1e+",
                               "1.5e+x",
                               "2.5 mm",
                               "0,365",
                               "\"0.5\"",
                               "1e400",
                               "-1e400",
                               "1e-400",
                               "4.9e-324",
                               "2.4703282292062327e-324",
                               "2.4703282292062328e-324",
                               "1e-320",
                               "1.7976931348623157e308",
                               "1.7976931348623158e308",
                               "1.7976931348623159e308",
                               "0x1p-1074",
                               "0x1p-1080",
                               "0x1.8p3",
                               "0X.8P1",
                               "0x",
                               "0x.",
                               "0x.p1",
                               "-0x10",
                               "0xg",
                               "0x1p",
                               "0x1.fffffffffffff8p1023",
                               "0x1p99999",
                               "inf",
                               "-INF",
                               "Infinity",
                               "infinit",
                               "nan",
                               "-nan",
                               "NaN(123)",
                               "nan(",
                               "nanx",
                               "1" + std::string(400, '0'),
                               "0." + std::string(400, '0') + "1",
                               "123456789012345678901234567890",
                               "0.1e-99999999999999999999",
                               "1e99999999999999999999",
                               "\xb5m",
                               "9.99999999999999999999999999e-1"};
  for (const auto& text : texts) expect_same_as_strtod(text);
}

TEST(NumberText, DoubleMatchesStrtodOnRandomTexts) {
  ASSERT_NE(std::setlocale(LC_NUMERIC, "C"), nullptr);
  std::mt19937_64 random(20261220);
  const std::string alphabet = "0123456789.eE+-xXpPaAfFinINtyY \t";
  for (int n = 0; n < 20000; ++n) {
    std::string text;
    const int length = static_cast<int>(random() % 12);
    for (int k = 0; k < length; ++k) text += alphabet[random() % alphabet.size()];
    expect_same_as_strtod(text);
  }
  for (int n = 0; n < 20000; ++n) {
    double value;
    const std::uint64_t bits = random();
    std::memcpy(&value, &bits, 8);
    char text[64];
    std::snprintf(text, sizeof text, n % 2 ? "%.17g" : "%a", value);
    expect_same_as_strtod(text);
  }
}

TEST(NumberText, IntegerSyntaxAndSaturation) {
  const struct {
    const char* text;
    std::int32_t value;
    int consumed;
  } cases[] = {
      {"", 0, 0},
      {"140", 140, 3},
      {"  -7", -7, 4},
      {"+12", 12, 3},
      {"12.9", 12, 2},
      {"1e3", 1, 1},
      {"0x10", 0, 1},
      {"- 1", 0, 0},
      {"abc", 0, 0},
      {"2147483647", 2147483647, 10},
      {"2147483648", std::numeric_limits<std::int32_t>::max(), 10},
      {"99999999999999999999", std::numeric_limits<std::int32_t>::max(), 20},
      {"-2147483648", std::numeric_limits<std::int32_t>::min(), 11},
      {"-99999999999", std::numeric_limits<std::int32_t>::min(), 12},
      {"4294967437", std::numeric_limits<std::int32_t>::max(), 10},  // 2^32 + 141 must not wrap
  };
  for (const auto& c : cases) {
    int consumed = -1;
    EXPECT_EQ(c.value, parse_int_text(c.text, &consumed)) << '"' << c.text << '"';
    EXPECT_EQ(c.consumed, consumed) << '"' << c.text << '"';
  }
}

}  // namespace
