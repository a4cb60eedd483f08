// The panel's settings: defaults, loading with the legacy migration, saving.
#include <gtest/gtest.h>

#include <string>
#include <system_error>
#include <vector>

#include "process_state.hpp"
#include "sandbox.hpp"
#include "settings/config_codec.hpp"
#include "settings/panel_settings.hpp"

namespace {

using nlohmann::ordered_json;

// The accent and the backslashes make the path sensitive to both UTF-8 handling and JSON escaping.
const std::string HOME_FOLDER = "C:\\Users\\Jos\u00e9\\Celvara";

class PanelSettings : public ::testing::Test {
 protected:
  // The settings as the panel holds them after loading `stored`.
  ordered_json load(const ordered_json& stored) {
    testing_support::write_text(file_, settings::encrypt_data(stored));
    // The defaults must be in place before loading, because load_panel_config merges the file into
    // the object it is given.
    ordered_json current = settings::default_settings(HOME_FOLDER);
    settings::load_panel_config(current, file_);
    return current;
  }

  testing_support::TempDir dir_;
  std::filesystem::path file_ = dir_ / "config.json";
};

TEST_F(PanelSettings, DefaultsHoldOneAdminSharingTheHomeFolder) {
  // The accent appears unescaped because dump() without arguments keeps UTF-8 as it is, unlike the
  // text stored in the file. The doubled backslashes are JSON escapes, as the literal is raw.
  // Comparing text also fixes the key order.
  EXPECT_EQ(settings::default_settings(HOME_FOLDER).dump(),
            R"({"port":8080,"autostart":false,"start_windows":false,"wizard_completed":false,)"
            R"("enable_public_ip":true,"users":[{"username":"admin","password":"",)"
            R"("folders":[{"path":"C:\\Users\\José\\Celvara","allow_uploads":true}],)"
            R"("collapsed":false}]})");
}

// A document without `users` is taken as legacy, and its top-level name, password and folders
// become the only user. Each field is checked by itself: a number as username gives "admin"
// without affecting the rest. A text `folder` beats `folders`, and `allow_uploads` counts only
// when it is a real boolean, so 1 becomes false.
TEST_F(PanelSettings, LegacyDocumentBecomesOneUserAndItsPort) {
  const struct {
    const char* name;
    ordered_json stored;
    ordered_json user;
    // Carried over as stored, even with the wrong type: the text "9001" stays text.
    ordered_json port;
  } cases[] = {
      {"single folder",
       {{"username", "Jos\u00e9"},
        {"password", "se\u00f1a"},
        {"folder", "D:\\Fotos"},
        {"allow_uploads", true},
        {"port", 9000},
        {"autostart", true},
        {"start_windows", true},
        {"wizard_completed", true},
        {"enable_public_ip", false},
        {"theme", "dark"}},
       {{"username", "Jos\u00e9"},
        {"password", "se\u00f1a"},
        {"folders", {{{"path", "D:\\Fotos"}, {"allow_uploads", true}}}},
        {"collapsed", false}},
       9000},
      {"folder wins over folders, uploads absent",
       {{"folder", "D:\\Fotos"}, {"folders", {{{"path", "E:\\"}, {"allow_uploads", true}}}}},
       {{"username", "admin"},
        {"password", ""},
        {"folders", {{{"path", "D:\\Fotos"}, {"allow_uploads", false}}}},
        {"collapsed", false}},
       8080},
      {"folder list",
       {{"username", "ana"}, {"folders", {{{"path", "E:\\"}, {"allow_uploads", true}}}}},
       {{"username", "ana"},
        {"password", ""},
        {"folders", {{{"path", "E:\\"}, {"allow_uploads", true}}}},
        {"collapsed", false}},
       8080},
      {"nothing at all",
       ordered_json::object(),
       {{"username", "admin"},
        {"password", ""},
        {"folders", ordered_json::array()},
        {"collapsed", false}},
       8080},
      {"wrong types fall back per field",
       {{"username", 5},
        {"password", nullptr},
        {"folders", "E:\\"},
        {"folder", 7},
        {"allow_uploads", "yes"},
        {"port", "9001"}},
       {{"username", "admin"},
        {"password", ""},
        {"folders", ordered_json::array()},
        {"collapsed", false}},
       "9001"},
      {"uploads must be a boolean",
       {{"folder", "D:\\"}, {"allow_uploads", 1}},
       {{"username", "admin"},
        {"password", ""},
        {"folders", {{{"path", "D:\\"}, {"allow_uploads", false}}}},
        {"collapsed", false}},
       8080},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting from the defaults states that nothing else survives the migration: in the first row
    // autostart, start_windows, wizard_completed, enable_public_ip and theme are all stored with
    // other values or as extras, and all are dropped.
    ordered_json expected = settings::default_settings(HOME_FOLDER);
    expected["port"] = c.port;
    expected["users"] = ordered_json::array({c.user});
    EXPECT_EQ(load(c.stored).dump(), expected.dump());
  }
}

TEST_F(PanelSettings, CurrentDocumentIsMergedShallowlyOverTheDefaults) {
  // Has no `collapsed` member on purpose, so that filling in missing user fields during the merge
  // would show.
  const ordered_json users = {
      {{"username", "ana"}, {"password", "x"}, {"folders", ordered_json::array()}}};
  // The top-level `username` does not make this a legacy document, since `users` is present; it
  // travels along like an unknown key.
  const auto loaded = load({{"theme", {{"dark", true}}},
                            {"users", users},
                            {"autostart", true},
                            {"port", 9000},
                            {"username", "old"}});
  // enable_public_ip was missing and keeps its default; the list replaces the default
  // whole (no `collapsed` added); unknown keys follow the known ones in file order.
  ordered_json expected = {{"port", 9000},
                           {"autostart", true},
                           {"start_windows", false},
                           {"wizard_completed", false},
                           {"enable_public_ip", true},
                           {"users", users},
                           {"theme", {{"dark", true}}},
                           {"username", "old"}};
  // Comparing text checks the order too: `port` comes first as in the defaults, although the file
  // lists `theme` first.
  EXPECT_EQ(loaded.dump(), expected.dump());
  // The merge is shallow whatever the shape: a wrong `users` is carried as stored.
  EXPECT_EQ(load({{"users", "nobody"}})["users"], "nobody");
}

TEST_F(PanelSettings, UnreadableOrNonObjectFileKeepsTheDefaults) {
  const auto defaults = settings::default_settings(HOME_FOLDER);
  // The same object goes through every bad file, so a change made by one of them would also break
  // the rounds after it.
  ordered_json current = defaults;
  settings::load_panel_config(current, file_);  // no file
  EXPECT_EQ(current, defaults);
  for (const std::string content : {"garbage", "[1, 2]", "\"text\"", "null", "", "{\"users\": "}) {
    SCOPED_TRACE(content);
    testing_support::write_text(file_, content);
    settings::load_panel_config(current, file_);
    EXPECT_EQ(current.dump(), defaults.dump());
  }
}

TEST_F(PanelSettings, SaveWritesTheEditValuesWithoutLegacyKeys) {
  // With `users` present, loading keeps the old top-level keys in `current`, so it is the save
  // that has to remove them. `theme` is unknown but not legacy and must stay.
  ordered_json current = load({{"users", ordered_json::array()},
                               {"port", 9000},
                               {"username", "old"},
                               {"password", "p"},
                               {"folders", ordered_json::array()},
                               {"folder", "D:\\"},
                               {"allow_uploads", true},
                               {"theme", "dark"}});
  // The edit holds the port as typed text, then autostart and start_windows. The blanks around
  // 9100 are trimmed and the port is stored as a number.
  settings::save_panel_config(current, {" 9100 ", true, true}, file_);

  const std::string content = testing_support::read_text(file_);
  // The save updates `current` itself before encoding it, so encoding it again gives the same text
  // as the file.
  EXPECT_EQ(content, settings::encrypt_data(current));
  ordered_json expected = {{"port", 9100},
                           {"autostart", true},
                           {"start_windows", true},
                           {"wizard_completed", false},
                           {"enable_public_ip", true},
                           {"users", ordered_json::array()},
                           {"theme", "dark"}};
  EXPECT_EQ(settings::read_settings_file(file_)->dump(), expected.dump());
  EXPECT_EQ(current.dump(), expected.dump());

  // An invalid port text falls back to 8080, never to the port stored before.
  for (const char* text : {"80", "", "abc", "65536"}) {
    SCOPED_TRACE(text);
    // Set again in each round because the save before it left 8080 here; without this, keeping the
    // old port would look the same as falling back.
    current["port"] = 9100;
    settings::save_panel_config(current, {text, false, false}, file_);
    EXPECT_EQ((*settings::read_settings_file(file_))["port"], 8080);
  }
}

TEST_F(PanelSettings, PlainJsonFileIsStoredObfuscatedAfterTheFirstSave) {
  testing_support::write_text(file_, R"({"users": [], "port": 9000})");
  ordered_json current = settings::default_settings(HOME_FOLDER);
  settings::load_panel_config(current, file_);
  settings::save_panel_config(current, {"9000", false, false}, file_);
  // decrypt_data has no plain JSON fallback, so a value here proves that the file was rewritten in
  // the hidden form.
  const auto text = settings::decrypt_data(testing_support::read_text(file_));
  ASSERT_TRUE(text);
  EXPECT_EQ(ordered_json::parse(*text).dump(), current.dump());
}

TEST_F(PanelSettings, FailedWriteThrowsAndKeepsTheEditsInMemory) {
  ordered_json current = settings::default_settings(HOME_FOLDER);
  // The parent folder does not exist and the save is not expected to create it, so the write
  // fails.
  EXPECT_THROW(
      settings::save_panel_config(current, {"9000", true, false}, dir_ / "missing" / "config.json"),
      std::system_error);
  // The edits are applied to the settings before the write, and a failure does not undo them, so a
  // later save can still store them.
  EXPECT_EQ(current["port"], 9000);
  EXPECT_EQ(current["autostart"], true);
}

TEST_F(PanelSettings, FailedWriteLeavesTheOldFileWhole) {
  ordered_json current = settings::default_settings(HOME_FOLDER);
  settings::save_panel_config(current, {"9000", false, false}, file_);
  const std::string before = testing_support::read_text(file_);

  // Makes the new document thousands of bytes longer than the old one, well over the 16 spare
  // bytes allowed below.
  current["users"][0]["password"] = std::string(4096, 'x');
  {
    // The limit lives only inside this block, so it is gone before the checks that follow. It
    // leaves room for the old size plus 16 bytes, so the write fails partway, the case in which
    // writing directly over the old file would damage it.
    const testing_support::FileSizeLimit full_disk(before.size() + 16);
    EXPECT_THROW(settings::save_panel_config(current, {"9001", false, false}, file_),
                 std::system_error);
  }
  EXPECT_EQ(testing_support::read_text(file_), before);
  // No partly written file may remain beside the old one after the failure.
  EXPECT_EQ(testing_support::names_in(dir_.path()), std::vector<std::string>{"config.json"});
}

TEST_F(PanelSettings, TextThatIsNotUtf8FailsTheSave) {
  testing_support::write_text(file_, "old");
  ordered_json current = settings::default_settings(HOME_FOLDER);
  // A lone e9 byte starts a three-byte UTF-8 sequence that never follows. The JSON library reports
  // such text with its own exception type, but the save has to throw std::system_error, so a
  // caller handles it like a failed write.
  current["users"][0]["folders"][0]["path"] = "/home/jos\xe9";
  EXPECT_THROW(settings::save_panel_config(current, {"9000", false, false}, file_),
               std::system_error);
  // The text must be encoded before the file is touched, or the failure would have cost the old
  // content.
  EXPECT_EQ(testing_support::read_text(file_), "old");
}

}  // namespace
