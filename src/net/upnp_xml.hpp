#pragma once
// Small helpers over pugixml for the UPnP documents, which put their elements in
// namespaces under whatever prefix the device likes: elements are matched by local name.
#include <pugixml.hpp>
#include <string>
#include <string_view>

namespace net::upnp::xml {

// The element's name without its namespace prefix.
std::string_view local_name(const pugi::xml_node& node);

// The first child element with this local name; an empty node when there is none.
pugi::xml_node child(const pugi::xml_node& node, std::string_view name);

// The element's text without the blanks around it, at most max_bytes of it.
std::string text(const pugi::xml_node& node, std::size_t max_bytes);

// Parses the whole buffer; false when it is not well-formed XML.
bool load(pugi::xml_document& document, std::string_view data);

}  // namespace net::upnp::xml
