/*
 * Passes the folder's icon on to the GIO helper and its bookmark to the GTK one; with an empty
 * config_home there is no base for the bookmarks path, so pinning is skipped.
 */
#include "platform/gtk_folder.hpp"
#include "platform/shared_folder.hpp"

namespace platform {

bool decorate_shared_folder(const std::filesystem::path& folder, std::string_view icon,
                            const std::filesystem::path& private_dir) {
  return decorate_with_gio(folder, icon, private_dir);
}

void pin_shared_folder(const std::filesystem::path& folder,
                       const std::filesystem::path& config_home) {
  if (!config_home.empty()) add_gtk_bookmark(config_home / GTK_BOOKMARKS, folder);
}

}  // namespace platform
