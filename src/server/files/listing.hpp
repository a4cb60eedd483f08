#pragma once
// What a listing hands to the explorer page: item records, and the subpath arithmetic
// (item paths, the parent, the root names) that goes with them.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "server/core/data_dir_guard.hpp"

namespace server {

struct Item {
  std::string name;  // UTF-8, as the file system gives it (root: the folder's display name)
  bool is_dir = false;
  std::string path;  // the item's subpath
  std::uint64_t size = 0;
};

// The subpath of an entry of the folder at subpath: the subpath as received, "/" unless
// it already ends in one, the name; backslashes turned into "/".
std::string item_subpath(std::string_view subpath, std::string_view name);

// The parent's subpath: empty text for a shared folder itself, whose parent is the root.
std::string parent_subpath(std::string_view subpath);

// A shared folder's name at the root: what follows the last "/" or "\", else the whole
// path as stored (a drive root such as C:/, or a path ending in a separator).
std::string root_display_name(std::string_view stored_path);

// Lower-case form used as the sort key (ASCII, Latin, Greek and Cyrillic letters).
std::string sort_key(std::string_view name);

// Folders first, then by the lower-cased name in code-point order; ties keep their order.
void sort_items(std::vector<Item>& items);

enum class ListingError { none, permission_denied, failed };

// The entries of a folder for the page, unsorted: desktop.ini (any case), entries with
// the hidden attribute and whatever leads into the data directory are skipped; an entry
// whose status cannot be read is kept.
std::vector<Item> read_folder(const std::filesystem::path& folder, std::string_view subpath,
                              const DataDirGuard& data_dir, ListingError& error);

}  // namespace server
