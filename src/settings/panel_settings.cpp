#include "settings/panel_settings.hpp"

#include <system_error>

#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "settings/config_codec.hpp"
#include "settings/port.hpp"

namespace settings {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* LEGACY_KEYS[] = {"username", "password", "folders", "folder",
                                       "allow_uploads"};

// The member as text, or the fallback when it is absent or not text.
std::string text_or(const Json& document, const char* key, const char* fallback) {
  const auto found = document.find(key);
  if (found == document.end() || !found->is_string()) return fallback;
  return found->get<std::string>();
}

// A document from before multi-user settings: one user at the top level. Values of
// the wrong type are replaced by the field's default instead of being carried into
// the user entry, where the panel and the server expect text, lists and booleans.
void migrate_legacy(Json& settings, const Json& document) {
  Json folders = Json::array();
  if (const auto found = document.find("folders"); found != document.end() && found->is_array()) {
    folders = *found;
  }
  // The older single-folder form wins; a `folder` that is not text names no folder
  // and is ignored.
  if (const auto folder = document.find("folder");
      folder != document.end() && folder->is_string()) {
    const auto uploads = document.find("allow_uploads");
    const bool allow_uploads =
        uploads != document.end() && uploads->is_boolean() && uploads->get<bool>();
    folders = Json::array({Json{{"path", *folder}, {"allow_uploads", allow_uploads}}});
  }
  Json user;
  user["username"] = text_or(document, "username", "admin");
  user["password"] = text_or(document, "password", "");
  user["folders"] = std::move(folders);
  user["collapsed"] = false;
  settings["users"] = Json::array({std::move(user)});
  const auto port = document.find("port");
  settings["port"] = port != document.end() ? *port : Json(DEFAULT_PORT);
}

}  // namespace

Json default_settings(const std::string& home_shared_folder) {
  Json folder;
  folder["path"] = home_shared_folder;
  folder["allow_uploads"] = true;
  Json user;
  user["username"] = "admin";
  user["password"] = "";
  user["folders"] = Json::array({std::move(folder)});
  user["collapsed"] = false;
  Json settings;
  settings["port"] = DEFAULT_PORT;
  settings["autostart"] = false;
  settings["start_windows"] = false;
  settings["wizard_completed"] = false;
  settings["enable_public_ip"] = true;
  settings["users"] = Json::array({std::move(user)});
  return settings;
}

void load_panel_config(Json& settings, const std::filesystem::path& config_file) {
  const auto document = read_settings_file(config_file);
  // A list or a bare value holds no settings: treat it like an unreadable file.
  if (!document || !document->is_object()) return;
  if (!document->contains("users")) {
    migrate_legacy(settings, *document);
    return;
  }
  // Shallow: each member replaces the default whole; unknown members are kept and
  // written back by every save.
  for (const auto& [key, value] : document->items()) settings[key] = value;
}

void apply_edit_values(Json& settings, const EditValues& values) {
  settings["port"] = validate_port_number(values.port_text).second;
  settings["autostart"] = values.autostart;
  settings["start_windows"] = values.start_windows;
  for (const char* key : LEGACY_KEYS) settings.erase(key);
}

void write_panel_config(const Json& settings, const std::filesystem::path& config_file) {
  std::string content;
  try {
    content = encrypt_data(settings);
  } catch (const Json::type_error& error) {
    // Text that is not UTF-8 (a path the OS gave us as raw bytes) cannot be stored;
    // fail the save like a failed write rather than writing something else.
    throw std::system_error(std::make_error_code(std::errc::illegal_byte_sequence),
                            std::string("cannot encode the settings: ") + error.what());
  }
  std::error_code ec;
  if (!platform::write_file_atomic(config_file, content, ec)) {
    throw std::system_error(ec, "cannot write " + platform::path_to_utf8(config_file));
  }
}

void save_panel_config(Json& settings, const EditValues& values,
                       const std::filesystem::path& config_file) {
  apply_edit_values(settings, values);
  write_panel_config(settings, config_file);
}

}  // namespace settings
