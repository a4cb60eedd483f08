/*
 * Names the Windows installer kind and starts an installer through a detached hand-off command,
 * returning what start_detached reports.
 */
#include "platform/detached_process.hpp"
#include "platform/installer.hpp"
#include "platform/installer_handoff.hpp"

namespace platform {

InstallerKind installer_kind() {
  return {".exe", "url", "PowerShell"};
}

bool start_installer(const std::filesystem::path& installer) {
  const Command command = installer_handoff_command(installer);
  return start_detached(command.program, command.args);
}

}  // namespace platform
