#include "server/core/server_clock.hpp"

#include "server/core/context.hpp"

#ifdef CELVARA_TEST_HOOKS
#include <cstdlib>
#include <string>

#include "platform/files.hpp"
#endif

namespace server {

std::function<double()> server_clock([[maybe_unused]] const std::filesystem::path& config_dir) {
#ifdef CELVARA_TEST_HOOKS
  // Read on every call, so a test can set the time while the server runs.
  return [file = config_dir / TEST_CLOCK_FILE] {
    if (auto text = platform::read_file(file, 64)) {
      char* end = nullptr;
      double value = std::strtod(text->c_str(), &end);
      if (end != text->c_str()) return value;
    }
    return system_clock_seconds();
  };
#else
  return system_clock_seconds;
#endif
}

}  // namespace server
