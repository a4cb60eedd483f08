/*
 * Passes on default_data_base() unchanged, so both name the same folder.
 */
#include "platform/config_home.hpp"
#include "platform/paths.hpp"

namespace platform {

std::filesystem::path user_config_home() {
  return default_data_base();
}

}  // namespace platform
