#include <time.h>

#include <mutex>

#include "platform/local_time.hpp"

namespace platform {

namespace {
// localtime_r and mktime both reread the zone settings under a lock inside libc that
// race detectors cannot see; one lock of ours around them makes the order visible
// and costs nothing next to the file work around every call.
std::mutex zone_lock;
}  // namespace

std::optional<std::tm> local_time(std::time_t when) {
  std::tm out{};
  std::lock_guard<std::mutex> guard(zone_lock);
  if (::localtime_r(&when, &out) == nullptr) return std::nullopt;
  return out;
}

std::optional<std::time_t> from_local_time(std::tm local) {
  local.tm_isdst = -1;  // let the zone rules decide, as a wall-clock reading needs
  std::time_t when;
  {
    std::lock_guard<std::mutex> guard(zone_lock);
    when = std::mktime(&local);
  }
  if (when == static_cast<std::time_t>(-1)) {
    // -1 is also one second before the epoch; tell it apart by converting back.
    auto back = local_time(when);
    if (!back || back->tm_year != local.tm_year || back->tm_sec != local.tm_sec)
      return std::nullopt;
  }
  return when;
}

}  // namespace platform
