/*
 * Reads the settings folder from APPDATA; an empty path means it is unset.
 */
#include "platform/config_home.hpp"
#include "platform/paths.hpp"

namespace platform {

std::filesystem::path user_config_home() {
  const auto appdata = env("APPDATA");
  return appdata ? path_from_utf8(*appdata) : std::filesystem::path();
}

}  // namespace platform
