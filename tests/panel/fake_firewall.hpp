#pragma once
// Stand-ins for the Linux firewall tools, first on PATH while one lives: a firewalld
// whose rules are files in a folder, and a pkexec that runs its command or is refused.
// Every call is recorded, one line each, as the program and its arguments.
#include <QByteArray>
#include <QStringList>
#include <filesystem>

namespace panel_test {

class FakeFirewall {
 public:
  explicit FakeFirewall(const std::filesystem::path& dir);
  ~FakeFirewall();  // PATH as it was

  void set_running(bool running);  // firewall-cmd --state
  void open_port(int port);        // a rule that lets the port through
  void refuse_elevation();         // pkexec as when the owner cancels the prompt
  void remove_pkexec();            // no elevation tool at all
  QStringList calls() const;

 private:
  std::filesystem::path dir_;
  QByteArray old_path_;
};

}  // namespace panel_test
