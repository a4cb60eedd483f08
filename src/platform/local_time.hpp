#pragma once
// The PC's local time. The C library's thread-safe broken-down conversion is spelt
// differently on each OS; the rest of the code only sees these two.
#include <ctime>
#include <optional>

namespace platform {

// Broken-down local time of a moment in seconds since the epoch; nullopt when the
// C library cannot represent it.
std::optional<std::tm> local_time(std::time_t when);

// Seconds since the epoch of a local date and time (daylight saving worked out by the
// C library); nullopt when it does not exist as a local time that can be represented.
std::optional<std::time_t> from_local_time(std::tm local);

}  // namespace platform
