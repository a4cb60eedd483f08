/*
 * Writes the XML body of a SOAP action call and turns the router's reply into a CallResult.
 * soap_envelope builds a pugixml tree and serialises it; read_soap_answer parses the reply, takes
 * the first element inside Body and sorts it into fault, expected response or something else.
 * Reply elements are matched by local name, so the prefixes a device picks do not matter. Nothing
 * is kept between calls.
 */
#include "net/upnp_soap.hpp"

#include <sstream>

#include "net/upnp_xml.hpp"
#include "text/decimal.hpp"

namespace net::upnp {
namespace {

constexpr const char* ENVELOPE_NS = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr const char* ENCODING = "http://schemas.xmlsoap.org/soap/encoding/";
constexpr std::size_t MAX_ERROR_BYTES = 256;

// Steps over text and other non-element nodes; without an element the result is an empty node,
// which tests false.
pugi::xml_node first_element(const pugi::xml_node& node) {
  for (pugi::xml_node item = node.first_child(); item; item = item.next_sibling()) {
    if (item.type() == pugi::node_element) return item;
  }
  return {};
}

CallResult fault(const pugi::xml_node& node, long http_status) {
  CallResult result;
  const pugi::xml_node error = xml::child(xml::child(node, "detail"), "UPnPError");
  const std::string code = xml::text(xml::child(error, "errorCode"), 8);
  const std::string description = xml::text(xml::child(error, "errorDescription"), MAX_ERROR_BYTES);
  // A positive code wins: "718" with the description "ConflictInMappingEntry" gives error_code 718
  // and the error "718 ConflictInMappingEntry". A missing, non-numeric or non-positive code falls
  // back to faultstring, and an empty faultstring to the HTTP status.
  const auto value = text::parse_integer<int>(code);
  if (value && *value > 0) {
    result.error_code = *value;
    result.error = code + (description.empty() ? "" : " " + description);
  } else {
    const std::string text = xml::text(xml::child(node, "faultstring"), MAX_ERROR_BYTES);
    result.error = text.empty() ? "HTTP " + std::to_string(http_status) : text;
  }
  return result;
}

}  // namespace

std::string soap_envelope(const std::string& service_type, const std::string& action,
                          const Arguments& arguments) {
  pugi::xml_document document;
  pugi::xml_node declaration = document.append_child(pugi::node_declaration);
  declaration.append_attribute("version") = "1.0";
  pugi::xml_node envelope = document.append_child("s:Envelope");
  envelope.append_attribute("xmlns:s") = ENVELOPE_NS;
  envelope.append_attribute("s:encodingStyle") = ENCODING;
  // The u prefix is declared on the action element itself and bound to the service type, which is
  // how the router knows whose action is called.
  pugi::xml_node call = envelope.append_child("s:Body").append_child(("u:" + action).c_str());
  call.append_attribute("xmlns:u") = service_type.c_str();
  for (const auto& [name, value] : arguments) {
    call.append_child(name.c_str()).text() = value.c_str();
  }
  std::ostringstream out;
  // <NewRemoteHost></NewRemoteHost>, not <NewRemoteHost />: some routers misread the short form.
  document.save(out, "", pugi::format_raw | pugi::format_no_empty_element_tags,
                pugi::encoding_utf8);
  return out.str();
}

CallResult read_soap_answer(long http_status, std::string_view body, const std::string& action) {
  pugi::xml_document document;
  if (!xml::load(document, body)) {
    return {false, 0, "respuesta no válida (HTTP " + std::to_string(http_status) + ")", {}};
  }
  const pugi::xml_node answer = first_element(xml::child(xml::child(document, "Envelope"), "Body"));
  // Tested before the status: SOAP faults normally arrive with HTTP 500, and the check below would
  // replace their error code with a general message.
  if (answer && xml::local_name(answer) == "Fault") return fault(answer, http_status);
  if (http_status != 200 || !answer || xml::local_name(answer) != action + "Response") {
    return {false, 0, "respuesta inesperada (HTTP " + std::to_string(http_status) + ")", {}};
  }
  CallResult result;
  result.ok = true;
  // The limit counts stored values, so skipped text nodes do not use it up.
  for (pugi::xml_node value = answer.first_child();
       value && result.values.size() < MAX_ANSWER_VALUES; value = value.next_sibling()) {
    if (value.type() != pugi::node_element) continue;
    result.values.emplace(std::string(xml::local_name(value)), xml::text(value, MAX_VALUE_BYTES));
  }
  return result;
}

}  // namespace net::upnp
