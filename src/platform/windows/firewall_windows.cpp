// The firewall rule on Windows: netsh reads it, an elevated netsh adds it.
#include "platform/firewall.hpp"
#include "platform/process.hpp"

namespace platform {

bool firewall_rule_exists(int port, const FirewallProbe&) {
  const Command query = netsh_query_command(port);
  return run_hidden(query.program, query.args, FIREWALL_QUERY_WAIT) == 0;
}

bool add_firewall_rule(int port, const FirewallProbe&) {
  // PowerShell returns once the prompt is answered; its status cannot tell a refusal
  // from a failed add, so only whether it started counts.
  const Command add = netsh_add_command(port);
  return run_hidden_output(add.program, add.args, FIREWALL_ADD_WAIT, 0).has_value();
}

}  // namespace platform
