#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace crypto {

// Bytes from the operating system's secure random source; throws when it fails.
std::string random_bytes(std::size_t count);

// A random (version 4) UUID in its 36-character text form.
std::string new_uuid4();

std::string hmac_sha256(std::string_view key, std::string_view data);

// Compares without leaking where the first difference lies.
bool constant_time_equals(std::string_view a, std::string_view b);

// URL-safe Base64 without padding, as cookie values need.
std::string base64url_encode(std::string_view bytes);
std::optional<std::string> base64url_decode(std::string_view text);

}  // namespace crypto
