// The single-instance marker on POSIX: flock on a file in the data directory, the one
// thing two panels on the same settings always share.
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

// Our own folder that nobody else may write in, so nobody can plant a file or a socket
// where we look.
bool usable_private_dir(const std::filesystem::path& dir, bool owner_only) {
  struct stat info {};
  if (::lstat(dir.c_str(), &info) != 0) return false;
  const mode_t others = owner_only ? 077 : 022;
  return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & others) == 0;
}

std::filesystem::path runtime_dir(const std::filesystem::path& data_dir) {
  if (auto xdg = env("XDG_RUNTIME_DIR")) {
    std::filesystem::path dir(*xdg);
    if (dir.is_absolute() && usable_private_dir(dir, true)) return dir;
  }
  std::error_code ec;
  auto dir = std::filesystem::temp_directory_path(ec);
  if (ec) dir = "/tmp";
  dir /= "celvara-" + std::to_string(::getuid());
  ::mkdir(dir.c_str(), 0700);  // an existing one is checked below
  if (usable_private_dir(dir, true)) return dir;
  // Someone else's folder under that name: ours is the data directory.
  return data_dir;
}

}  // namespace

InstanceLock acquire_instance_lock(const std::string& name, const std::filesystem::path& data_dir) {
  if (data_dir.empty() || !usable_private_dir(data_dir, false)) return InstanceLock::unavailable;
  const auto file = data_dir / (name + ".lock");
  // Kept open for the whole run: the lock goes away with the process, even after a crash.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return InstanceLock::unavailable;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return InstanceLock::held;
  const int error = errno;
  ::close(fd);
  return error == EWOULDBLOCK ? InstanceLock::taken : InstanceLock::unavailable;
}

std::string instance_channel(const std::string& name, const std::filesystem::path& data_dir) {
  return (runtime_dir(data_dir) / (name + ".sock")).string();
}

bool raise_window_titled(const std::string&) {
  return false;
}

}  // namespace platform
