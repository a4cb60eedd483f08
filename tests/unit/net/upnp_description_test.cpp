// A router's device and service descriptions as the XML library reads them: the services
// in order with absolute addresses on the device's own host, and what is refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/upnp_description.hpp"
#include "net/upnp_url.hpp"

namespace {

using net::upnp::Device;
using net::upnp::Error;
using net::upnp::parse_action_list;
using net::upnp::parse_device_description;

// Its host is the one that service addresses have to be on, and its port, 5555, shows up in the
// addresses resolved against it.
const std::string LOCATION = "http://192.168.77.1:5555/rootDesc.xml";

// As Debian's miniupnpd 2.3.1 describes itself (device details trimmed).
constexpr char ROUTER[] = R"(<?xml version="1.0"?>
<root xmlns="urn:schemas-upnp-org:device-1-0" configId="1337"><specVersion><major>1</major><minor>1</minor></specVersion><device><deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:2</deviceType><friendlyName>Debian router</friendlyName><UDN>uuid:3d3cec3a-8cf0-11e0-98ee-001a6bd2d07b</UDN><serviceList><service><serviceType>urn:schemas-upnp-org:service:Layer3Forwarding:1</serviceType><serviceId>urn:upnp-org:serviceId:L3Forwarding1</serviceId><SCPDURL>/L3F.xml</SCPDURL><controlURL>/ctl/L3F</controlURL><eventSubURL>/evt/L3F</eventSubURL></service></serviceList><deviceList><device><deviceType>urn:schemas-upnp-org:device:WANDevice:2</deviceType><friendlyName>WANDevice</friendlyName><serviceList><service><serviceType>urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1</serviceType><serviceId>urn:upnp-org:serviceId:WANCommonIFC1</serviceId><SCPDURL>/WANCfg.xml</SCPDURL><controlURL>/ctl/CmnIfCfg</controlURL><eventSubURL>/evt/CmnIfCfg</eventSubURL></service></serviceList><deviceList><device><deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:2</deviceType><friendlyName>WANConnectionDevice</friendlyName><serviceList><service><serviceType>urn:schemas-upnp-org:service:WANIPConnection:2</serviceType><serviceId>urn:upnp-org:serviceId:WANIPConn1</serviceId><SCPDURL>/WANIPCn.xml</SCPDURL><controlURL>/ctl/IPConn</controlURL><eventSubURL>/evt/IPConn</eventSubURL></service></serviceList></device></deviceList></device></deviceList><presentationURL>http://192.168.77.1/</presentationURL></device></root>)";

// A description with the given services (serviceType, controlURL, SCPDURL) on the root
// device, and whatever else goes at the end of <root>.
std::string described(const std::vector<std::vector<std::string>>& services,
                      const std::string& extra = "") {
  // The values go in as they are, without escaping, so a case writes &amp; itself where it wants
  // an entity. An empty string still produces its element, only with nothing inside.
  std::string list;
  for (const auto& s : services) {
    list += "<service><serviceType>" + s[0] + "</serviceType><controlURL>" + s[1] +
            "</controlURL><SCPDURL>" + s[2] + "</SCPDURL></service>";
  }
  return "<root xmlns=\"urn:schemas-upnp-org:device-1-0\"><device><friendlyName>R</friendlyName>"
         "<serviceList>" +
         list + "</serviceList></device>" + extra + "</root>";
}

std::vector<std::string> control_urls(const Device& device) {
  std::vector<std::string> urls;
  for (const auto& service : device.services) urls.push_back(service.control_url);
  return urls;
}

// The three services sit on three nested devices, the root, the WANDevice and the
// WANConnectionDevice, and must come out as one flat list.
TEST(UpnpDescription, RouterServicesComeInDocumentOrderWithAbsoluteAddresses) {
  const Device device = parse_device_description(ROUTER, LOCATION);
  EXPECT_EQ(device.friendly_name, "Debian router");
  EXPECT_EQ(device.location, LOCATION);
  // Fatal on a mismatch, because the lines below index up to services[2].
  ASSERT_EQ(device.services.size(), 3u);
  EXPECT_EQ(device.services[0].service_type, "urn:schemas-upnp-org:service:Layer3Forwarding:1");
  EXPECT_EQ(device.services[2].service_type, "urn:schemas-upnp-org:service:WANIPConnection:2");
  EXPECT_EQ(control_urls(device),
            (std::vector<std::string>{"http://192.168.77.1:5555/ctl/L3F",
                                      "http://192.168.77.1:5555/ctl/CmnIfCfg",
                                      "http://192.168.77.1:5555/ctl/IPConn"}));
  EXPECT_EQ(device.services[2].scpd_url, "http://192.168.77.1:5555/WANIPCn.xml");
}

// The two addresses are treated differently. Without a type or a usable control address the whole
// service is dropped, while an unusable SCPD address is only left empty and the service stays.
TEST(UpnpDescription, ServiceAddressesResolveOrAreLeftOut) {
  const std::string type = "urn:schemas-upnp-org:service:WANIPConnection:1";
  struct Case {
    const char* name;
    std::string xml;
    std::vector<std::string> controls;
    // The SCPD address expected for the first service that remains; not looked at when none does.
    std::string first_scpd;
  };
  // Relative addresses start from the folder of LOCATION, here "/", so "ctl/ip" becomes "/ctl/ip";
  // with the URLBase of the device's host they start from "/base/" on port 8000 instead. The host
  // has to match but the port may differ, as 49000 shows. In the case with two services the first
  // is dropped for its host, so "/ok" moves to the front and its empty SCPD address is the one
  // compared.
  const Case cases[] = {
      {"relative to the folder",
       described({{type, "ctl/ip", "d/scpd.xml"}}),
       {"http://192.168.77.1:5555/ctl/ip"},
       "http://192.168.77.1:5555/d/scpd.xml"},
      {"absolute on the same host, other port",
       described({{type, "http://192.168.77.1:49000/ctl", "/s.xml"}}),
       {"http://192.168.77.1:49000/ctl"},
       "http://192.168.77.1:5555/s.xml"},
      {"blanks around the values",
       described({{type, "\n  /ctl \t", " /s.xml "}}),
       {"http://192.168.77.1:5555/ctl"},
       "http://192.168.77.1:5555/s.xml"},
      {"an entity in the address",
       described({{type, "/ctl?a=1&amp;b=2", ""}}),
       {"http://192.168.77.1:5555/ctl?a=1&b=2"},
       ""},
      {"URLBase on the device's host",
       described({{type, "ctl", "s.xml"}}, "<URLBase>http://192.168.77.1:8000/base/</URLBase>"),
       {"http://192.168.77.1:8000/base/ctl"},
       "http://192.168.77.1:8000/base/s.xml"},
      {"URLBase elsewhere is ignored",
       described({{type, "/ctl", "/s.xml"}}, "<URLBase>http://10.9.9.9/</URLBase>"),
       {"http://192.168.77.1:5555/ctl"},
       "http://192.168.77.1:5555/s.xml"},
      {"control on another host is dropped",
       described({{type, "http://192.168.77.50/ctl", "/s.xml"}, {type, "/ok", ""}}),
       {"http://192.168.77.1:5555/ok"},
       ""},
      {"by name is dropped", described({{type, "http://router.lan/ctl", "/s.xml"}}), {}, ""},
      {"https is dropped", described({{type, "https://192.168.77.1/ctl", "/s.xml"}}), {}, ""},
      {"credentials are dropped", described({{type, "http://a:b@192.168.77.1/ctl", ""}}), {}, ""},
      {"no control address is dropped", described({{type, "", "/s.xml"}}), {}, ""},
      {"no type is dropped", described({{"", "/ctl", "/s.xml"}}), {}, ""},
      {"SCPD elsewhere becomes none",
       described({{type, "/ctl", "http://10.0.0.1/s.xml"}}),
       {"http://192.168.77.1:5555/ctl"},
       ""},
  };
  for (const Case& c : cases) {
    const Device device = parse_device_description(c.xml, LOCATION);
    EXPECT_EQ(control_urls(device), c.controls) << c.name;
    // The cases that drop their only service leave nothing to index.
    if (!device.services.empty()) {
      EXPECT_EQ(device.services[0].scpd_url, c.first_scpd) << c.name;
    }
  }
}

TEST(UpnpDescription, PrefixedNamespacesAndEmbeddedDevicesDepthFirst) {
  // The digit in each type and path is the place expected in the result. The device of t2 lies
  // inside that of t1, while t3 is a sibling of t1, so going depth first gives 0, 1, 2, 3 and
  // going level by level would give 0, 1, 3, 2. The services have no SCPDURL at all and are kept.
  const std::string xml = R"(<d:root xmlns:d="urn:schemas-upnp-org:device-1-0"><d:device>
    <d:friendlyName> Caja </d:friendlyName>
    <d:serviceList><d:service><d:serviceType>t0</d:serviceType><d:controlURL>/0</d:controlURL></d:service></d:serviceList>
    <d:deviceList>
      <d:device><d:serviceList><d:service><d:serviceType>t1</d:serviceType><d:controlURL>/1</d:controlURL></d:service></d:serviceList>
        <d:deviceList><d:device><d:serviceList><d:service><d:serviceType>t2</d:serviceType><d:controlURL>/2</d:controlURL></d:service></d:serviceList></d:device></d:deviceList>
      </d:device>
      <d:device><d:serviceList><d:service><d:serviceType>t3</d:serviceType><d:controlURL>/3</d:controlURL></d:service></d:serviceList></d:device>
    </d:deviceList></d:device></d:root>)";
  const Device device = parse_device_description(xml, "http://10.0.0.1/d.xml");
  // The blanks around the name in the document are trimmed.
  EXPECT_EQ(device.friendly_name, "Caja");
  // The location names no port here, so the resolved addresses have none either.
  EXPECT_EQ(control_urls(device),
            (std::vector<std::string>{"http://10.0.0.1/0", "http://10.0.0.1/1", "http://10.0.0.1/2",
                                      "http://10.0.0.1/3"}));
}

