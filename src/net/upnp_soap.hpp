#pragma once
// The SOAP envelope of an action call and the router's answer to it, both through the
// XML library, so argument values are escaped and answers of any shape are safe to read.
#include <string>
#include <string_view>

#include "net/upnp_client.hpp"

namespace net::upnp {

inline constexpr std::size_t MAX_ANSWER_VALUES = 64;
inline constexpr std::size_t MAX_VALUE_BYTES = 1024;

// The request body for action of service_type with its arguments, in their order.
std::string soap_envelope(const std::string& service_type, const std::string& action,
                          const Arguments& arguments);

// What the router's answer says: ok with the returned values when the body holds
// <action>Response (with HTTP 200), else the UPnP error code and text of its fault, or
// a text saying what else came back.
CallResult read_soap_answer(long http_status, std::string_view body, const std::string& action);

}  // namespace net::upnp
