// The users list of the advanced panel: accounts, folders and upload permissions, saved
// at once and followed by the real server at its next request.
#include <QCheckBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <fstream>

#include "panel/app.hpp"
#include "panel_sandbox.hpp"
#include "screen_driver.hpp"

using nlohmann::ordered_json;
using panel_test::BoxCatcher;
using panel_test::PanelSandbox;
namespace fs = std::filesystem;

namespace {

// Cards are found by their place in the list, counted from 0, so after a removal the same index
// can mean another user.
QWidget* card(panel::App& app, int index) {
  return panel_test::find<QWidget>(app, QString("user_card_%1").arg(index));
}

// Gives null when either the card or the widget is missing, which lets tests check that something
// is not drawn. It returns a single match; where a card has several folder rows, the tests use
// findChildren instead.
template <class Widget>
Widget* in_card(panel::App& app, int index, const char* name) {
  QWidget* user = card(app, index);
  return user != nullptr ? user->findChild<Widget*>(name) : nullptr;
}

// Counts up from index 0 and stops at the first gap, so it relies on the cards being numbered
// without holes.
int card_count(panel::App& app) {
  int count = 0;
  while (card(app, count) != nullptr) ++count;
  return count;
}

// The keys stand in the order the config has them: ordered_json keeps that order and compares by
// it, so swapping them would break the comparisons.
ordered_json folder(const fs::path& path, bool allow_uploads) {
  return {{"path", path.string()}, {"allow_uploads", allow_uploads}};
}

// Answers the next directory picker with `chosen` (empty: cancels it).
void answer_directory_picker(const QString& chosen) {
  // Has to be called before the click that opens the picker. That click does not return until the
  // picker closes, and the timer fires from the event loop the picker runs meanwhile.
  QTimer::singleShot(0, [chosen] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr) {
      // Queues itself again on each turn of the event loop until the active modal widget is a file
      // dialog.
      answer_directory_picker(chosen);  // not up yet
      return;
    }
    if (chosen.isEmpty()) {
      dialog->reject();
    } else {
      dialog->setDirectory(chosen);
      dialog->selectFile(chosen);
      static_cast<QDialog*>(dialog)->accept();  // protected in QFileDialog itself
    }
  });
}

}  // namespace

// Each test writes the config of its own sandbox before making the App, and opens the advanced
// panel before reaching for a card. What a click did is then checked in up to three places: the
// widgets, the config read back from disk, and the answers of the running server.
class UsersTest : public QObject {
  Q_OBJECT

 private slots:
  void typed_name_signs_in_at_once_while_the_header_keeps_the_old_one();
  void the_only_user_cannot_be_removed();
  void added_user_has_the_home_folder_with_uploads();
  void collapse_redraws_without_saving();
  void removing_a_folder_asks_and_renumbers_web_paths_data();
  void removing_a_folder_asks_and_renumbers_web_paths();
  void folders_come_from_the_directory_picker_once_each();
  void upload_permission_is_saved_and_paths_are_plain_text();
};

void UsersTest::typed_name_signs_in_at_once_while_the_header_keeps_the_old_one() {
  PanelSandbox sandbox;
  sandbox.write_config(panel_test::SET_UP);
  auto app = sandbox.make_app();
  app->start_server_process();
  // A status above 0 means that the server has answered; signing in before that would fail for the
  // wrong reason.
  QTRY_VERIFY_WITH_TIMEOUT(panel_test::http_status(sandbox.port()) > 0, 20000);
  app->show_advanced_mode();
  QCOMPARE(in_card<QLabel>(*app, 0, "user_heading")->text(), QString("👤 Usuario: ana"));
  // Both pointers are used while typing goes on, which works because typing does not rebuild the
  // cards. They are not used again after render_users().
  auto* name = in_card<QLineEdit>(*app, 0, "username_entry");
  auto* password = in_card<QLineEdit>(*app, 0, "password_entry");
  QCOMPARE(name->text(), QString("ana"));
  // One asterisk for each of the seven characters of "clave-1".
  QCOMPARE(password->displayText(), QString("*******"));  // masked, no way to show it
  // Selecting the old name makes the typing replace it; otherwise the letters would be added to
  // "ana".
  name->selectAll();
  QTest::keyClicks(name, "marta");
  QCOMPARE(sandbox.read_config()->at("users").at(0).at("username"), "marta");
  QCOMPARE(panel_test::sign_in(sandbox.port(), "marta", "clave-1").status, 302);
  // The old name has to stop working, which shows that the user was renamed and not added a second
  // time.
  QVERIFY(panel_test::sign_in(sandbox.port(), "ana", "clave-1").status != 302);
  // Nothing is selected this time, so the digit goes on the end and "clave-1" becomes "clave-19".
  QTest::keyClicks(password, "9");
  QCOMPARE(panel_test::sign_in(sandbox.port(), "marta", "clave-19").status, 302);
  // Typing stores without a redraw.
  QCOMPARE(in_card<QLabel>(*app, 0, "user_heading")->text(), QString("👤 Usuario: ana"));
  app->render_users();
  QCOMPARE(in_card<QLabel>(*app, 0, "user_heading")->text(), QString("👤 Usuario: marta"));
}

