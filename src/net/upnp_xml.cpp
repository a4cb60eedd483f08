#include "net/upnp_xml.hpp"

namespace net::upnp::xml {

std::string_view local_name(const pugi::xml_node& node) {
  const std::string_view name = node.name();
  const std::size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

pugi::xml_node child(const pugi::xml_node& node, std::string_view name) {
  for (pugi::xml_node item = node.first_child(); item; item = item.next_sibling()) {
    if (item.type() == pugi::node_element && local_name(item) == name) return item;
  }
  return {};
}

std::string text(const pugi::xml_node& node, std::size_t max_bytes) {
  std::string_view value = node.text().get();
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!value.empty() && blank(value.front())) value.remove_prefix(1);
  while (!value.empty() && blank(value.back())) value.remove_suffix(1);
  return std::string(value.substr(0, max_bytes));
}

bool load(pugi::xml_document& document, std::string_view data) {
  // pugixml expands only the predefined and numeric entities and skips a DTD, so a
  // document cannot grow in memory past its own size.
  const pugi::xml_parse_result result =
      document.load_buffer(data.data(), data.size(), pugi::parse_default, pugi::encoding_auto);
  return static_cast<bool>(result);
}

}  // namespace net::upnp::xml
