#pragma once
// The home shared folder at every start: made when missing, given the cloud icon in the
// file manager, and, when it was just made, pinned there and shared with "admin".
#include <QString>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

namespace desktop {

struct HomeFolder {
  std::string home_dir;               // the user's home directory, as text
  std::string folder;                 // the home shared folder, as the settings name it
  QString icon;                       // the panel's cloud.ico (a resource path will do)
  std::filesystem::path private_dir;  // the data directory, never shared
  std::filesystem::path config_home;  // platform/config_home.hpp
};

// Creates the folder when it is missing and decorates it; when it was created now, pins
// it and fixes up the "admin" user's folders in config. True when config changed that
// way and wants saving. Failures end the steps quietly: the panel starts regardless.
bool setup_user_folder(nlohmann::ordered_json& config, const HomeFolder& home);

}  // namespace desktop
