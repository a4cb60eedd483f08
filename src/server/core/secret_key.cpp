#include "server/core/secret_key.hpp"

#include <system_error>

#include "platform/files.hpp"
#include "server/core/crypto.hpp"

namespace server {

std::string get_secret_key(const std::filesystem::path& key_file) {
  std::error_code ec;
  if (std::filesystem::exists(key_file, ec)) {
    // An empty key cannot sign anything, so it counts as no key at all.
    if (auto key = platform::read_file(key_file); key && !key->empty()) return *key;
  }
  std::string key = crypto::random_bytes(NEW_SECRET_KEY_BYTES);
  platform::write_file_atomic(key_file, key, ec);
  return key;
}

}  // namespace server
