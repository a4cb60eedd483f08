#pragma once
// The addresses at which phones and other computers reach the server.
#include <string>

#include "net/endpoints.hpp"

namespace net {

inline constexpr const char* LOCALHOST = "127.0.0.1";
inline constexpr const char* UNKNOWN_ADDRESS = "Desconocida";
inline constexpr long PUBLIC_IP_TIMEOUT_MS = 3000;

// The IPv4 address the system would send from towards the probe address, dotted;
// "127.0.0.1" when there is no route. A UDP connect only picks the route: no packet leaves.
std::string get_local_ip(const Endpoints& endpoints = {});

// The echo service's whole answer, unchanged (not trimmed, not checked as an
// address); "Desconocida" on any failure: no connection, time-out, a status other
// than 2xx, a body that is not UTF-8 or is too large to be an address.
std::string get_public_ip(const Endpoints& endpoints = {});

// "http://" + address + ":" + port: the link, the QR code and the clipboard all carry it.
std::string address_url(const std::string& address, int port);

}  // namespace net
