#pragma once
// What each OS gives deepest_path: one folder of the tree, listed by a path relative to
// the tree's top.
#include <filesystem>
#include <functional>
#include <system_error>

namespace platform::folder_trees {

using Name = std::filesystem::path::string_type;

// Calls each(name, is_folder) for every entry of root/relative (root itself when
// relative is empty) but "." and ".."; a link is never a folder here. Stops when each
// answers false. False with ec when the folder cannot be opened or read.
bool list_below(const std::filesystem::path& root, const Name& relative,
                const std::function<bool(const Name& name, bool is_folder)>& each,
                std::error_code& ec);

}  // namespace platform::folder_trees
