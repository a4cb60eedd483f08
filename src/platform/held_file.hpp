#pragma once
// A file that says its writer still runs: the writer keeps it open and locked for its
// whole life, and the system drops the lock when the writer ends, however it ends. So a
// reader can tell a live writer's file from one left by a process that is gone, without
// trusting a process id that may have passed to another program since.
#include <filesystem>
#include <memory>
#include <string>

namespace platform {

class HeldFile {
 public:
  // Creates or opens the file (private to the user) and takes its lock; nullptr when
  // another process holds it or it cannot be made.
  static std::unique_ptr<HeldFile> hold(const std::filesystem::path& file);
  ~HeldFile();  // lets go of the lock; the file stays
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

  // Replaces the whole content.
  bool write(const std::string& content);
  // Removes the file, then lets go: a reader then finds nothing rather than a stale record.
  void remove();

  struct Handle;
  explicit HeldFile(std::unique_ptr<Handle> handle, std::filesystem::path file);

 private:
  std::unique_ptr<Handle> handle_;
  std::filesystem::path file_;
};

// Whether a live process holds the file now. False when it is missing, or nobody holds it.
bool file_is_held(const std::filesystem::path& file);

}  // namespace platform