TEST(UpnpDescription, WhatADeviceMayMakeUsKeepIsBounded) {
  // Many services: the first ones only.
  std::vector<std::vector<std::string>> many;
  // Equality with MAX_SERVICES needs more services here than that limit, so raising the limit past
  // 1000 means raising this count too.
  for (int i = 0; i < 1000; ++i) many.push_back({"t", "/c" + std::to_string(i), ""});
  EXPECT_EQ(parse_device_description(described(many), LOCATION).services.size(),
            net::upnp::MAX_SERVICES);

  // Devices nested far deeper than any router: the levels past the limit are not read.
  std::string nested;
  // Each level holds one device with one service, so the number of services found is the number of
  // levels read. That works as long as MAX_DEVICE_DEPTH is not above MAX_SERVICES; otherwise the
  // limit on services would cut the list first.
  for (int depth = 0; depth < 40000; ++depth) {
    nested += "<device><serviceList><service><serviceType>t</serviceType><controlURL>/" +
              std::to_string(depth) + "</controlURL></service></serviceList><deviceList>";
  }
  // Closes each level again so that the document is well formed; cut short, it would be refused as
  // an error before the depth mattered.
  for (int depth = 0; depth < 40000; ++depth) nested += "</deviceList></device>";
  const Device deep = parse_device_description("<root>" + nested + "</root>", LOCATION);
  EXPECT_EQ(deep.services.size(), static_cast<std::size_t>(net::upnp::MAX_DEVICE_DEPTH));

  // A long name is cut.
  const std::string long_name =
      "<root><device><friendlyName>" + std::string(100000, 'n') + "</friendlyName></device></root>";
  // The limit counts bytes, and the name is plain ASCII, so its 100000 characters are as many
  // bytes.
  EXPECT_EQ(parse_device_description(long_name, LOCATION).friendly_name.size(),
            net::upnp::MAX_NAME_BYTES);

  // Entities declared in a DTD are never expanded, so they cannot multiply the text.
  const std::string laughs = R"(<?xml version="1.0"?>
<!DOCTYPE root [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">
<!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;"><!ENTITY d "&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;">]>
<root><device><friendlyName>&d;&d;&d;&d;&d;&d;&d;&d;</friendlyName></device></root>)";
  // Expanded, a is 10 bytes, b 100, c 1000 and d 10000, so eight references would make a name of
  // 80000 bytes. The bound of 64 allows for an empty name as well as for the references kept as
  // text, which take 8 × 3 = 24 bytes. The call must also return without throwing.
  EXPECT_LE(parse_device_description(laughs, LOCATION).friendly_name.size(), 64u);
}

