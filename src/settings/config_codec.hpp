#pragma once
// The on-disk form of config.json: indented pure-ASCII JSON, XOR with the settings
// key, standard Base64 without a trailing line break. Plain JSON is accepted on read.
#include <cstddef>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace settings {

// Real settings are a few kilobytes; a larger file counts as unreadable rather than
// costing every server request a huge read and parse.
inline constexpr std::size_t MAX_SETTINGS_FILE_BYTES = 16 * 1024 * 1024;

// File content for a settings document.
std::string encrypt_data(const nlohmann::ordered_json& document);

// JSON text hidden in a file's content; nullopt when the Base64, the XOR'd bytes'
// UTF-8 or the padding is wrong.
std::optional<std::string> decrypt_data(std::string_view file_text);

// The document in a file's text: obfuscated first, plain JSON second; nullopt when neither parses.
std::optional<nlohmann::ordered_json> decode_settings_text(std::string_view file_text);

// Reads and decodes the file; nullopt when it is missing, unreadable, not a regular
// file, larger than MAX_SETTINGS_FILE_BYTES or neither encoding parses.
std::optional<nlohmann::ordered_json> read_settings_file(const std::filesystem::path& file);

}  // namespace settings
