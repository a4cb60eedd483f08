#pragma once
// The home shared folder in the file managers of Linux desktops: its icon through the
// folder's custom-icon metadata (gio, which GNOME's and other GTK file managers read) and
// a GTK bookmark, the list beside their folder trees. Only files and commands, so it
// runs under test against stand-in programs.
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// Under the config home.
inline constexpr const char* GTK_BOOKMARKS = "gtk-3.0/bookmarks";
inline constexpr const char* PRIVATE_ICON = "cloud.ico";
inline constexpr std::chrono::seconds GIO_WAIT{15};

// "file://" and the absolute path, every byte but the unreserved ones and "/" as %XX.
std::string file_uri(const std::filesystem::path& path);

// Appends the folder's bookmark unless one for it is there already; every other line
// stays byte for byte. False when the file cannot be written.
bool add_gtk_bookmark(const std::filesystem::path& bookmarks_file,
                      const std::filesystem::path& folder);

// Keeps the icon (the bytes of an .ico) in private_dir, out of every share (this system
// has no hidden files), and points the folder's metadata::custom-icon at it when gio is
// there; gio's outcome is ignored. False when the folder is not there.
bool decorate_with_gio(const std::filesystem::path& folder, std::string_view icon,
                       const std::filesystem::path& private_dir);

}  // namespace platform
