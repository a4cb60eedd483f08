// The firewall rule on Linux: firewalld, else ufw, whichever is active, changed through
// pkexec; with neither active nothing blocks the port.
#include <unistd.h>

#include <sstream>
#include <string_view>

#include "platform/files.hpp"
#include "platform/firewall.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "text/ascii.hpp"

namespace platform {
namespace {

enum class Firewall { none, firewalld, ufw };

bool is_program(const std::filesystem::path& file) {
  std::error_code ec;
  return std::filesystem::is_regular_file(file, ec) && ::access(file.c_str(), X_OK) == 0;
}

// The name as it stands when PATH has it (pkexec finds it there too), else the first
// admin folder's copy by its full path, else the name, which then fails to start.
std::string tool(const std::string& name, const FirewallProbe& probe) {
  std::istringstream path(env("PATH").value_or(""));
  for (std::string dir; std::getline(path, dir, ':');) {
    if (!dir.empty() && is_program(std::filesystem::path(dir) / name)) return name;
  }
  for (const auto& dir : probe.admin_dirs) {
    if (is_program(dir / name)) return (dir / name).string();
  }
  return name;
}

// ufw.conf is read as shell assignments, so the last ENABLED wins and may be quoted.
bool ufw_enabled(const std::filesystem::path& config) {
  const std::optional<std::string> text = read_file(config, 64 * 1024);
  if (!text) return false;
  std::istringstream lines(*text);
  bool enabled = false;
  for (std::string line; std::getline(lines, line);) {
    const std::string_view setting = text::trim(line, " \t\r");
    if (!setting.starts_with("ENABLED=")) continue;
    std::string_view value = setting.substr(std::string_view("ENABLED=").size());
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    enabled = value == "yes";
  }
  return enabled;
}

// ufw prints a rule's comment after it on the same line; "# Celvara 80" must not match
// the rule of port 8080.
bool ufw_lists_rule(const std::string& status, int port) {
  const std::string comment = "# " + firewall_rule_name(port);
  std::istringstream lines(status);
  for (std::string line; std::getline(lines, line);) {
    for (auto at = line.find(comment); at != line.npos; at = line.find(comment, at + 1)) {
      const std::size_t end = at + comment.size();
      if (end == line.size() || !text::is_digit(line[end])) return true;
    }
  }
  return false;
}

Firewall active_firewall(const FirewallProbe& probe) {
  if (run_hidden(tool("firewall-cmd", probe), {"--state"}, FIREWALL_QUERY_WAIT) == 0) {
    return Firewall::firewalld;
  }
  // The ufw service runs at boot even when ufw is off; its setting is what says so.
  if (ufw_enabled(probe.ufw_config)) return Firewall::ufw;
  return Firewall::none;
}

std::string tcp_port(int port) {
  return std::to_string(port) + "/tcp";
}

// pkexec's own refusals (126 dismissed, 127 not authorised) change nothing: the next
// query shows what is true. nullopt only when pkexec could not be started.
std::optional<HiddenRun> elevated(const std::vector<std::string>& command) {
  return run_hidden_output("pkexec", command, FIREWALL_ADD_WAIT, 0);
}

}  // namespace

bool firewall_rule_exists(int port, const FirewallProbe& probe) {
  switch (active_firewall(probe)) {
    case Firewall::firewalld:
      return run_hidden(tool("firewall-cmd", probe), {"--query-port=" + tcp_port(port)},
                        FIREWALL_QUERY_WAIT) == 0;
    case Firewall::ufw: {
      // ufw refuses users other than root (a non-zero exit), which reads as blocked:
      // adding again is harmless, since ufw skips a rule it already has.
      const auto status = run_hidden_output(tool("ufw", probe), {"status"}, FIREWALL_QUERY_WAIT);
      return status && status->status == 0 && ufw_lists_rule(status->output, port);
    }
    case Firewall::none:
      return true;
  }
  return false;
}

bool add_firewall_rule(int port, const FirewallProbe& probe) {
  switch (active_firewall(probe)) {
    case Firewall::firewalld: {
      const std::string firewall_cmd = tool("firewall-cmd", probe);
      const auto added = elevated({firewall_cmd, "--permanent", "--add-port=" + tcp_port(port)});
      if (!added) return false;
      // A permanent rule reaches the running firewall with the reload.
      if (added->status == 0) elevated({firewall_cmd, "--reload"});
      return true;
    }
    case Firewall::ufw:
      // The comment is the rule's name, which is all the query looks for.
      return elevated(
                 {tool("ufw", probe), "allow", tcp_port(port), "comment", firewall_rule_name(port)})
          .has_value();
    case Firewall::none:
      return true;
  }
  return false;
}

}  // namespace platform
