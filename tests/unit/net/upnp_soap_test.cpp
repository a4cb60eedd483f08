// SOAP for the router's actions: the envelope we send, read back with the XML library,
// and what every kind of answer means; plus the console form of a device's text.
#include <gtest/gtest.h>

#include <pugixml.hpp>
#include <string>

#include "net/upnp_soap.hpp"
#include "net/upnp_text.hpp"

namespace {

using net::upnp::CallResult;
using net::upnp::read_soap_answer;

const std::string TYPE = "urn:schemas-upnp-org:service:WANIPConnection:1";

// The body goes in as it stands, unescaped, so callers can pass whole elements; it must itself be
// well-formed for the result to parse.
std::string envelope_around(const std::string& body) {
  return R"(<?xml version="1.0"?>
<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" s:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>)" +
         body + "</s:Body></s:Envelope>";
}

// The detail may be empty: the fault then carries only its faultstring, "UPnPError", which the
// cases below expect as the error text.
std::string fault(const std::string& detail) {
  return envelope_around(
      "<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>" +
      detail + "</detail></s:Fault>");
}

TEST(UpnpSoap, EnvelopeCarriesTheArgumentsInOrderAndEscaped) {
  const std::string text = net::upnp::soap_envelope(
      TYPE, "AddPortMapping",
      {{"NewRemoteHost", ""}, {"NewExternalPort", "8080"}, {"NewPortMappingDescription", "<a&b>"}});
  // Empty values as an opening and a closing tag, never the short form.
  EXPECT_NE(text.find("<NewRemoteHost></NewRemoteHost>"), std::string::npos) << text;
  // Reading the envelope back with a parser checks what a receiver would read, whatever the
  // spacing. Only the form of an empty element has to be checked in the raw text, as the parser
  // gives both forms the same value.
  pugi::xml_document document;
  ASSERT_TRUE(document.load_string(text.c_str()));
  const pugi::xml_node envelope = document.child("s:Envelope");
  EXPECT_STREQ(envelope.attribute("xmlns:s").value(), "http://schemas.xmlsoap.org/soap/envelope/");
  const pugi::xml_node call = envelope.child("s:Body").child("u:AddPortMapping");
  ASSERT_TRUE(call);
  EXPECT_EQ(call.attribute("xmlns:u").value(), TYPE);
  std::vector<std::pair<std::string, std::string>> arguments;
  // The parser hands back unescaped text, so "<a&b>" returns whole only if the envelope escaped
  // it; an empty element gives "".
  for (pugi::xml_node node : call.children())
    arguments.emplace_back(node.name(), node.text().get());
  EXPECT_EQ(arguments, (std::vector<std::pair<std::string, std::string>>{
                           {"NewRemoteHost", ""},
                           {"NewExternalPort", "8080"},
                           {"NewPortMappingDescription", "<a&b>"}}));
}

// A fault counts whatever the HTTP status: code 606 is reported even with status 200. A matching
// response element is not enough for success, since status 503 makes it unexpected. A body that
// cannot be parsed gives "respuesta no válida"; readable XML without the expected answer gives
// "respuesta inesperada".
TEST(UpnpSoap, AnswersReadAsSuccessOrAsTheRoutersError) {
  struct Case {
    const char* name;
    long status;
    std::string body;
    bool ok;
    int code;
    std::string error;
  };
  // The code " 718 " is read as 718 once the spaces are dropped, but "7x" is no code at all: the
  // code stays 0, its description is ignored and the faultstring becomes the error.
  const Case cases[] = {
      {"miniupnpd's success", 200,
       envelope_around(
           R"(<u:AddPortMappingResponse xmlns:u="urn:schemas-upnp-org:service:WANIPConnection:2"/>)"),
       true, 0, ""},
      {"another prefix", 200,
       R"(<SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/"><SOAP-ENV:Body> <m:AddPortMappingResponse xmlns:m="x"></m:AddPortMappingResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>)",
       true, 0, ""},
      {"only permanent leases", 500,
       fault(
           R"(<UPnPError xmlns="urn:schemas-upnp-org:control-1-0"><errorCode>725</errorCode><errorDescription>OnlyPermanentLeasesSupported</errorDescription></UPnPError>)"),
       false, 725, "725 OnlyPermanentLeasesSupported"},
      {"a code without a text", 500, fault("<UPnPError><errorCode> 718 </errorCode></UPnPError>"),
       false, 718, "718"},
      {"a fault without UPnPError", 500, fault(""), false, 0, "UPnPError"},
      {"a code that is no number", 500,
       fault("<UPnPError><errorCode>7x</errorCode><errorDescription>d</errorDescription></"
             "UPnPError>"),
       false, 0, "UPnPError"},
      {"a fault with status 200", 200, fault("<UPnPError><errorCode>606</errorCode></UPnPError>"),
       false, 606, "606"},
      {"the answer to another action", 200, envelope_around("<u:DeletePortMappingResponse/>"),
       false, 0, "respuesta inesperada (HTTP 200)"},
      {"success words with an error status", 503, envelope_around("<u:AddPortMappingResponse/>"),
       false, 0, "respuesta inesperada (HTTP 503)"},
      {"an empty body", 200, "", false, 0, "respuesta no válida (HTTP 200)"},
      {"a web page", 404, "<html><body>Not found", false, 0, "respuesta no válida (HTTP 404)"},
      {"no envelope", 200, "<AddPortMappingResponse/>", false, 0,
       "respuesta inesperada (HTTP 200)"},
  };
  for (const Case& c : cases) {
    const CallResult result = read_soap_answer(c.status, c.body, "AddPortMapping");
    EXPECT_EQ(result.ok, c.ok) << c.name;
    EXPECT_EQ(result.error_code, c.code) << c.name;
    EXPECT_EQ(result.error, c.error) << c.name;
  }
}

