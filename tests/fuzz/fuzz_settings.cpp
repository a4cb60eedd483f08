// The settings file decoder and the panel's load with its legacy migration, fed any
// file content. The decoded document survives the file encoding unchanged, a load
// follows the merge or the migration rule and nothing else, and a save after the load
// reads back as what was saved.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "fuzz_support.hpp"
#include "settings/config_codec.hpp"
#include "settings/panel_settings.hpp"
#include "settings/port.hpp"
#include "settings/server_config.hpp"
#include "text/utf8.hpp"

namespace {

using fuzz_support::check;
using Json = nlohmann::ordered_json;

// Takes each input through the decoder first, then writes it unchanged to a scratch config file
// for the server's and the panel's loaders. The decoded document decides what both loads must
// give: an object with users is merged over the defaults, an object without it is migrated, and
// anything else leaves the defaults. The loaded settings then go through a save, which may change
// them in place, and the file is read back against that result.
const char* const HOME_FOLDER = "/home/ana/Celvara";

// Checks the alphabet only, not the length or where the padding stands, so empty text passes.
bool is_base64_text(const std::string& text) {
  for (const char c : text) {
    const bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!alpha && c != '+' && c != '/' && c != '=') return false;
  }
  return true;
}

void check_user_entry(const Json& user) {
  check(user.is_object(), "a migrated user is an object", user.dump());
  check(user.at("username").is_string() && user.at("password").is_string() &&
            user.at("folders").is_array() && user.at("collapsed") == false,
        "a migrated user has text names, a folder list and collapsed false", user.dump());
}

// The load over defaults, as the panel does it at start.
Json expected_after_load(const std::optional<Json>& document) {
  Json expected = settings::default_settings(HOME_FOLDER);
  if (!document || !document->is_object()) return expected;
  if (document->contains("users")) {
    // Each top-level key replaces the default value whole, with nothing merged inside it. A
    // document {"users": [], "x": 1} empties the users, adds x and leaves the other defaults.
    for (const auto& [key, value] : document->items()) expected[key] = value;
  }
  return expected;  // legacy: checked member by member below
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz_support::as_text(data, size);

  if (auto hidden = settings::decrypt_data(text))
    check(text::is_valid_utf8(*hidden), "revealed text is UTF-8", *hidden);
  const std::optional<Json> document = settings::decode_settings_text(text);
  if (document) {
    const std::string file = settings::encrypt_data(*document);
    check(is_base64_text(file), "the file encoding is Base64 text", file);
    const auto again = settings::decode_settings_text(file);
    check(again && *again == *document, "a document survives its file encoding", text);
  }

  const std::filesystem::path config = fuzz_support::scratch_dir() / "config.json";
  {
    // The block closes the stream, so the bytes are written out before the loaders open the file.
    std::ofstream out(config, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  const Json stored = settings::load_server_config(config);
  const bool object = document && document->is_object();
  // Text that decodes to a list or a number, or not at all, must load as an empty object.
  check(stored == (object ? *document : Json::object()), "the server reads an object as stored",
        text);

  Json loaded = settings::default_settings(HOME_FOLDER);
  settings::load_panel_config(loaded, config);
  check(loaded.is_object(), "the panel's settings stay an object");
  // The absence of users alone marks the old form, so {"port": 9000} is migrated and {} is too.
  const bool legacy = object && !document->contains("users");
  if (!legacy) {
    check(loaded == expected_after_load(document), "the load merges shallowly or changes nothing",
          text);
  } else {
    const Json defaults = settings::default_settings(HOME_FOLDER);
    check(loaded.at("users").is_array() && loaded.at("users").size() == 1,
          "a legacy document becomes one user", text);
    check_user_entry(loaded.at("users").at(0));
    const auto port = document->find("port");
    // The port is carried over with whatever type and value it had. Bringing it into range is left
    // to the save.
    check(loaded.at("port") == (port != document->end() ? *port : Json(settings::DEFAULT_PORT)),
          "the legacy port is carried over", text);
    for (const auto& [key, value] : defaults.items())
      if (key != "users" && key != "port")
        check(loaded.at(key) == value, "the migration touches only users and port", key);
  }

  // A save right after the load writes what the panel holds, and it reads back whole.
  const std::string port_text = loaded.at("port").is_string() ? loaded.at("port").get<std::string>()
                                                              : loaded.at("port").dump();
  // The settings are passed in to be changed: the checks below look at loaded as the save leaves
  // it.
  settings::save_panel_config(loaded, {port_text, true, false}, config);
  // Reading an int throws on a string, so a port loaded as text must have become a number by now.
  const int port = loaded.at("port").get<int>();
  check(port >= settings::MIN_PORT && port <= settings::MAX_PORT, "a saved port is in range",
        port_text);
  // A document with users brings these keys through the merge if it has them, so the save has to
  // remove them.
  for (const char* key : {"username", "password", "folders", "folder", "allow_uploads"})
    check(!loaded.contains(key), "a save drops the legacy keys", key);
  // Compared with loaded after the save, so the adjusted port and the dropped keys must be in the
  // file as well.
  const auto saved = settings::read_settings_file(config);
  check(saved && *saved == loaded, "a saved file reads back as saved", text);
  return 0;
}