void UsersTest::the_only_user_cannot_be_removed() {
  PanelSandbox sandbox;
  sandbox.write_config(panel_test::SET_UP);
  const auto before = sandbox.read_config();
  auto app = sandbox.make_app();
  app->show_advanced_mode();
  // Stands ready before the click, to record the message box and close it. It stays for the rest
  // of the test, so its count also shows that the later removal raises no box.
  BoxCatcher boxes;
  QTest::mouseClick(in_card<QPushButton>(*app, 0, "remove_user_button"), Qt::LeftButton);
  QCOMPARE(boxes.boxes().size(), std::size_t{1});
  QCOMPARE(boxes.boxes()[0].title, QString("Atención"));
  QCOMPARE(boxes.boxes()[0].text, QString("Debe haber al menos un usuario."));
  QCOMPARE(card_count(*app), 1);
  QCOMPARE(sandbox.read_config(), before);

  // With two, the one asked for goes, with no question.
  QTest::mouseClick(panel_test::find<QPushButton>(*app, "add_user_button"), Qt::LeftButton);
  QCOMPARE(card_count(*app), 2);
  QTest::mouseClick(in_card<QPushButton>(*app, 0, "remove_user_button"), Qt::LeftButton);
  QCOMPARE(boxes.boxes().size(), std::size_t{1});
  QCOMPARE(card_count(*app), 1);
  QCOMPARE(sandbox.read_config()->at("users").size(), std::size_t{1});
  // The first card was removed, so the added user has moved from index 1 to index 0.
  QCOMPARE(sandbox.read_config()->at("users").at(0).at("username"), "nuevo_usuario");
}

void UsersTest::added_user_has_the_home_folder_with_uploads() {
  PanelSandbox sandbox;
  sandbox.write_config(panel_test::SET_UP);
  auto app = sandbox.make_app();
  app->show_advanced_mode();
  // A new user goes to the end of the list, so its card has index 1, and it is drawn expanded.
  QTest::mouseClick(panel_test::find<QPushButton>(*app, "add_user_button"), Qt::LeftButton);
  QCOMPARE(card_count(*app), 2);
  QCOMPARE(in_card<QLabel>(*app, 1, "user_heading")->text(), QString("👤 Usuario: nuevo_usuario"));
  QCOMPARE(in_card<QPushButton>(*app, 1, "toggle_user_button")->text(), QString("Contraer"));
  const QString home = QString::fromStdString(app->home_shared_folder());
  QCOMPARE(in_card<QLabel>(*app, 1, "folder_path")->text(), home);
  QVERIFY(in_card<QCheckBox>(*app, 1, "allow_uploads_check")->isChecked());
  // The whole entry is compared, so an extra key fails too. In folders the outer braces make an
  // array around the one folder object; with one pair fewer it would be the object itself.
  const ordered_json expected = {
      {"username", "nuevo_usuario"},
      {"password", ""},
      {"folders", {{{"path", home.toStdString()}, {"allow_uploads", true}}}},
      {"collapsed", false}};
  QCOMPARE(sandbox.read_config()->at("users").at(1), expected);
}

