#pragma once
// Where a public address is, as the log window shows it, from the geolocation service.
#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "net/endpoints.hpp"

namespace net {

inline constexpr long GEOLOCATION_TIMEOUT_MS = 2000;
// An answer is a few hundred bytes; a larger one is not worth holding.
inline constexpr std::size_t MAX_GEOLOCATION_ANSWER_BYTES = 64 * 1024;
// Each of city, country and isp is shown up to this many bytes.
inline constexpr std::size_t MAX_LOCATION_PART_BYTES = 200;
inline constexpr const char* PRIVATE_OR_PROTECTED = "Desconocida (IP Privada o protegida)";
inline constexpr const char* UNKNOWN_PART = "Desconocido";

// Exactly an IPv4 address in dotted decimal (no leading zeros) or an IPv6 address in
// its text forms (a trailing dotted IPv4 allowed, no zone): only such text goes into
// the request's URL.
bool is_ip_address(std::string_view text);

// "city, country (ISP: isp)" when status is "success", else "Desconocida (IP Privada o
// protegida)"; nullopt when the body is not a JSON object.
std::optional<std::string> location_from_answer(std::string_view body);

// Asks the service for ip; nullopt when the location is not known for now: ip is not an
// address, no connection, the time-out, a status other than 2xx, an answer too large
// or not a JSON object, or cancel set.
std::optional<std::string> locate_ip(const std::string& ip, const Endpoints& endpoints,
                                     const std::atomic<bool>* cancel = nullptr);

}  // namespace net
