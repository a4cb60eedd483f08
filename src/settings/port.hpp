#pragma once
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <utility>

namespace settings {

inline constexpr int MIN_PORT = 1024;
inline constexpr int MAX_PORT = 65535;
inline constexpr int DEFAULT_PORT = 8080;

// (true, port) for a whole decimal number from MIN_PORT to MAX_PORT, blanks around
// it ignored; (false, DEFAULT_PORT) for anything else.
std::pair<bool, int> validate_port_number(std::string_view text);

// The server's reading of a stored `port`: a JSON integer or a text of decimal digits;
// DEFAULT_PORT when absent; nullopt when it is no whole number. The range is not checked.
std::optional<long long> port_from_document(const nlohmann::ordered_json& document);

}  // namespace settings
