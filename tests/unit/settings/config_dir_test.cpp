// Where the data directory is, and that it is created private.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "platform/paths.hpp"
#include "process_state.hpp"
#include "sandbox.hpp"
#include "settings/config_dir.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::ScopedEnv;

fs::perms mode_of(const fs::path& dir) {
  // All permission bits come back, so comparing with owner_all (0700) also fails on any extra
  // group or other bit.
  return fs::status(dir).permissions();
}

class ConfigDir : public ::testing::Test {
 protected:
  testing_support::TempDir root_;
  fs::path exe_dir_ = root_ / "exe";
  fs::path home_ = root_ / "home";
  // Optional because the folder to enter does not exist until SetUp has created it.
  std::optional<testing_support::ScopedCurrentPath> cwd_;
  // With both variables unset, the environment the tests are run from cannot decide the result; a
  // test sets the ones it needs.
  ScopedEnv appdata_{"APPDATA", std::nullopt};
  ScopedEnv xdg_{"XDG_CONFIG_HOME", std::nullopt};
  ScopedEnv home_env_{"HOME", home_.string()};

  void SetUp() override {
    fs::create_directories(exe_dir_);
    fs::create_directories(home_);
    cwd_.emplace(exe_dir_);
  }
  void TearDown() override { cwd_.reset(); }  // leave the folder before it is removed
};

TEST_F(ConfigDir, ConfigFileBesideTheExecutableWins) {
  testing_support::write_text(exe_dir_ / "config.json", "{}");
  const ScopedEnv appdata("APPDATA", (root_ / "appdata").string());
  EXPECT_EQ(settings::get_config_dir(), fs::current_path());
  // APPDATA is set here to show that it loses, and that its folder is not created as a side
  // effect.
  EXPECT_FALSE(fs::exists(root_ / "appdata"));
}

TEST_F(ConfigDir, FolderNamedConfigJsonIsNotASettingsFile) {
  fs::create_directory(exe_dir_ / "config.json");
  EXPECT_EQ(settings::get_config_dir(), home_ / ".config" / "Celvara");
}

TEST_F(ConfigDir, OtherwiseCelvaraUnderAppdataOrTheUsersConfigFolder) {
  // A non-empty APPDATA comes before XDG_CONFIG_HOME. An empty variable counts as unset, and a
  // relative XDG_CONFIG_HOME is ignored in favour of .config under HOME.
  const struct {
    const char* name;
    std::optional<std::string> appdata;
    std::optional<std::string> xdg;
    fs::path expected;
  } cases[] = {
      {"APPDATA set", (root_ / "app" / "data").string(), (root_ / "xdg").string(),
       root_ / "app" / "data" / "Celvara"},
      {"APPDATA empty", "", (root_ / "xdg").string(), root_ / "xdg" / "Celvara"},
      {"APPDATA unset", std::nullopt, (root_ / "xdg").string(), root_ / "xdg" / "Celvara"},
      {"XDG_CONFIG_HOME empty", std::nullopt, "", home_ / ".config" / "Celvara"},
      {"XDG_CONFIG_HOME relative", std::nullopt, "relative/xdg", home_ / ".config" / "Celvara"},
      {"XDG_CONFIG_HOME unset", std::nullopt, std::nullopt, home_ / ".config" / "Celvara"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ScopedEnv appdata("APPDATA", c.appdata);
    const ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
    EXPECT_EQ(settings::get_config_dir(), c.expected);
    EXPECT_TRUE(fs::is_directory(c.expected));
    EXPECT_EQ(mode_of(c.expected), fs::perms::owner_all);
    EXPECT_FALSE(fs::exists(home_ / "Celvara"));  // never the home shared folder
    // The current folder is exe_dir_, so a relative value taken literally would have left its
    // folder there.
    EXPECT_FALSE(fs::exists(exe_dir_ / "relative"));
    // Several cases expect the same folder, and a leftover one would let the next case pass its
    // existence and mode checks without creating anything.
    fs::remove_all(c.expected);
  }
}

TEST_F(ConfigDir, ExistingFolderKeepsItsMode) {
  const fs::path dir = home_ / ".config" / "Celvara";
  fs::create_directories(dir);
  // 0750 differs from the 0700 given to a new folder, so a mode reset on an existing one would
  // show.
  fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  EXPECT_EQ(settings::get_config_dir(), dir);
  EXPECT_EQ(mode_of(dir), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

// Unlike a relative XDG_CONFIG_HOME, a relative APPDATA is used, joined to the current folder. The
// result is absolute, so a later change of folder cannot move it.
TEST_F(ConfigDir, RelativeAppdataIsResolvedOnce) {
  const ScopedEnv appdata("APPDATA", "data");
  const fs::path dir = settings::get_config_dir();
  EXPECT_TRUE(dir.is_absolute());
  EXPECT_EQ(dir, fs::current_path() / "data" / "Celvara");
}

TEST_F(ConfigDir, FolderThatCannotBeCreatedThrows) {
  // A folder cannot be made beneath a regular file, whatever the user's privileges, so this fails
  // for root too.
  testing_support::write_text(root_ / "a_file", "");
  const ScopedEnv appdata("APPDATA", (root_ / "a_file").string());
  EXPECT_THROW(settings::get_config_dir(), std::runtime_error);
}

TEST_F(ConfigDir, WithoutHomeTheUserDatabaseNamesIt) {
  // Hides the HOME set by the fixture, so the expected paths below lie in the real user's home.
  const ScopedEnv no_home("HOME", std::nullopt);
  const passwd* user = ::getpwuid(::getuid());
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(platform::home_dir(), fs::path(user->pw_dir));
  EXPECT_EQ(platform::default_data_base(), fs::path(user->pw_dir) / ".config");
}

}  // namespace