TEST(UpnpDescription, WhatIsNoDeviceDescriptionIsAnError) {
  const char* refused[] = {
      "",
      "not xml at all",
      "<root><device>",                          // cut short
      "<html><body>Router login</body></html>",  // some web page
      "<root><specVersion/></root>",             // no device
      "\xff\xfe<\x00r\x00",                      // broken bytes
  };
  // The exception has to be Error itself or derived from it; one of another type, say from the XML
  // library, fails the test.
  for (const char* text : refused) {
    EXPECT_THROW(parse_device_description(text, LOCATION), Error) << text;
  }
  // The location itself must be a plain HTTP address of an IPv4 host.
  EXPECT_THROW(parse_device_description(ROUTER, "http://router.lan/rootDesc.xml"), Error);
  // ROUTER is accepted with LOCATION in the first test, so here the refusal can only come from the
  // address.
  EXPECT_THROW(parse_device_description(ROUTER, "file:///etc/passwd"), Error);
}

// Three outcomes are kept apart: no value when there is no action list to read, an empty list when
// there is one without actions, and an Error when the document is broken.
TEST(UpnpServiceDescription, ActionNamesOrNoList) {
  const std::string scpd = R"(<?xml version="1.0"?>
<scpd xmlns="urn:schemas-upnp-org:service-1-0"><actionList>
<action><name>AddPortMapping</name><argumentList/></action>
<action><name> DeletePortMapping </name></action>
<action><name></name></action>
<action><name>GetSpecificPortMappingEntry</name></action>
</actionList><serviceStateTable/></scpd>)";
  // Four actions give three names: the empty one is skipped, and the blanks around
  // DeletePortMapping are trimmed.
  EXPECT_EQ(parse_action_list(scpd),
            (std::vector<std::string>{"AddPortMapping", "DeletePortMapping",
                                      "GetSpecificPortMappingEntry"}));
  EXPECT_EQ(parse_action_list("<scpd><serviceStateTable/></scpd>"), std::nullopt);
  // An actionList counts only under a scpd root, so this gives no value rather than an empty list.
  EXPECT_EQ(parse_action_list("<other><actionList/></other>"), std::nullopt);
  EXPECT_EQ(parse_action_list("<scpd><actionList/></scpd>"), std::vector<std::string>{});
  EXPECT_THROW(parse_action_list("<scpd><actionList>"), Error);

  std::string many = "<scpd><actionList>";
  for (int i = 0; i < 5000; ++i) many += "<action><name>A" + std::to_string(i) + "</name></action>";
  // The result is read through the optional, so the parser has to return a cut list here and not
  // give up on the document. The count of 5000 has to stay above MAX_ACTIONS.
  EXPECT_EQ(parse_action_list(many + "</actionList></scpd>")->size(), net::upnp::MAX_ACTIONS);
}

