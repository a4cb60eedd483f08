// LockFileEx on one byte far past the content: Windows locks are mandatory, so a lock on
// the content itself would keep readers from reading it.
#include "platform/windows/win32.hpp"

#include "platform/held_file.hpp"

namespace platform {
namespace {

// The upper half of a 64-bit offset; with a lower half of 0 the locked byte is at
// 0x7fffffff00000000. Windows allows locks past the end of a file, and they do not make it grow.
constexpr DWORD LOCK_OFFSET_HIGH = 0x7fffffff;

// The holder and the probe must both lock this same byte, or their locks would never conflict.
OVERLAPPED lock_position() {
  OVERLAPPED position{};
  position.Offset = 0;
  position.OffsetHigh = LOCK_OFFSET_HIGH;
  return position;
}

HANDLE open_shared(const std::filesystem::path& file, DWORD access, DWORD disposition) {
  return CreateFileW(file.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

// Closing the handle also releases the lock, and Windows closes it when the process dies, so a
// crash leaves no file held.
struct HeldFile::Handle {
  HANDLE file = INVALID_HANDLE_VALUE;
  ~Handle() {
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  }
};

HeldFile::HeldFile(std::unique_ptr<Handle> handle, std::filesystem::path file)
    : handle_(std::move(handle)), file_(std::move(file)) {}

HeldFile::~HeldFile() = default;

// Creates the file if it is missing and leaves existing content alone. The lock attempt does not
// wait: null means that either the open or the lock failed, and the unique_ptr then closes the
// handle.
std::unique_ptr<HeldFile> HeldFile::hold(const std::filesystem::path& file) {
  auto handle = std::make_unique<Handle>();
  handle->file = open_shared(file, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS);
  if (handle->file == INVALID_HANDLE_VALUE) return nullptr;
  OVERLAPPED position = lock_position();
  if (!LockFileEx(handle->file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                  &position)) {
    return nullptr;
  }
  return std::make_unique<HeldFile>(std::move(handle), file);
}

// Replaces the whole content: back to the start, cut to zero length, then write. A short write
// counts as failure.
bool HeldFile::write(const std::string& content) {
  if (!handle_) return false;
  LARGE_INTEGER start{};
  if (!SetFilePointerEx(handle_->file, start, nullptr, FILE_BEGIN) ||
      !SetEndOfFile(handle_->file)) {
    return false;
  }
  DWORD wrote = 0;
  return WriteFile(handle_->file, content.data(), static_cast<DWORD>(content.size()), &wrote,
                   nullptr) &&
         wrote == content.size();
}

// Deleting before the lock is released keeps another process from taking over the file in between
// and then losing it. Afterwards write returns false and a second remove does nothing.
void HeldFile::remove() {
  if (!handle_) return;
  DeleteFileW(file_.c_str());  // shared for deletion, so it goes once we close it
  handle_.reset();
}

bool file_is_held(const std::filesystem::path& file) {
  HANDLE handle = open_shared(file, GENERIC_READ, OPEN_EXISTING);
  if (handle == INVALID_HANDLE_VALUE) return false;
  OVERLAPPED position = lock_position();
  bool held = false;
  // A shared lock conflicts with the holder's exclusive one but not with another probe, so two
  // simultaneous probes do not report each other.
  if (LockFileEx(handle, LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &position)) {
    UnlockFileEx(handle, 0, 1, 0, &position);
  } else {
    held = GetLastError() == ERROR_LOCK_VIOLATION;
  }
  CloseHandle(handle);
  return held;
}

}  // namespace platform
