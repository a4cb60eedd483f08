#pragma once
// A folder held open while files are made in it: whatever happens to the folder's
// name meanwhile, a file made through the handle is renamed or removed where it
// really is. On POSIX the handle follows the folder through a rename; Windows keeps
// a held folder from being renamed or removed at all.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace platform {

class FolderHandle {
 public:
  // Opens the folder; nullptr with ec when it cannot be (missing, not a folder).
  static std::unique_ptr<FolderHandle> open(const std::filesystem::path& folder,
                                            std::error_code& ec);
  ~FolderHandle();
  FolderHandle(const FolderHandle&) = delete;
  FolderHandle& operator=(const FolderHandle&) = delete;

  // The folder's path as it was opened (it may have another by now on POSIX).
  const std::filesystem::path& opened_as() const { return path_; }

  // A new file named prefix and random characters, open for writing, with the
  // permissions any new file gets; -1 with ec on failure.
  int create_unique(std::string_view prefix, std::string& name, std::error_code& ec);

  // Whether something of that name is in the folder (a link counts as itself).
  bool has(const std::string& name) const;

  // Renames a file of the folder over another name in it, replacing a file there;
  // fails when that name is a folder.
  bool rename_replacing(const std::string& from, const std::string& to, std::error_code& ec);

  // Removes a file of the folder; true when it is gone (also when it was gone already).
  bool remove(const std::string& name, std::error_code& ec);

 private:
  FolderHandle() = default;
  std::filesystem::path path_;
  long long handle_ = -1;  // a descriptor on POSIX, a HANDLE's value on Windows
};

}  // namespace platform
