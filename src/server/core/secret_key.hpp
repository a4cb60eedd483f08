#pragma once
#include <filesystem>
#include <string>

namespace server {

inline constexpr std::size_t NEW_SECRET_KEY_BYTES = 24;

// The session-signing key: the whole content of the key file when it can be read
// and is not empty, else 24 fresh random bytes written there (a failed write only
// means sessions end with this process).
std::string get_secret_key(const std::filesystem::path& key_file);

}  // namespace server
