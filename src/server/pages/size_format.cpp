#include "server/pages/size_format.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <string_view>

namespace server {

namespace {

constexpr std::array<std::string_view, 8> DECIMAL_UNITS = {"kB", "MB", "GB", "TB",
                                                           "PB", "EB", "ZB", "YB"};
constexpr std::array<std::string_view, 8> BINARY_UNITS = {"KiB", "MiB", "GiB", "TiB",
                                                          "PiB", "EiB", "ZiB", "YiB"};

// printf into a string as long as the number needs: past the last unit a size has
// as many digits as it takes (a double reaches about 310).
std::string format_number(const char* format, double value) {
  int length = std::snprintf(nullptr, 0, format, value);
  if (length <= 0) return {};
  std::string out(static_cast<std::size_t>(length) + 1, '\0');
  std::snprintf(out.data(), out.size(), format, value);
  out.resize(static_cast<std::size_t>(length));
  return out;
}

std::string two_decimals(double value, std::string_view unit) {
  std::string out = format_number("%.2f", value);
  out.push_back(' ');
  out.append(unit);
  return out;
}

}  // namespace

std::string filesizeformat(double value, bool binary) {
  const double base = binary ? 1024.0 : 1000.0;
  const auto& units = binary ? BINARY_UNITS : DECIMAL_UNITS;
  if (value == 1.0) return "1 Byte";
  if (value < base) {
    // + 0.0 turns a negative zero into zero, so it never reads "-0 Bytes".
    return format_number("%.0f", std::trunc(value) + 0.0) + " Bytes";
  }
  // The unit changes only when the value reaches the next power, so 999999 reads
  // 1000.00 kB; beyond the last unit the number just grows.
  for (std::size_t k = 1; k <= units.size(); ++k) {
    if (value < std::pow(base, static_cast<double>(k + 1)) || k == units.size())
      return two_decimals(value / std::pow(base, static_cast<double>(k)), units[k - 1]);
  }
  return {};  // not reached
}

std::string filesizeformat(const std::optional<double>& value, bool binary) {
  if (!value) return {};
  return filesizeformat(*value, binary);
}

}  // namespace server
