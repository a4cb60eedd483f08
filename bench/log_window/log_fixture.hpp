#pragma once
// A throw-away data directory with a security log of made-up records, and options for
// a panel that lives in it and reaches no outside service (the fixture also sends this
// process's libcurl requests to a closed loopback port).
#include <filesystem>
#include <string>

#include "panel/app_options.hpp"

namespace log_bench {

class LogFixture {
 public:
  LogFixture();
  ~LogFixture();
  LogFixture(const LogFixture&) = delete;
  LogFixture& operator=(const LogFixture&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path log_file() const;
  // count records in the server's layout, newest first, of every outcome; one in
  // seven from a public address (203.0.113.0/24), the rest from the home network.
  void write_records(std::size_t count) const;
  // Written as it stands (for records made by hand).
  void write_text(const std::string& text) const;
  panel::AppOptions options() const;

 private:
  std::filesystem::path dir_;
};

}  // namespace log_bench
