#include <time.h>

#include "platform/local_time.hpp"

namespace platform {

std::optional<std::tm> local_time(std::time_t when) {
  std::tm out{};
  if (::localtime_s(&out, &when) != 0) return std::nullopt;
  return out;
}

std::optional<std::time_t> from_local_time(std::tm local) {
  local.tm_isdst = -1;  // let the zone rules decide, as a wall-clock reading needs
  const std::time_t when = std::mktime(&local);
  if (when == static_cast<std::time_t>(-1)) return std::nullopt;  // no times before 1970 here
  return when;
}

}  // namespace platform
