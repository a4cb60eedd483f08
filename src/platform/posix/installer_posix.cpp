// A Debian package, opened with the desktop's software installer (which asks for the
// administrator's password itself); the next start deletes the package.
#include "platform/detached_process.hpp"
#include "platform/installer.hpp"
#include "platform/installer_handoff.hpp"

namespace platform {

InstallerKind installer_kind() {
  return {".deb", "url_linux", "xdg-open"};
}

bool start_installer(const std::filesystem::path& installer) {
  const Command command = package_installer_command(installer);
  return start_detached(command.program, command.args);
}

}  // namespace platform