TEST(UpnpSoap, ReturnedValuesAreReadAndBounded) {
  const CallResult entry = read_soap_answer(
      200,
      envelope_around("<u:GetSpecificPortMappingEntryResponse><NewInternalPort>8080</"
                      "NewInternalPort><NewInternalClient> 192.168.77.2 </NewInternalClient>"
                      "</u:GetSpecificPortMappingEntryResponse>"),
      "GetSpecificPortMappingEntry");
  // Stops here on failure, because at() below throws for a missing name.
  ASSERT_TRUE(entry.ok);
  EXPECT_EQ(entry.values.at("NewInternalClient"), "192.168.77.2");
  EXPECT_EQ(entry.values.at("NewInternalPort"), "8080");

  std::string many;
  // Each value gets its own name, V0 to V999, because values is keyed by name and repeats could
  // not show the limit on the count. At 5000 bytes each value is over the size limit too.
  for (int i = 0; i < 1000; ++i) {
    many +=
        "<V" + std::to_string(i) + ">" + std::string(5000, 'v') + "</V" + std::to_string(i) + ">";
  }
  const CallResult big =
      read_soap_answer(200, envelope_around("<u:XResponse>" + many + "</u:XResponse>"), "X");
  // Too many or too long values do not fail the call: the surplus is dropped and long ones are
  // cut.
  ASSERT_TRUE(big.ok);
  EXPECT_EQ(big.values.size(), net::upnp::MAX_ANSWER_VALUES);
  for (const auto& [name, value] : big.values) EXPECT_EQ(value.size(), net::upnp::MAX_VALUE_BYTES);
}

TEST(UpnpText, DeviceTextIsOneReadableLine) {
  using net::upnp::printable;
  struct Case {
    std::string in;
    // Counted in bytes, not characters: "ab" plus a two-byte ñ is 4 bytes, so with a limit of 3
    // the ñ goes whole and 2 bytes remain.
    std::size_t max;
    std::string out;
  };
  // Each control character or invalid byte becomes one question mark: the cut-off sequence
  // \xe2\x82 gives two, the encoded surrogate \xed\xa0\x80 three. Valid UTF-8 such as ñ passes
  // unchanged.
  const Case cases[] = {
      {"Debian router", 200, "Debian router"},
      {"Router de Pepe ñ ☁️", 200, "Router de Pepe ñ ☁️"},
      {"line\nbreak\r\ttab\x1b[31mred\x7f", 200, "line?break??tab?[31mred?"},
      {"bad \xff\xc3 bytes \xe2\x82", 200, "bad ?? bytes ??"},
      {"overlong \xc0\xaf and surrogate \xed\xa0\x80", 200, "overlong ?? and surrogate ???"},
      {std::string(500, 'x'), 200, std::string(200, 'x')},
      {"ab\xc3\xb1", 3, "ab"},  // never half a character
      {"", 200, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(printable(c.in, c.max), c.out) << c.in;
}

}  // namespace
