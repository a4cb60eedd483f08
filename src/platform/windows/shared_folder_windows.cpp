/*
 * Forwards the shared folder's icon and its Quick Access pin to the Explorer helpers; the second
 * path of each call is ignored.
 */
#include "platform/explorer_folder.hpp"
#include "platform/shared_folder.hpp"

namespace platform {

bool decorate_shared_folder(const std::filesystem::path& folder, std::string_view icon,
                            const std::filesystem::path&) {
  return decorate_for_explorer(folder, icon);
}

void pin_shared_folder(const std::filesystem::path& folder, const std::filesystem::path&) {
  pin_to_quick_access(folder);
}

}  // namespace platform