TEST(UpnpUrl, OnlyPlainHttpToAWrittenOutIpv4Address) {
  using net::upnp::is_ipv4_literal;
  for (const char* good : {"0.0.0.0", "192.168.1.1", "255.255.255.255", "10.0.0.10"}) {
    EXPECT_TRUE(is_ipv4_literal(good)) << good;
  }
  for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "01.2.3.4", "1.2.3.", ".1.2.3",
                          "1..2.3", "1.2.3.4 ", "0x7f.0.0.1", "1234.1.1.1", "router", "::1"}) {
    EXPECT_FALSE(is_ipv4_literal(bad)) << bad;
  }
  using net::upnp::url_host;
  // The port is not part of the host, which is why a service on another port of the device can
  // still match it.
  EXPECT_EQ(url_host("http://192.168.1.1:5000/rootDesc.xml"), "192.168.1.1");
  EXPECT_EQ(url_host("http://192.168.1.1/"), "192.168.1.1");
  for (const char* bad : {"https://192.168.1.1/", "http://router.lan/", "http://[::1]/",
                          "http://u:p@192.168.1.1/", "ftp://192.168.1.1/", "garbage", ""}) {
    EXPECT_EQ(url_host(bad), std::nullopt) << bad;
  }
  using net::upnp::resolve_url;
  // "c" replaces the last segment, b.xml, and keeps the folder /a/, whereas "/c" on the next line
  // replaces the whole path.
  EXPECT_EQ(resolve_url("http://10.0.0.1:80/a/b.xml", "c"), "http://10.0.0.1:80/a/c");
  EXPECT_EQ(resolve_url("http://10.0.0.1/a/b.xml", "/c"), "http://10.0.0.1/c");
  // An absolute address replaces the base entirely, even when it names another host. Resolving is
  // therefore no check of the host; that has to be made on the result.
  EXPECT_EQ(resolve_url("http://10.0.0.1/a/", "http://10.0.0.2/x"), "http://10.0.0.2/x");
}

}  // namespace
