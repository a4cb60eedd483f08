#pragma once
// What an update installer is on this OS, and starting one that has been verified.
#include <filesystem>

namespace platform {

struct InstallerKind {
  const char* extension;  // of the installer's file name: ".exe"; ".deb" on Linux
  const char* url_key;    // the version document's key of its address: "url"; "url_linux"
  const char* launcher;   // what start_installer runs: "PowerShell"; "xdg-open"
};

InstallerKind installer_kind();

// Starts the hand-off (platform/installer_handoff.hpp) and returns at once; false when it
// could not be started.
bool start_installer(const std::filesystem::path& installer);

}  // namespace platform