// Collapsing changes the user in memory and redraws the card, but writes nothing. The state
// reaches the disk only with the next save, made here through save_edit().
void UsersTest::collapse_redraws_without_saving() {
  PanelSandbox sandbox;
  sandbox.write_config(panel_test::SET_UP);
  const auto before = sandbox.read_config();
  auto app = sandbox.make_app();
  app->show_advanced_mode();
  QVERIFY(in_card<QLineEdit>(*app, 0, "username_entry") != nullptr);
  QTest::mouseClick(in_card<QPushButton>(*app, 0, "toggle_user_button"), Qt::LeftButton);
  QCOMPARE(in_card<QPushButton>(*app, 0, "toggle_user_button")->text(), QString("Expandir"));
  // The entry and the folder box are not built at all for a collapsed user, rather than built and
  // hidden.
  QVERIFY(in_card<QLineEdit>(*app, 0, "username_entry") == nullptr);
  QVERIFY(in_card<QWidget>(*app, 0, "folder_box") == nullptr);
  QCOMPARE(sandbox.read_config(), before);
  // The next save of any kind keeps it.
  QVERIFY(app->save_edit());
  QCOMPARE(sandbox.read_config()->at("users").at(0).at("collapsed"), true);
  QTest::mouseClick(in_card<QPushButton>(*app, 0, "toggle_user_button"), Qt::LeftButton);
  QCOMPARE(in_card<QPushButton>(*app, 0, "toggle_user_button")->text(), QString("Contraer"));
  QVERIFY(in_card<QLineEdit>(*app, 0, "username_entry") != nullptr);
}

void UsersTest::removing_a_folder_asks_and_renumbers_web_paths_data() {
  QTest::addColumn<bool>("confirmed");
  QTest::newRow("confirmed") << true;
  QTest::newRow("cancelled") << false;
}

void UsersTest::removing_a_folder_asks_and_renumbers_web_paths() {
  QFETCH(bool, confirmed);
  PanelSandbox sandbox;
  // Outside the sandbox, which is the data directory that no share may reach.
  QTemporaryDir shares;
  const fs::path first = fs::path(shares.path().toStdString()) / "primera";
  const fs::path second = fs::path(shares.path().toStdString()) / "segunda";
  fs::create_directories(first);
  fs::create_directories(second);
  // Each folder holds a file that the other lacks, so a listing shows which folder a number leads
  // to.
  std::ofstream(first / "solo-en-la-primera.txt") << "1";
  std::ofstream(second / "solo-en-la-segunda.txt") << "2";
  auto settings = panel_test::SET_UP;
  settings["users"][0]["folders"] = {folder(first, true), folder(second, false)};
  sandbox.write_config(settings);
  auto app = sandbox.make_app();
  app->start_server_process();
  QTRY_VERIFY_WITH_TIMEOUT(panel_test::http_status(sandbox.port()) > 0, 20000);
  // The same cookie serves for the whole test, so the requests after the removal also show that
  // the session outlives the change of config.
  const std::string cookie = panel_test::sign_in(sandbox.port(), "ana", "clave-1").cookie;
  QVERIFY(panel_test::get_signed_in(sandbox.port(), cookie, "/0")
              .second.find("solo-en-la-primera.txt") != std::string::npos);

  app->show_advanced_mode();
  const auto before = sandbox.read_config();
  // Answers each question of this test with the same button, so in the confirmed row it also
  // confirms the second removal.
  BoxCatcher boxes(confirmed ? QMessageBox::Yes : QMessageBox::No);
  // These buttons belong to the card as drawn now. After the click they are looked up again,
  // because a removal changes the rows.
  const auto rows = card(*app, 0)->findChildren<QPushButton*>("remove_folder_button");
  QCOMPARE(rows.size(), 2);
  QTest::mouseClick(rows[0], Qt::LeftButton);
  QCOMPARE(boxes.boxes().size(), std::size_t{1});
  QCOMPARE(boxes.boxes()[0].title, QString("Quitar Carpeta"));
  QCOMPARE(boxes.boxes()[0].format, Qt::PlainText);
  QVERIFY2(boxes.boxes()[0].text.contains(QString::fromStdString(first.string())),
           qPrintable(boxes.boxes()[0].text));
  QVERIFY2(boxes.boxes()[0].text.contains("cambiarán de número en las direcciones web"),
           qPrintable(boxes.boxes()[0].text));

  // Both numbers are asked for before the two cases part. After a confirmed removal [primera,
  // segunda] becomes [segunda], so /0 lists the second folder and /1 is gone; after a cancelled
  // one both still answer.
  const auto [status_0, page_0] = panel_test::get_signed_in(sandbox.port(), cookie, "/0");
  const auto [status_1, page_1] = panel_test::get_signed_in(sandbox.port(), cookie, "/1");
  if (!confirmed) {
    QCOMPARE(sandbox.read_config(), before);
    QCOMPARE(card(*app, 0)->findChildren<QPushButton*>("remove_folder_button").size(), 2);
    QVERIFY(page_0.find("solo-en-la-primera.txt") != std::string::npos);
    QCOMPARE(status_1, 200);
    return;
  }
  // The folder that stays keeps its own upload setting, here off, and does not take over that of
  // the one removed.
  QCOMPARE(sandbox.read_config()->at("users").at(0).at("folders"),
           ordered_json::array({folder(second, false)}));
  QCOMPARE(card(*app, 0)->findChildren<QPushButton*>("remove_folder_button").size(), 1);
  // The second folder is now number 0, and nothing answers as number 1.
  QCOMPARE(status_0, 200);
  QVERIFY(page_0.find("solo-en-la-segunda.txt") != std::string::npos);
  QCOMPARE(status_1, 404);

  // The last folder has nothing after it to renumber: the question says only what goes.
  QTest::mouseClick(card(*app, 0)->findChild<QPushButton*>("remove_folder_button"), Qt::LeftButton);
  QCOMPARE(boxes.boxes().size(), std::size_t{2});
  QVERIFY(!boxes.boxes()[1].text.contains("cambiarán de número"));
  // Without folders the user keeps an empty array; the key itself does not go away.
  QCOMPARE(sandbox.read_config()->at("users").at(0).at("folders"), ordered_json::array());
}

