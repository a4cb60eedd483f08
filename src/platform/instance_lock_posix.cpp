// The single-instance marker on POSIX: flock on a file in a folder only we can enter.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/instance_lock.hpp"
#include "platform/paths.hpp"

namespace platform {
namespace {

// Our own 0700 folder, so nobody else can plant a file or a socket where we look.
bool usable_private_dir(const std::filesystem::path& dir) {
  struct stat info {};
  if (::lstat(dir.c_str(), &info) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

std::filesystem::path runtime_dir() {
  if (auto xdg = env("XDG_RUNTIME_DIR")) {
    std::filesystem::path dir(*xdg);
    if (dir.is_absolute() && usable_private_dir(dir)) return dir;
  }
  std::error_code ec;
  auto dir = std::filesystem::temp_directory_path(ec);
  if (ec) dir = "/tmp";
  dir /= "celvara-" + std::to_string(::getuid());
  ::mkdir(dir.c_str(), 0700);  // an existing one is checked below
  return dir;
}

}  // namespace

InstanceLock acquire_instance_lock(const std::string& name) {
  const auto dir = runtime_dir();
  if (!usable_private_dir(dir)) return InstanceLock::unavailable;
  const auto file = dir / (name + ".lock");
  // Kept open for the whole run: the lock goes away with the process, even after a crash.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return InstanceLock::unavailable;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return InstanceLock::held;
  const int error = errno;
  ::close(fd);
  return error == EWOULDBLOCK ? InstanceLock::taken : InstanceLock::unavailable;
}

std::string instance_channel(const std::string& name) {
  return (runtime_dir() / (name + ".sock")).string();
}

bool raise_window_titled(const std::string&) {
  return false;
}

}  // namespace platform
