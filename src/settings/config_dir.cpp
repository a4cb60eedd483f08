#include "settings/config_dir.hpp"

#include <stdexcept>
#include <system_error>

#include "platform/files.hpp"
#include "platform/paths.hpp"

namespace settings {

std::filesystem::path get_config_dir() {
  // main has made the executable's directory the working directory: a config.json
  // there makes a portable install that keeps all its files beside the program.
  const auto working_dir = std::filesystem::current_path();
  std::error_code ec;
  if (std::filesystem::is_regular_file(working_dir / CONFIG_FILE_NAME, ec)) return working_dir;

  // Without APPDATA we use the per-user configuration folder, never the home folder
  // itself: its "Celvara" subfolder is the home shared folder and would publish the
  // settings (passwords included) on the web.
  std::filesystem::path base;
  if (const auto appdata = platform::env("APPDATA")) {
    base = platform::path_from_utf8(*appdata);
  } else {
    base = platform::default_data_base();
  }
  if (base.empty())
    throw std::runtime_error("no folder for the settings: the home folder is unknown");

  // Absolute, so the answer does not change if the working directory does.
  const auto dir = std::filesystem::absolute(base / "Celvara");
  if (!platform::create_private_dirs(dir, ec)) {
    throw std::runtime_error("cannot create the data folder " + platform::path_to_utf8(dir) + ": " +
                             ec.message());
  }
  return dir;
}

}  // namespace settings
