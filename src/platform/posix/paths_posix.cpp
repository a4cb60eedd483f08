// Paths on Linux and other POSIX systems.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <vector>

#include "platform/paths.hpp"

namespace platform {

// The link names the running binary itself, so the result does not depend on the working directory
// or argv[0].
std::filesystem::path executable_dir() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) throw std::system_error(ec, "cannot locate the executable");
  return exe.parent_path();
}

// A variable set to nothing counts as unset, which sends callers to their fallbacks.
std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::filesystem::path home_dir() {
  if (auto home = env("HOME")) return *home;
  // No HOME (a service or a stripped environment): ask the user database.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it knows no limit; 16384 is then the first size.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // ERANGE means the entry did not fit: the buffer doubles, 1024 to 2048, and the lookup runs
  // again.
  while (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  // No entry leaves found null. pw_dir points into buffer, so the path is built before that goes.
  if (found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') return {};
  return found->pw_dir;
}

std::filesystem::path default_data_base() {
  // The XDG rules ignore a relative XDG_CONFIG_HOME.
  if (auto xdg = env("XDG_CONFIG_HOME")) {
    std::filesystem::path base(*xdg);
    if (base.is_absolute()) return base;
  }
  const auto home = home_dir();
  // Without this check an empty home would yield ".config", relative to the working directory.
  if (home.empty()) return {};
  return home / ".config";
}

std::filesystem::path path_from_utf8(const std::string& text) {
  return std::filesystem::path(text);
}

std::string path_to_utf8(const std::filesystem::path& path) {
  return path.string();
}

}  // namespace platform
