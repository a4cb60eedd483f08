/*
 * Turns a router's XML into a Device with its services, or into a list of action names. The device
 * tree is walked with a stack of nodes and depths, and each service entry passes through
 * read_service, which decides whether it is kept and with which addresses. Location, base and host
 * are settled before the walk because every service address is resolved and compared against them.
 * Caps on services, depth and action names bound the result. Text that does not load ends in an
 * Error.
 */
#include "net/upnp_description.hpp"

#include <utility>

#include "net/upnp_url.hpp"
#include "net/upnp_xml.hpp"

namespace net::upnp {
namespace {

constexpr std::size_t MAX_URL_BYTES = 1024;

// One service entry, with its addresses made absolute and kept on the device's host.
std::optional<Service> read_service(const pugi::xml_node& entry, const std::string& base,
                                    const std::string& host) {
  // Resolves first and compares hosts afterwards, because a relative reference has a host only
  // once it is joined to the base.
  const auto on_host = [&](const std::string& reference) -> std::optional<std::string> {
    if (reference.empty()) return std::nullopt;
    auto url = resolve_url(base, reference);
    if (!url || url_host(*url) != host) return std::nullopt;
    return url;
  };
  Service service;
  service.service_type = xml::text(xml::child(entry, "serviceType"), MAX_NAME_BYTES);
  const auto control = on_host(xml::text(xml::child(entry, "controlURL"), MAX_URL_BYTES));
  if (service.service_type.empty() || !control) return std::nullopt;
  service.control_url = *control;
  // A missing or foreign SCPDURL does not drop the service as a bad control address does; it only
  // leaves scpd_url empty.
  service.scpd_url = on_host(xml::text(xml::child(entry, "SCPDURL"), MAX_URL_BYTES)).value_or("");
  return service;
}

}  // namespace

Device parse_device_description(std::string_view text, const std::string& location) {
  const auto host = url_host(location);
  if (!host) throw Error("dirección de descripción no válida");
  pugi::xml_document document;
  if (!xml::load(document, text)) throw Error("descripción del dispositivo ilegible");
  const pugi::xml_node root = xml::child(document, "root");
  const pugi::xml_node top = xml::child(root, "device");
  if (!top) throw Error("no es la descripción de un dispositivo UPnP");

  // Relative addresses resolve against the location unless a URLBase is accepted, and URLBase may
  // itself be relative to the location.
  std::string base = location;
  const std::string url_base = xml::text(xml::child(root, "URLBase"), MAX_URL_BYTES);
  if (!url_base.empty()) {
    // A base on another host would send our calls there: only the device's own counts.
    if (auto resolved = resolve_url(location, url_base); resolved && url_host(*resolved) == host) {
      base = *resolved;
    }
  }

  Device device;
  device.location = location;
  device.friendly_name = xml::text(xml::child(top, "friendlyName"), MAX_NAME_BYTES);
  // Depth first in document order, without recursion: a device's own services, then
  // each embedded device's in turn.
  std::vector<std::pair<pugi::xml_node, int>> pending = {{top, 1}};
  while (!pending.empty() && device.services.size() < MAX_SERVICES) {
    const auto [node, depth] = pending.back();
    pending.pop_back();
    for (pugi::xml_node entry = xml::child(node, "serviceList").first_child(); entry;
         entry = entry.next_sibling()) {
      // This leaves only the list of the current device; the test in the outer loop then ends the
      // walk, whatever is still pending.
      if (device.services.size() == MAX_SERVICES) break;
      if (entry.type() != pugi::node_element || xml::local_name(entry) != "service") continue;
      if (auto service = read_service(entry, base, *host)) {
        device.services.push_back(std::move(*service));
      }
    }
    // The root has depth 1, so with a limit of 6 a device at depth 6 still gives its services, but
    // its own deviceList is not read.
    if (depth == MAX_DEVICE_DEPTH) continue;
    std::vector<pugi::xml_node> embedded;
    for (pugi::xml_node item = xml::child(node, "deviceList").first_child(); item;
         item = item.next_sibling()) {
      if (item.type() == pugi::node_element && xml::local_name(item) == "device") {
        embedded.push_back(item);
      }
    }
    // Pushed last first, so the first embedded device is taken next.
    for (auto it = embedded.rbegin(); it != embedded.rend(); ++it)
      pending.push_back({*it, depth + 1});
  }
  return device;
}

std::optional<std::vector<std::string>> parse_action_list(std::string_view text) {
  pugi::xml_document document;
  if (!xml::load(document, text)) throw Error("descripción del servicio ilegible");
  const pugi::xml_node list = xml::child(xml::child(document, "scpd"), "actionList");
  if (!list) return std::nullopt;
  std::vector<std::string> names;
  // The cap counts kept names, so entries without a name do not use it up. A list with no usable
  // names gives an empty vector, which callers can tell from the nullopt above.
  for (pugi::xml_node action = list.first_child(); action && names.size() < MAX_ACTIONS;
       action = action.next_sibling()) {
    if (action.type() != pugi::node_element || xml::local_name(action) != "action") continue;
    std::string name = xml::text(xml::child(action, "name"), MAX_NAME_BYTES);
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

}  // namespace net::upnp
