// The explorer page's size filter, on the examples it must reproduce.
#include <gtest/gtest.h>

#include <regex>

#include "server/pages/size_format.hpp"

using server::filesizeformat;

TEST(FileSizeFormat, MatchesTheExamples) {
  struct Case {
    double value;
    bool binary;
    const char* text;
  };
  // The unit is chosen before rounding: 999999 / 1000 is 999.999, which prints as 1000.00 kB and
  // does not move up to 1.00 MB. Below the first unit the fraction is dropped, so 999.9 gives 999
  // Bytes. Past YB there is no further unit, so 1e27 stays at 1000.00 YB.
  const Case cases[] = {
      {0, false, "0 Bytes"},
      {1, false, "1 Byte"},
      {2, false, "2 Bytes"},
      {999, false, "999 Bytes"},
      {999.9, false, "999 Bytes"},
      {1000, false, "1.00 kB"},
      {1536, false, "1.54 kB"},
      {999999, false, "1000.00 kB"},
      {1000000, false, "1.00 MB"},
      {123456789, false, "123.46 MB"},
      {2500000000, false, "2.50 GB"},
      {1e12, false, "1.00 TB"},
      {1e24, false, "1.00 YB"},
      {1e27, false, "1000.00 YB"},
      {1023, true, "1023 Bytes"},
      {1024, true, "1.00 KiB"},
      {1536, true, "1.50 KiB"},
      {1048576, true, "1.00 MiB"},
      {1, true, "1 Byte"},
      {-0.0, false, "0 Bytes"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(filesizeformat(c.value, c.binary), c.text) << c.value << (c.binary ? " binary" : "");
}

TEST(FileSizeFormat, AbsentValueIsEmpty) {
  EXPECT_EQ(filesizeformat(std::optional<double>{}), "");
  // Without the second argument the base is 1000; in binary the same value would still be below
  // 1024 and print as bytes.
  EXPECT_EQ(filesizeformat(std::optional<double>{1000.0}), "1.00 kB");
}

TEST(FileSizeFormat, PastTheLastUnitKeepsEveryDigit) {
  // 1e90 bytes is just under 1e66 YB in floating point: 66 digits, none cut off.
  std::string text = filesizeformat(1e90, false);
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d{66}\.\d\d YB)"))) << text;
  // 1024^8 is about 1.209e24, so 1e300 becomes about 8.27e275 YiB, which has 276 digits before the
  // point.
  text = filesizeformat(1e300, true);
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d{276}\.\d\d YiB)"))) << text;
}
