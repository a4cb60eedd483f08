// flock: the lock belongs to the open file, which the kernel closes with the process.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/held_file.hpp"
#include "platform/unique_fd.hpp"

namespace platform {

// Declared only here, so the descriptor type stays out of what users of HeldFile see.
struct HeldFile::Handle {
  UniqueFd fd;
};

HeldFile::HeldFile(std::unique_ptr<Handle> handle, std::filesystem::path file)
    : handle_(std::move(handle)), file_(std::move(file)) {}

HeldFile::~HeldFile() = default;

// Null means either that the file could not be opened or that the lock is already taken; LOCK_NB
// makes the second case return at once.
std::unique_ptr<HeldFile> HeldFile::hold(const std::filesystem::path& file) {
  auto handle = std::make_unique<Handle>();
  // No O_TRUNC: the open comes before the lock is won, and a loser must not wipe what the holder
  // wrote.
  handle->fd.reset(::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!handle->fd.valid() || ::flock(handle->fd.get(), LOCK_EX | LOCK_NB) != 0) return nullptr;
  return std::make_unique<HeldFile>(std::move(handle), file);
}

bool HeldFile::write(const std::string& content) {
  if (!handle_ || ::ftruncate(handle_->fd.get(), 0) != 0) return false;
  std::size_t done = 0;
  while (done < content.size()) {
    // A short write goes on where it stopped: 4 of 10 bytes written leaves 6 for offset 4.
    const ssize_t wrote = ::pwrite(handle_->fd.get(), content.data() + done, content.size() - done,
                                   static_cast<off_t>(done));
    if (wrote <= 0) return false;
    done += static_cast<std::size_t>(wrote);
  }
  return true;
}

// The name goes while the lock is still held; released first, a new holder's file could be
// deleted. Afterwards write() returns false.
void HeldFile::remove() {
  if (!handle_) return;
  ::unlink(file_.c_str());
  handle_.reset();
}

bool file_is_held(const std::filesystem::path& file) {
  const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return false;
  // A shared lock is refused only while someone has the exclusive one.
  return ::flock(fd.get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

}  // namespace platform
