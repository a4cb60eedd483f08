#pragma once
// The data directory shared by the panel and the server.
#include <filesystem>

namespace settings {

inline constexpr const char* CONFIG_FILE_NAME = "config.json";
inline constexpr const char* SECURITY_LOG_FILE_NAME = "security_log.json";
inline constexpr const char* SECRET_KEY_FILE_NAME = "secret.key";

// The data directory, created (private to the user) when missing: the working
// directory when it holds a config.json, else "Celvara" under APPDATA when set, else
// under the platform's per-user data folder. Throws std::runtime_error when the
// directory cannot be created, since neither mode can run without it.
std::filesystem::path get_config_dir();

}  // namespace settings
