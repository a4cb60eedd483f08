#pragma once
// The home shared folder in the file manager: the cloud icon on it, and a pin among the
// places listed beside the folder tree. Windows: explorer_folder.hpp; Linux: gtk_folder.hpp.
#include <filesystem>
#include <string_view>

namespace platform {

// Gives the folder the icon (the bytes of an .ico); private_dir, never shared, keeps a
// copy where the OS has no hidden files to keep it in the folder. False when the folder
// could not be decorated, which ends the rest of its set-up.
bool decorate_shared_folder(const std::filesystem::path& folder, std::string_view icon,
                            const std::filesystem::path& private_dir);

// Pins the folder in the file manager; config_home as platform/config_home.hpp gives it.
void pin_shared_folder(const std::filesystem::path& folder,
                       const std::filesystem::path& config_home);

}  // namespace platform
