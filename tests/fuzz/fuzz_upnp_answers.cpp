// What a device on the LAN sends back, as every reader of it sees it: the device and
// service descriptions, a SOAP answer and the console form of its text. None crashes,
// each keeps within its bounds, and no service address leaves the device's own host.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.hpp"
#include "net/upnp_description.hpp"
#include "net/upnp_soap.hpp"
#include "net/upnp_text.hpp"
#include "net/upnp_url.hpp"
#include "reference_codecs.hpp"

namespace {

using fuzz_support::check;

const std::string LOCATION = "http://192.168.1.1:5000/rootDesc.xml";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz_support::as_text(data, size);

  try {
    const net::upnp::Device device = net::upnp::parse_device_description(text, LOCATION);
    check(device.services.size() <= net::upnp::MAX_SERVICES, "services are bounded", text);
    check(device.friendly_name.size() <= net::upnp::MAX_NAME_BYTES, "the name is bounded", text);
    for (const auto& service : device.services) {
      check(net::upnp::url_host(service.control_url) == "192.168.1.1",
            "control addresses stay on the device's host", service.control_url);
      check(service.scpd_url.empty() || net::upnp::url_host(service.scpd_url) == "192.168.1.1",
            "description addresses stay on the device's host", service.scpd_url);
    }
  } catch (const net::upnp::Error&) {
  }

  try {
    if (const auto actions = net::upnp::parse_action_list(text)) {
      check(actions->size() <= net::upnp::MAX_ACTIONS, "actions are bounded", text);
    }
  } catch (const net::upnp::Error&) {
  }

  const long status = size > 0 && data[0] % 2 == 0 ? 200 : 500;
  const net::upnp::CallResult answer = net::upnp::read_soap_answer(status, text, "AddPortMapping");
  check(!answer.ok || answer.error.empty(), "a success carries no error", text);
  check(answer.ok || !answer.error.empty(), "a failure says why", text);
  check(answer.values.size() <= net::upnp::MAX_ANSWER_VALUES, "answer values are bounded", text);

  const std::string line = net::upnp::printable(text, 64);
  check(line.size() <= 64, "console text is bounded", text);
  check(reference::is_utf8(line), "console text is UTF-8", line);
  for (const char c : line) {
    const auto byte = static_cast<unsigned char>(c);
    check(byte >= 0x20 && byte != 0x7f, "console text has no control characters", line);
  }
  return 0;
}
