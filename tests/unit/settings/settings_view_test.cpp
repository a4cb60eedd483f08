// The typed reading of the settings: which entries are a name's accounts (the old
// single-user file included), the shared folders as the web side numbers them, and the
// external access default.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings/settings_view.hpp"

namespace {

using nlohmann::ordered_json;
using settings::SettingsView;
using settings::SharedFolder;

// The stored password of each account named `name`, "-" where it is not text.
std::vector<std::string> passwords_of(const ordered_json& document, const std::string& name) {
  std::vector<std::string> seen;
  // Before C++23 the temporary view ends once the loop's range is set up, so the accounts returned
  // must refer to the document and not to the view.
  for (const auto& user : SettingsView(document).users_named(name)) {
    const std::string* password = user.password();
    seen.push_back(password != nullptr ? *password : "-");
  }
  return seen;
}

// For "ana" the first entry gives "uno", the bare string is skipped because it is no object, "Ana"
// differs in case, the password 7 shows as "-", and the name held in a list does not count. The
// top-level account comes last, which makes "uno", "-", "legado".
TEST(SettingsView, AccountsOfANameInOrderWithTheOldSingleUserLast) {
  const ordered_json document = ordered_json::parse(R"({
    "users": [
      {"username": "ana", "password": "uno"},
      "ana",
      {"username": "Ana", "password": "mayúscula"},
      {"username": "ana", "password": 7},
      {"username": "", "password": "vacío"},
      {"username": ["ana"], "password": "lista"}
    ],
    "username": "ana", "password": "legado"
  })");
  struct Case {
    const char* label;
    ordered_json document;
    std::string name;
    // An empty list means that no account has the name.
    std::vector<std::string> passwords;
  };
  const Case cases[] = {
      {"every entry of the name, then the top level", document, "ana", {"uno", "-", "legado"}},
      {"names are compared exactly", document, "Ana", {"mayúscula"}},
      {"an empty name in the list is a name", document, "", {"vacío"}},
      {"nobody", document, "luis", {}},
      {"old file only", {{"username", "admin"}, {"password", "secreto"}}, "admin", {"secreto"}},
      // An empty top-level name is no account, not even for an empty name.
      {"empty old name", {{"username", ""}, {"password", "secreto"}}, "", {}},
      {"old name not text", {{"username", 3}, {"password", "secreto"}}, "3", {}},
      {"users not a list", {{"users", {{"username", "ana"}}}}, "ana", {}},
      {"not an object", ordered_json::array({{{"username", "ana"}}}), "ana", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(passwords_of(c.document, c.name), c.passwords) << c.label;
    const auto first = SettingsView(c.document).find_user(c.name);
    // find_user has to agree with users_named: it finds something exactly when the list is not
    // empty, and then it is the first entry. The ASSERT ends the test on a mismatch, so front()
    // below is not called on an empty list.
    ASSERT_EQ(first.has_value(), !c.passwords.empty()) << c.label;
    if (first) {
      EXPECT_EQ(first->password() ? *first->password() : "-", c.passwords.front()) << c.label;
    }
  }
}

// The number in each result is the entry's index in the stored list. Entries without a usable path
// keep their slot with an empty path, because dropping them would renumber the later ones:
// "/musica" stays 6 although four entries before it have no path. Uploads are allowed only by a
// stored true, so "yes" reads as false.
TEST(SettingsView, SharedFoldersKeepTheirPlaceInTheList) {
  const ordered_json document = ordered_json::parse(R"({
    "users": [
      {"username": "ana", "folders": [
        {"path": "/fotos", "allow_uploads": true},
        {"path": "/docs"},
        {"allow_uploads": true},
        {"path": ""},
        "not an entry",
        {"path": 5, "allow_uploads": true},
        {"path": "/musica", "allow_uploads": "yes"},
        {"path": "/video", "allow_uploads": false}
      ]},
      {"username": "ana", "folders": [{"path": "/segunda"}]},
      {"username": "sin_lista", "folders": {"path": "/x"}},
      {"username": "sin_carpetas"}
    ],
    "username": "viejo", "folders": [{"path": "/legado", "allow_uploads": true}]
  })");
  const SettingsView view(document);
  // Two accounts are called "ana" and just the first one's list is read, so "/segunda" does not
  // appear.
  EXPECT_EQ(view.shared_folders("ana"), (std::vector<SharedFolder>{{0, "/fotos", true},
                                                                   {1, "/docs", false},
                                                                   {2, "", true},
                                                                   {3, "", false},
                                                                   {4, "", false},
                                                                   {5, "", true},
                                                                   {6, "/musica", false},
                                                                   {7, "/video", false}}));
  // The old single user's folders lie beside the top-level username and are numbered from 0 in the
  // same way.
  EXPECT_EQ(view.shared_folders("viejo"), (std::vector<SharedFolder>{{0, "/legado", true}}));
  // An object in place of the list, no list at all, an unknown name and a name in another case all
  // give an empty result.
  for (const char* name : {"sin_lista", "sin_carpetas", "nadie", "Ana"})
    EXPECT_TRUE(view.shared_folders(name).empty()) << name;
}

// Only the boolean false turns access off. A missing key, 0, the text "false", null and a document
// that is no object leave it on.
TEST(SettingsView, ExternalAccessIsOnUnlessStoredFalse) {
  struct Case {
    ordered_json document;
    bool enabled;
  };
  const Case cases[] = {
      {ordered_json::object(), true},          {{{"enable_public_ip", true}}, true},
      {{{"enable_public_ip", false}}, false},  {{{"enable_public_ip", 0}}, true},
      {{{"enable_public_ip", "false"}}, true}, {{{"enable_public_ip", nullptr}}, true},
      {ordered_json::array(), true},
  };
  // The cases carry no label, so the dumped document identifies the one that failed.
  for (const Case& c : cases)
    EXPECT_EQ(SettingsView(c.document).public_ip_enabled(), c.enabled) << c.document.dump();
}

}  // namespace
