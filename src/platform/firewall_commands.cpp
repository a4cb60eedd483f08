#include <string>

#include "platform/firewall.hpp"

namespace platform {

std::string firewall_rule_name(int port) {
  return "Celvara " + std::to_string(port);
}

Command netsh_query_command(int port) {
  return {"netsh", {"advfirewall", "firewall", "show", "rule", "name=" + firewall_rule_name(port)}};
}

Command netsh_add_command(int port) {
  // Start-Process -Verb RunAs is what raises the consent prompt; netsh itself cannot.
  const std::string p = std::to_string(port);
  return {"powershell",
          {"-Command",
           "Start-Process cmd -ArgumentList '/c netsh advfirewall firewall add rule name=\"" +
               firewall_rule_name(port) + "\" dir=in action=allow protocol=TCP localport=" + p +
               "' -Verb RunAs"}};
}

}  // namespace platform
