// The record a running server keeps in its data directory, read back by a later panel as
// outside input: anything but a whole, plausible record is no record.
#include <gtest/gtest.h>

#include "settings/server_record.hpp"

namespace {

using settings::ServerRecord;

// The first and last records sit on the accepted limits: pid 1 with start time and port 0, then
// the largest 32-bit signed pid, the largest unsigned 64-bit start time and port 65535. A start
// time read through a signed or floating type would not come back equal.
TEST(ServerRecord, ReadsBackWhatItWrites) {
  for (const ServerRecord record : {ServerRecord{1, 0, 0}, ServerRecord{4242, 987654321, 8080},
                                    ServerRecord{0x7fffffff, UINT64_MAX, 65535}}) {
    EXPECT_EQ(settings::parse_server_record(settings::format_server_record(record)), record);
  }
}

// Each text breaks one rule: cut JSON, wrong outer type, missing member, value out of range or
// wrong type. 2147483648 is one above the largest pid, 18446744073709551615 would turn into -1 if
// narrowed to a signed type, and 12.5 must not be cut to 12.
TEST(ServerRecord, RefusesWhatIsNotAWholePlausibleRecord) {
  for (const char* text :
       {"", "{", "null", "[]", "{}", R"({"pid":12,"port":8080})", R"({"pid":12,"start_time":5})",
        R"({"start_time":5,"port":8080})", R"({"pid":0,"start_time":5,"port":8080})",
        R"({"pid":-3,"start_time":5,"port":8080})",
        R"({"pid":2147483648,"start_time":5,"port":8080})",
        R"({"pid":18446744073709551615,"start_time":5,"port":8080})",
        R"({"pid":12,"start_time":-5,"port":8080})", R"({"pid":12,"start_time":5,"port":65536})",
        R"({"pid":12,"start_time":5,"port":-1})", R"({"pid":"12","start_time":5,"port":8080})",
        R"({"pid":12.5,"start_time":5,"port":8080})",
        R"({"pid":12,"start_time":"5","port":8080})"}) {
    EXPECT_FALSE(settings::parse_server_record(text)) << text;
  }
}

// The whole text has to be digits, so "12a" and the leading blank in " 12" are refused. The last
// case exceeds even 64 bits, so overflow must give no value, not a wrapped one.
TEST(ServerRecord, PanelIdIsAWholePositiveNumber) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> pid;
  };
  for (const Case& c :
       {Case{"1", 1}, Case{"4242", 4242}, Case{"2147483647", 2147483647}, Case{"", std::nullopt},
        Case{"0", std::nullopt}, Case{"-5", std::nullopt}, Case{"12a", std::nullopt},
        Case{" 12", std::nullopt}, Case{"2147483648", std::nullopt},
        Case{"99999999999999999999", std::nullopt}}) {
    EXPECT_EQ(settings::parse_panel_pid(c.text), c.pid) << c.text;
  }
}

}  // namespace
