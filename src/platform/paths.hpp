#pragma once
// Where things live on this operating system.
#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// Directory holding the running executable.
std::filesystem::path executable_dir();

// Value of an environment variable; nullopt when unset or empty.
std::optional<std::string> env(const char* name);

// The user's home directory.
std::filesystem::path home_dir();

// Folder under which per-user application data goes when APPDATA is not set:
// the home folder on Windows, $XDG_CONFIG_HOME or ~/.config elsewhere (never the
// home folder itself, which holds the home shared folder).
std::filesystem::path default_data_base();

// Path from UTF-8 text and back, whatever the OS's native encoding.
std::filesystem::path path_from_utf8(const std::string& text);
std::string path_to_utf8(const std::filesystem::path& path);

}  // namespace platform
