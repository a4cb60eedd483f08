#pragma once
// The panel's in-memory settings: defaults, loading over them with the legacy
// migration, and saving after every change.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

namespace settings {

// The values of the panel's edit state that a save takes in.
struct EditValues {
  std::string port_text;
  bool autostart = false;
  bool start_windows = false;
};

// The default document: one "admin" user with no password sharing the home shared folder.
nlohmann::ordered_json default_settings(const std::string& home_shared_folder);

// Reads config_file over the settings in place: a legacy document is migrated, any
// other is merged shallowly over them; a missing or unreadable file changes nothing.
void load_panel_config(nlohmann::ordered_json& settings, const std::filesystem::path& config_file);

// Takes in the edit values (port rule, the two start-up flags) and drops the legacy keys.
void apply_edit_values(nlohmann::ordered_json& settings, const EditValues& values);

// Replaces config_file atomically with the settings. Throws std::system_error when the
// write fails, so the operation that asked for the save stops there.
void write_panel_config(const nlohmann::ordered_json& settings,
                        const std::filesystem::path& config_file);

// apply_edit_values, then write_panel_config.
void save_panel_config(nlohmann::ordered_json& settings, const EditValues& values,
                       const std::filesystem::path& config_file);

}  // namespace settings
