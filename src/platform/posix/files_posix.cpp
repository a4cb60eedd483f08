// File primitives on POSIX: plain file descriptors, so every step can be checked.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/files.hpp"
#include "platform/run_id.hpp"
#include "platform/unique_fd.hpp"

namespace platform {
namespace {

std::error_code last_error() {
  return {errno, std::generic_category()};
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Creates one directory private to the user; an existing directory is left as it is.
bool make_private_dir(const std::filesystem::path& dir, std::error_code& ec) {
  struct stat info {};
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (::stat(dir.c_str(), &info) == 0) {
      if (S_ISDIR(info.st_mode)) return true;
      ec = std::make_error_code(std::errc::not_a_directory);
      return false;
    }
    if (errno != ENOENT) break;
    if (::mkdir(dir.c_str(), 0700) == 0) {
      // The umask may have taken bits away; the owner needs all three.
      if (::chmod(dir.c_str(), 0700) == 0) return true;
      break;
    }
    if (errno != EEXIST) break;  // EEXIST: another process was quicker; look again
  }
  ec = last_error();
  return false;
}

}  // namespace

std::optional<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes) {
  // O_NONBLOCK so a FIFO in the file's place cannot hang us at open; only regular
  // files have a whole content to read (a device could stream forever).
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return std::nullopt;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  std::string content;
  if (info.st_size > 0) {
    const auto size = static_cast<std::uintmax_t>(info.st_size);
    if (size > max_bytes) return std::nullopt;
    content.reserve(static_cast<std::size_t>(size));
  }
  // Read to the end rather than trusting the size: the file may change meanwhile.
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) break;
    if (static_cast<std::size_t>(got) > max_bytes - content.size()) return std::nullopt;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  return content;
}

bool create_private_dirs(const std::filesystem::path& dir, std::error_code& ec) {
  ec.clear();
  if (dir.empty()) {
    ec = std::make_error_code(std::errc::invalid_argument);
    return false;
  }
  // Walk down from the root, creating whatever is missing; every directory we
  // create is private, since the parents of a data directory hold nothing public.
  std::filesystem::path current;
  for (const auto& part : dir.lexically_normal()) {
    if (part.empty()) continue;  // the trailing "" of "a/b/"
    current /= part;
    if (part == current.root_path() || part == "." || part == "..") continue;
    if (!make_private_dir(current, ec)) return false;
  }
  return true;
}

bool write_file_atomic(const std::filesystem::path& path, std::string_view data,
                       std::error_code& ec) {
  ec.clear();
  std::filesystem::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  // The temporary file sits beside the target so the rename never crosses file
  // systems; mkstemp opens it O_CREAT|O_EXCL with mode 0600 under a unique name. Our
  // process and run ids in it let a later start tell a dead writer's leftover from a
  // live one, also when the later start got the same process id.
  const std::string pattern = "." + path.filename().string() + ".tmp-" +
                              std::to_string(::getpid()) + "-" + std::string(current_run_id()) +
                              "-XXXXXX";
  std::string temp_name = (dir / pattern).string();
  UniqueFd fd(::mkostemp(temp_name.data(), O_CLOEXEC));
  if (fd.get() < 0) {
    ec = last_error();
    return false;
  }
  const auto fail = [&] {
    ec = last_error();
    ::unlink(temp_name.c_str());
    return false;
  };
  if (!write_all(fd.get(), data)) return fail();
  if (::fsync(fd.get()) != 0) return fail();
  if (!fd.close()) return fail();
  if (::rename(temp_name.c_str(), path.c_str()) != 0) return fail();
  // Make the rename itself durable. Readers already see the new file, so a
  // failure here (some file systems refuse to sync a directory) is not reported.
  UniqueFd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir_fd.get() >= 0) ::fsync(dir_fd.get());
  return true;
}

}  // namespace platform
