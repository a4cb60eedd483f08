/*
 * Reads the wall clock as fractional epoch seconds and loads the settings through
 * paths.config_file, keeping no copy here.
 */
#include "server/context.hpp"

#include "settings/server_config.hpp"

namespace server {

double system_clock_seconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

nlohmann::ordered_json ServerContext::load_config() const {
  return settings::load_server_config(paths.config_file);
}

}  // namespace server
