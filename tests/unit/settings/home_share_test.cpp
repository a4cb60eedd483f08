// The "admin" user's share of the home shared folder, put right when the folder is made.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings/home_share.hpp"

namespace {

using nlohmann::ordered_json;

// SHARED begins with the whole text of HOME, so the table also rules out prefix matching: an entry
// for SHARED with uploads off has to stay off, while an entry equal to HOME is rewritten with
// uploads on.
const std::string HOME = "C:\\Users\\Jos\u00e9";
const std::string SHARED = "C:\\Users\\Jos\u00e9\\Celvara";

ordered_json folder(const std::string& path, bool uploads) {
  return {{"path", path}, {"allow_uploads", uploads}};
}

// Lists as vectors: a braced list of one json value is an array for GCC but a copy of
// that value for clang.
using List = std::vector<ordered_json>;

// An empty `folders` still produces the member, as an empty JSON array. The row for a user without
// any folders list therefore builds its object by hand.
ordered_json user(const std::string& name, const List& folders) {
  return {{"username", name}, {"password", "x"}, {"folders", folders}, {"collapsed", false}};
}

// A match needs the exact name "admin", and every entry with that name is handled. SHARED is
// appended only when the list names neither HOME nor SHARED, so the row with HOME twice ends with
// two SHARED entries and no third.
TEST(HomeShare, AdminFixUpTable) {
  struct Case {
    const char* label;
    List users;
    List expected;
  };
  const ordered_json photos = folder("D:\\Fotos", false);
  const Case cases[] = {
      {"the default admin already shares it",
       {user("admin", {folder(SHARED, true)})},
       {user("admin", {folder(SHARED, true)})}},
      {"sharing the shared folder without uploads is left so",
       {user("admin", {folder(SHARED, false)})},
       {user("admin", {folder(SHARED, false)})}},
      {"the home directory itself becomes the shared folder, uploads on",
       {user("admin", {folder(HOME, false)})},
       {user("admin", {folder(SHARED, true)})}},
      {"every entry naming the home directory, others unchanged",
       {user("admin", {folder(HOME, false), photos, folder(HOME, true)})},
       {user("admin", {folder(SHARED, true), photos, folder(SHARED, true)})}},
      {"other folders only: the shared folder is appended",
       {user("admin", {photos})},
       {user("admin", {photos, folder(SHARED, true)})}},
      {"no folders list at all",
       {{{"username", "admin"}}},
       {{{"username", "admin"}, {"folders", List{folder(SHARED, true)}}}}},
      {"the home directory with a trailing separator is another text",
       {user("admin", {folder(HOME + "\\", false)})},
       {user("admin", {folder(HOME + "\\", false), folder(SHARED, true)})}},
      {"other names, letter case included, are not touched",
       {user("Admin", {photos}), user("ana", {folder(HOME, false)}), user("admin", {})},
       {user("Admin", {photos}), user("ana", {folder(HOME, false)}),
        user("admin", {folder(SHARED, true)})}},
      {"two admins, each put right",
       {user("admin", {}), user("admin", {folder(HOME, true)})},
       {user("admin", {folder(SHARED, true)}), user("admin", {folder(SHARED, true)})}},
  };
  for (const Case& c : cases) {
    // The `port` member is there so that the comparison of whole documents also notices a change
    // outside `users`.
    ordered_json settings = {{"port", 8080}, {"users", c.users}};
    settings::share_home_folder_with_admin(settings, HOME, SHARED);
    EXPECT_EQ(settings, (ordered_json{{"port", 8080}, {"users", c.expected}})) << c.label;
  }
}

// The three shapes are a missing `users`, a `users` that is text, and a list whose entries are
// text and a number instead of objects. None may throw or gain a folder.
TEST(HomeShare, SettingsWithoutAUserListAreLeftAlone) {
  for (const ordered_json& settings :
       {ordered_json{{"port", 8080}}, ordered_json{{"users", "admin"}},
        ordered_json{{"users", {"admin", 3}}}}) {
    // The call edits its argument in place, so it gets a copy and the untouched original serves as
    // the expected value.
    ordered_json changed = settings;
    settings::share_home_folder_with_admin(changed, HOME, SHARED);
    EXPECT_EQ(changed, settings);
  }
}

}  // namespace
