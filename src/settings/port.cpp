#include "settings/port.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

#include "text/ascii.hpp"
#include "text/decimal.hpp"

namespace settings {
namespace {

// A decimal whole number is one or more ASCII digits and nothing else, blanks around it
// aside: no sign, no "0x", no exponent, no digit separators, no non-ASCII digits. Leading
// zeros are fine. Returns nullopt for anything else and for values above `limit`.
std::optional<long long> parse_digits(std::string_view text, long long limit) {
  const auto value =
      text::parse_digits(text::trim_ascii_space(text), static_cast<std::uint64_t>(limit));
  if (!value) return std::nullopt;
  return static_cast<long long>(*value);
}

}  // namespace

std::pair<bool, int> validate_port_number(std::string_view text) {
  // Any number above MAX_PORT is simply out of range, so parsing can stop there.
  const auto number = parse_digits(text, MAX_PORT);
  if (!number || *number < MIN_PORT) return {false, DEFAULT_PORT};
  return {true, static_cast<int>(*number)};
}

std::optional<long long> port_from_document(const nlohmann::ordered_json& document) {
  if (!document.is_object()) return DEFAULT_PORT;
  const auto found = document.find("port");
  if (found == document.end()) return DEFAULT_PORT;
  const auto& port = *found;
  constexpr long long MAX = std::numeric_limits<long long>::max();
  if (port.is_number_unsigned()) {
    const auto value = port.get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(MAX)) return std::nullopt;
    return static_cast<long long>(value);
  }
  if (port.is_number_integer()) return port.get<long long>();
  if (port.is_number_float()) {
    // 8080.0 is a whole number written as a float; 3.5, NaN and 1e300 are not ports.
    const double value = port.get<double>();
    if (!std::isfinite(value) || std::trunc(value) != value) return std::nullopt;
    if (value < -9.0e18 || value > 9.0e18) return std::nullopt;
    return static_cast<long long>(value);
  }
  if (port.is_string()) return parse_digits(port.get_ref<const std::string&>(), MAX);
  return std::nullopt;  // booleans, null, lists, objects
}

}  // namespace settings
