#include "settings/server_config.hpp"

#include <utility>

#include "settings/config_codec.hpp"

namespace settings {

nlohmann::ordered_json load_server_config(const std::filesystem::path& config_file) {
  auto document = read_settings_file(config_file);
  // Readers index the document by key, so anything but an object counts as nothing stored.
  if (!document || !document->is_object()) return nlohmann::ordered_json::object();
  return std::move(*document);
}

}  // namespace settings
