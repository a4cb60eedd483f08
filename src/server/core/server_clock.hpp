#pragma once
// The clock the server runs on. Builds with CELVARA_TEST_HOOKS stop it at the time
// written (seconds since the epoch) in the file TEST_CLOCK_FILE of the data directory,
// so tests step through a five-minute lockout without waiting; other builds never look.
#include <filesystem>
#include <functional>

namespace server {

inline constexpr const char* TEST_CLOCK_FILE = "test_clock";

// Seconds since the epoch, as the server should see them.
std::function<double()> server_clock(const std::filesystem::path& config_dir);

}  // namespace server
