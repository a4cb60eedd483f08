#pragma once
// What an access record says about the client, read from its request headers.
#include <string>
#include <string_view>
#include <utility>

namespace server {

inline constexpr const char* UNKNOWN_CLASS = "Desconocido";

// (os, browser) classes of a User-Agent; "Desconocido" where nothing matches.
std::pair<std::string, std::string> parse_user_agent(std::string_view user_agent);

// The language tag the Accept-Language header prefers, as written; "Desconocido" when none.
std::string preferred_language(const std::string* accept_language);

}  // namespace server
