#pragma once
// Whether the OS firewall lets inbound TCP reach the server's port, and an elevated add
// of an allow rule for it: netsh behind a consent prompt on Windows; firewalld or ufw
// through pkexec on Linux.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/command.hpp"

namespace platform {

// How long the window may wait: a query is quick, an add waits for the user to read
// and answer the consent prompt.
inline constexpr std::chrono::seconds FIREWALL_QUERY_WAIT{15};
inline constexpr std::chrono::minutes FIREWALL_ADD_WAIT{5};

// "Celvara 8080": one rule per port, found again by this name.
std::string firewall_rule_name(int port);

// netsh advfirewall firewall show rule "name=Celvara PORT": exits 0 when the rule exists.
Command netsh_query_command(int port);
// powershell -Command "<text>": starts an elevated cmd that adds the inbound allow rule.
Command netsh_add_command(int port);

// Where the Linux side looks; tests point it at files and folders of their own.
struct FirewallProbe {
  // Its ENABLED setting says whether ufw is on (the service runs at boot either way).
  std::filesystem::path ufw_config = "/etc/ufw/ufw.conf";
  // Searched after PATH for firewall-cmd and ufw: Debian leaves the sbin folders, where
  // ufw lives, off an ordinary user's PATH.
  std::vector<std::filesystem::path> admin_dirs = {"/usr/local/sbin", "/usr/sbin", "/sbin"};
};

// True when inbound TCP to port is let through: on Windows a rule of that name exists;
// on Linux the active firewall (firewalld, else ufw) allows it, or no firewall is active.
// Any failure to run a command gives false.
bool firewall_rule_exists(int port, const FirewallProbe& probe = {});

// Starts the elevated add of an inbound allow rule for port and waits for the elevation
// tool to return; false only when the tool could not be started at all. A refused prompt
// still gives true: the next query shows what is true.
bool add_firewall_rule(int port, const FirewallProbe& probe = {});

}  // namespace platform