// No server is started here, so the folders are checked in the config and on the card only.
void UsersTest::folders_come_from_the_directory_picker_once_each() {
  PanelSandbox sandbox;
  sandbox.write_config(panel_test::SET_UP);
  const fs::path chosen = sandbox.dir() / "Fotos";
  fs::create_directories(chosen);
  auto app = sandbox.make_app();
  app->show_advanced_mode();
  auto add = [&app] {
    QTest::mouseClick(in_card<QPushButton>(*app, 0, "add_folder_button"), Qt::LeftButton);
  };

  // An empty path cancels the picker, and the list has to stay empty.
  answer_directory_picker({});
  add();
  QCOMPARE(sandbox.read_config()->at("users").at(0).at("folders"), ordered_json::array());

  answer_directory_picker(QString::fromStdString(chosen.string()));
  add();
  // A folder picked by hand starts with uploads off, unlike the home folder a new user gets.
  QCOMPARE(sandbox.read_config()->at("users").at(0).at("folders"),
           ordered_json::array({folder(chosen, false)}));
  QCOMPARE(in_card<QLabel>(*app, 0, "folder_path")->text(),
           QString::fromStdString(chosen.string()));
  QVERIFY(!in_card<QCheckBox>(*app, 0, "allow_uploads_check")->isChecked());

  // The same folder again is not listed twice.
  BoxCatcher boxes;
  // The picker is accepted as before; the repeat is noticed only afterwards and reported in a box,
  // with the list left at one entry.
  answer_directory_picker(QString::fromStdString(chosen.string()));
  add();
  QCOMPARE(sandbox.read_config()->at("users").at(0).at("folders").size(), std::size_t{1});
  QCOMPARE(boxes.boxes().size(), std::size_t{1});
  QCOMPARE(boxes.boxes()[0].title, QString("Carpeta Repetida"));
}

// The path holds markup on purpose. text() returns the source string whatever the format, so it is
// the format check that shows the tags appear as typed.
void UsersTest::upload_permission_is_saved_and_paths_are_plain_text() {
  PanelSandbox sandbox;
  auto settings = panel_test::SET_UP;
  settings["users"][0]["folders"] = {folder("/srv/<b>negrita</b>", false)};
  sandbox.write_config(settings);
  auto app = sandbox.make_app();
  app->show_advanced_mode();
  auto* path = in_card<QLabel>(*app, 0, "folder_path");
  QCOMPARE(path->textFormat(), Qt::PlainText);
  QCOMPARE(path->text(), QString("/srv/<b>negrita</b>"));
  auto* uploads = in_card<QCheckBox>(*app, 0, "allow_uploads_check");
  QCOMPARE(uploads->text(), QString("Permitir modif."));
  // The box is clicked both ways with the config read after each click, so each change has to be
  // saved at once. The same pointer serves for both clicks, so saving must not rebuild the card.
  uploads->click();
  QCOMPARE(sandbox.read_config()->at("users").at(0).at("folders").at(0).at("allow_uploads"), true);
  uploads->click();
  QCOMPARE(sandbox.read_config()->at("users").at(0).at("folders").at(0).at("allow_uploads"), false);
}

QTEST_MAIN(UsersTest)
#include "users_test.moc"
