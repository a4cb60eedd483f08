// The explorer page's size filter over every size a file can have and every finite
// value beyond: the text names the right unit and a number that is the value in that
// unit to the cent.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.hpp"
#include "server/pages/size_format.hpp"

namespace {

using fuzz_support::check;

const char* const DECIMAL[] = {"kB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"};
const char* const BINARY[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB", "ZiB", "YiB"};

void check_value(double value, bool binary) {
  const std::string text = server::filesizeformat(value, binary);
  const std::string shown =
      std::to_string(value) + (binary ? " binary" : " decimal") + " -> " + text;
  const double base = binary ? 1024.0 : 1000.0;
  if (value == 1.0) {
    check(text == "1 Byte", "one is 1 Byte", shown);
    return;
  }
  if (value < base) {
    check(text == std::to_string(static_cast<long long>(value)) + " Bytes",
          "below one unit the whole bytes are shown", shown);
    return;
  }
  int k = 1;
  while (k < 8 && value >= std::pow(base, k + 1)) ++k;
  const std::string unit = (binary ? BINARY : DECIMAL)[k - 1];
  check(text.size() > unit.size() + 4 &&
            text.compare(text.size() - unit.size() - 1, std::string::npos, " " + unit) == 0,
        "the unit is the largest one not above the value", shown);
  const std::string number = text.substr(0, text.size() - unit.size() - 1);
  const std::size_t dot = number.find('.');
  check(dot != std::string::npos && dot > 0 && number.size() == dot + 3 &&
            number.find_first_not_of("0123456789.") == std::string::npos,
        "the number has two decimals", shown);
  const double expected = value / std::pow(base, k);
  const double read = std::strtod(number.c_str(), nullptr);
  check(std::fabs(read - expected) <= 0.005 + expected * 1e-12,
        "the number is the value in its unit", shown);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  std::uint64_t bits = 0;
  std::memcpy(&bits, data, sizeof bits);
  // A file's size: any 64-bit count of bytes.
  check_value(static_cast<double>(bits), false);
  check_value(static_cast<double>(bits), true);
  // Any finite value at all that is not negative.
  double value = 0;
  std::memcpy(&value, data, sizeof value);
  if (std::isfinite(value) && value >= 0) {
    check_value(value, false);
    check_value(value, true);
  }
  check(server::filesizeformat(std::optional<double>{}).empty(), "no value gives no text");
  return 0;
}
