#pragma once
#include <filesystem>
#include <nlohmann/json.hpp>

namespace settings {

// The server's view of config.json: the document as stored, or an empty object when
// there is none or it cannot be read. No defaults are merged and nothing is cached.
nlohmann::ordered_json load_server_config(const std::filesystem::path& config_file);

}  // namespace settings
