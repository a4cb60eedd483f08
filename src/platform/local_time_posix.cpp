#include <time.h>

#include "platform/local_time.hpp"

namespace platform {

std::optional<std::tm> local_time(std::time_t when) {
  std::tm out{};
  if (::localtime_r(&when, &out) == nullptr) return std::nullopt;
  return out;
}

std::optional<std::time_t> from_local_time(std::tm local) {
  local.tm_isdst = -1;  // let the zone rules decide, as a wall-clock reading needs
  const std::time_t when = std::mktime(&local);
  if (when == static_cast<std::time_t>(-1)) {
    // -1 is also one second before the epoch; tell it apart by converting back.
    auto back = local_time(when);
    if (!back || back->tm_year != local.tm_year || back->tm_sec != local.tm_sec)
      return std::nullopt;
  }
  return when;
}

}  // namespace platform
