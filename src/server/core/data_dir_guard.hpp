#pragma once
// The data directory holds the session key, every user's password and the log: no
// share may reach into it, whatever the share is (a home folder, a whole drive, the
// folder of a portable install) and whatever link leads there. Paths are compared as
// they really lie, links resolved.
#include <filesystem>
#include <string_view>

namespace server {

class DataDirGuard {
 public:
  explicit DataDirGuard(const std::filesystem::path& data_dir);

  // Whether path, links resolved, is the data directory or lies inside it.
  bool reaches(const std::filesystem::path& path) const;
  // Whether the data directory lies at or below path: removing or moving path would
  // take the data directory with it.
  bool is_under(const std::filesystem::path& path) const;

  // The entries of one folder, resolved once for the folder and again only for links.
  class Folder {
   public:
    bool hides(const std::filesystem::path& name, bool is_link) const;

   private:
    friend class DataDirGuard;
    Folder(const DataDirGuard& guard, std::filesystem::path folder);
    const DataDirGuard& guard_;
    std::filesystem::path folder_;
    std::filesystem::path real_folder_;
  };
  Folder folder(const std::filesystem::path& folder) const { return Folder(*this, folder); }

 private:
  std::filesystem::path real_;
};

}  // namespace server
