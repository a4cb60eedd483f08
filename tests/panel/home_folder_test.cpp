// The home shared folder at start-up: made, given its icon in the file manager, pinned
// and shared with "admin" when it is new; left as it is otherwise.
#include <QtTest>
#include <filesystem>
#include <fstream>

#include "panel/app.hpp"
#include "panel_sandbox.hpp"

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using panel_test::PanelSandbox;

namespace {

std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

ordered_json folder(const std::string& path, bool uploads) {
  return {{"path", path}, {"allow_uploads", uploads}};
}

ordered_json user(const std::string& name, ordered_json folders) {
  return {
      {"username", name}, {"password", ""}, {"folders", std::move(folders)}, {"collapsed", false}};
}

}  // namespace

class HomeFolderTest : public QObject {
  Q_OBJECT

 private slots:
  void first_start();
  void later_starts_leave_pins_and_users_alone();
  void a_deleted_folder_is_made_again_and_admin_put_right_data();
  void a_deleted_folder_is_made_again_and_admin_put_right();
  void without_the_resource_icon();
  void a_folder_that_cannot_be_made();
};

void HomeFolderTest::first_start() {
  PanelSandbox sandbox;
  const fs::path shared = sandbox.home() / "Celvara";
  fs::remove(shared);
  auto app = sandbox.make_app();
  QVERIFY(fs::is_directory(shared));
  QVERIFY(fs::is_empty(shared));  // no hidden files here to show on the web
  // The icon kept in the data directory, and the folder pointed at it.
  QVERIFY(fs::file_size(sandbox.dir() / "cloud.ico") > 0);
  QCOMPARE(sandbox.desktop_calls(),
           QStringList{QString::fromStdString("gio set " + shared.string() +
                                              " metadata::custom-icon file://" +
                                              (sandbox.dir() / "cloud.ico").string())});
  QCOMPARE(read_all(sandbox.config_home() / "gtk-3.0/bookmarks"),
           "file://" + shared.string() + "\n");
  // The settings file exists at once, the default admin sharing the folder.
  const auto stored = sandbox.read_config();
  QVERIFY(stored);
  QCOMPARE((*stored)["users"],
           ordered_json::array({user("admin", {folder(shared.string(), true)})}));
  QCOMPARE(app->config().at("users"), (*stored)["users"]);
}

void HomeFolderTest::later_starts_leave_pins_and_users_alone() {
  PanelSandbox sandbox;
  const fs::path shared = sandbox.home() / "Celvara";
  QVERIFY(fs::is_directory(shared));
  const ordered_json users = ordered_json::array({user("admin", {folder("/srv/fotos", false)})});
  sandbox.write_config({{"users", users}});
  const std::string bookmarks = "file:///srv/fotos Fotos\n";
  fs::create_directories(sandbox.config_home() / "gtk-3.0");
  std::ofstream(sandbox.config_home() / "gtk-3.0/bookmarks") << bookmarks;
  std::ofstream(sandbox.dir() / "cloud.ico") << "MIO";

  auto app = sandbox.make_app();
  QCOMPARE(read_all(sandbox.config_home() / "gtk-3.0/bookmarks"), bookmarks);
  QCOMPARE((*sandbox.read_config())["users"], users);
  QCOMPARE(app->config().at("users"), users);
  // The icon is put on again at every start; a copy there already is kept.
  QCOMPARE(sandbox.desktop_calls().size(), 1);
  QCOMPARE(read_all(sandbox.dir() / "cloud.ico"), std::string("MIO"));
}

void HomeFolderTest::a_deleted_folder_is_made_again_and_admin_put_right_data() {
  QTest::addColumn<QString>("label");
  QTest::newRow("admin sharing the home directory itself") << "home";
  QTest::newRow("admin sharing other folders only") << "others";
  QTest::newRow("Admin differs in letter case only") << "case";
}

void HomeFolderTest::a_deleted_folder_is_made_again_and_admin_put_right() {
  QFETCH(QString, label);
  PanelSandbox sandbox;
  const std::string home = sandbox.home().string();
  const std::string shared = (sandbox.home() / "Celvara").string();
  ordered_json users;
  ordered_json expected;
  if (label == "home") {
    users = {user("admin", {folder(home, false)}), user("ana", {folder(home, false)})};
    expected = {user("admin", {folder(shared, true)}), user("ana", {folder(home, false)})};
  } else if (label == "others") {
    users = {user("admin", {folder("/srv/fotos", false), folder("/srv/m\u00fasica", true)})};
    expected = {user("admin", {folder("/srv/fotos", false), folder("/srv/m\u00fasica", true),
                               folder(shared, true)})};
  } else {
    users = {user("Admin", {folder(home, false)})};
    expected = users;
  }
  fs::remove(sandbox.home() / "Celvara");  // deleted by the owner
  sandbox.write_config({{"wizard_completed", true}, {"users", users}});
  auto app = sandbox.make_app();
  QVERIFY(fs::is_directory(shared));
  QCOMPARE(read_all(sandbox.config_home() / "gtk-3.0/bookmarks"), "file://" + shared + "\n");
  QCOMPARE(app->config().at("users"), expected);
  QCOMPARE((*sandbox.read_config())["users"], expected);
  QCOMPARE((*sandbox.read_config())["wizard_completed"], true);
}

void HomeFolderTest::without_the_resource_icon() {
  PanelSandbox sandbox;
  fs::create_directories(sandbox.dir() / "no-icons");
  panel::AppOptions options = sandbox.options();
  options.resource_dir = QString::fromStdString((sandbox.dir() / "no-icons").string());
  fs::remove(sandbox.home() / "Celvara");
  panel::App app(options);
  // No icon to put on: no copy, no gio; the pin and the settings still happen.
  QVERIFY(fs::is_directory(sandbox.home() / "Celvara"));
  QVERIFY(!fs::exists(sandbox.dir() / "cloud.ico"));
  QVERIFY(sandbox.desktop_calls().isEmpty());
  QVERIFY(fs::exists(sandbox.config_home() / "gtk-3.0/bookmarks"));
  QVERIFY(sandbox.read_config());
}

void HomeFolderTest::a_folder_that_cannot_be_made() {
  PanelSandbox sandbox;
  // The home directory is a file: nothing can be made below it.
  panel::AppOptions options = sandbox.options();
  options.home_dir = sandbox.dir() / "home-file";
  std::ofstream(options.home_dir) << "x";
  panel::App app(options);
  QCOMPARE(panel_test::shown_screen(app), QString("mode_selection_screen"));
  QVERIFY(sandbox.desktop_calls().isEmpty());
  QVERIFY(!fs::exists(sandbox.config_home() / "gtk-3.0/bookmarks"));
  QVERIFY(!sandbox.read_config());
}

QTEST_MAIN(HomeFolderTest)
#include "home_folder_test.moc"
