/*
 * Prepares the home shared folder in one pass: creation and decoration come first, and only a
 * folder that was missing goes on to be pinned and written into config.
 */
#include "desktop/home_folder.hpp"

#include <QFile>
#include <system_error>

#include "platform/paths.hpp"
#include "platform/shared_folder.hpp"
#include "settings/home_share.hpp"

namespace desktop {

bool setup_user_folder(nlohmann::ordered_json& config, const HomeFolder& home) {
  namespace fs = std::filesystem;
  const fs::path folder = platform::path_from_utf8(home.folder);
  std::error_code ec;
  // Asked before creating, since the answer decides the later steps. An error while looking also
  // counts as missing.
  const bool is_new = !fs::exists(folder, ec);
  if (is_new) fs::create_directories(folder, ec);  // a failure shows in the next steps
  try {
    QFile icon(home.icon);
    if (icon.open(QIODevice::ReadOnly)) {
      const QByteArray bytes = icon.readAll();
      // A failed decoration ends the pass, even for a new folder, whereas an icon that cannot be
      // opened merely skips decorating.
      if (!platform::decorate_shared_folder(folder, std::string_view(bytes.data(), bytes.size()),
                                            home.private_dir)) {
        return false;
      }
    }
    // An existing folder leaves config untouched, so later starts do not redo the sharing.
    if (!is_new) return false;
    platform::pin_shared_folder(folder, home.config_home);
    settings::share_home_folder_with_admin(config, home.home_dir, home.folder);
    return true;
  } catch (const std::exception&) {
    return false;  // the panel starts without the folder's extras
  }
}

}  // namespace desktop
