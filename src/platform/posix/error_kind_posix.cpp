/*
 * Sorts system errors into a few kinds by comparing portable conditions; whatever matches none of
 * them becomes other.
 */
#include <errno.h>

#include "platform/error_kind.hpp"

namespace platform {

ErrorKind error_kind(const std::error_code& error) {
  const std::error_condition condition = error.default_error_condition();
  if (condition == std::errc::address_in_use) return ErrorKind::address_in_use;
  if (condition == std::errc::permission_denied ||
      condition == std::errc::operation_not_permitted ||
      condition == std::errc::read_only_file_system) {
    return ErrorKind::permission_denied;
  }
  // A used-up quota counts as a full disk; std::errc has no name for EDQUOT, so its condition is
  // built from the number.
  if (condition == std::errc::no_space_on_device ||
      condition == std::error_condition(EDQUOT, std::generic_category())) {
    return ErrorKind::disk_full;
  }
  return ErrorKind::other;
}

std::string error_text(const std::error_code& error) {
  return error.message();
}

}  // namespace platform
