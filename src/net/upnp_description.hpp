#pragma once
// A router's own documents, read with the XML library: its device description (name
// and services) and a service's description (its action names). Both are outside
// input, so what we keep of them is bounded.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/upnp_client.hpp"

namespace net::upnp {

inline constexpr std::size_t MAX_SERVICES = 32;  // a real router lists fewer than ten
inline constexpr int MAX_DEVICE_DEPTH = 6;       // root, WAN device, connection device, ...
inline constexpr std::size_t MAX_ACTIONS = 256;
inline constexpr std::size_t MAX_NAME_BYTES = 256;

// The device read at location. Service addresses are made absolute against URLBase or
// the location; a service whose control address is missing or lies on another host
// than the location's is left out, so no call of ours goes anywhere else.
// Throws Error when the text is not a device description.
Device parse_device_description(std::string_view xml, const std::string& location);

// The action names of a service description; nullopt when it has no action list.
// Throws Error when the text is not XML.
std::optional<std::vector<std::string>> parse_action_list(std::string_view xml);

}  // namespace net::upnp
