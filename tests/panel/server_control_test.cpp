// Starting and stopping the real server child, and what the owner is told when it fails.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>
#include <fstream>

#include <httplib.h>

#include "panel/app.hpp"
#include "panel/os_errors.hpp"
#include "panel/own_server.hpp"
#include "panel_sandbox.hpp"
#include "platform/held_file.hpp"
#include "platform/other_process.hpp"
#include "screen_driver.hpp"
#include "settings/server_record.hpp"

using nlohmann::ordered_json;
using panel_test::BoxCatcher;
using panel_test::PanelSandbox;

namespace {

using panel_test::SET_UP;

// Gives 0 if the file can't be examined. Two failures would compare equal, so the caller must know
// that the file exists, as it does after a successful start.
ino_t inode_of(const std::filesystem::path& file) {
  struct stat info {};
  return ::stat(file.c_str(), &info) == 0 ? info.st_ino : 0;
}

// Looks the button up by object name at the moment of use, so no test keeps a pointer across a
// change of screen.
QPushButton* button(panel::App& app, const char* name) {
  return panel_test::find<QPushButton>(app, name);
}

using testing_support::PortHolder;

}  // namespace

// There is no shared init() here: each test makes its own sandbox first and its panel after it.
// Locals are destroyed in reverse order, so the panel goes while its data directory still exists.
// Keep that order in new tests.
class ServerControlTest : public QObject {
  Q_OBJECT

 private slots:
  void start_then_stop_with_the_buttons();
  void start_while_running_writes_nothing();
  void invalid_port_text_falls_back_to_8080_data();
  void invalid_port_text_falls_back_to_8080();
  void child_that_exits_at_once_is_reported_and_stopped();
  void launch_failure_is_reported();
  void failed_save_launches_nothing();
  void child_ignoring_termination_is_killed();
  void on_closing_stops_the_child_and_saves_once();
  void stop_is_a_request_that_keeps_the_last_activity();
  void unexpected_end_shows_why_not_the_start_line();
  void port_taken_by_another_program_is_named();
  void own_server_left_running_is_offered_to_stop_data();
  void own_server_left_running_is_offered_to_stop();
  void only_a_provably_own_server_counts_data();
  void only_a_provably_own_server_counts();
  void system_words_get_a_spanish_sentence_first();
};

void ServerControlTest::start_then_stop_with_the_buttons() {
  PanelSandbox sandbox;
  // The settings must be on disk before the panel is built, as it picks its first screen from
  // them: with this set-up it opens on the stopped server, not in the wizard.
  sandbox.write_config(SET_UP);
  auto app = sandbox.make_app();
  QCOMPARE(panel_test::shown_screen(*app), QString("server_stopped_screen"));
  QVERIFY(!panel_test::accepts_connections(sandbox.port()));

  QTest::mouseClick(button(*app, "start_server_button"), Qt::LeftButton);
  QCOMPARE(panel_test::shown_screen(*app), QString("server_active_screen"));
  QVERIFY(app->server_running());
  // Noted while the child runs, because the id is needed after the stop to prove that the process
  // has gone.
  const qint64 pid = app->server_process()->processId();
  // The click returns as soon as the child is launched, before it listens. Any HTTP status counts
  // as an answer; the long limit is for slow machines.
  QTRY_VERIFY_WITH_TIMEOUT(panel_test::http_status(sandbox.port()) > 0, 20000);
  QCOMPARE(app->current_icon(), QString("cloud_green.ico"));
  QVERIFY(panel_test::same_icon(app->windowIcon(), QIcon(":/icons/cloud_green.ico")));
  // The child read the settings the panel saved just before launching it.
  QCOMPARE(sandbox.read_config()->at("wizard_completed"), true);

  QTest::mouseClick(button(*app, "stop_server_button"), Qt::LeftButton);
  QCOMPARE(panel_test::shown_screen(*app), QString("server_stopped_screen"));
  QVERIFY(!app->server_running());
  // Checked right after the click with no waiting: the stop returns only once the child has ended,
  // and callers may rely on its port being free by then.
  QVERIFY(!panel_test::process_alive(pid));
  QVERIFY(!panel_test::accepts_connections(sandbox.port()));
  QCOMPARE(app->current_icon(), QString("cloud.ico"));
  QVERIFY(panel_test::same_icon(app->windowIcon(), QIcon(":/icons/cloud.ico")));

  // Stopping a stopped server is nothing at all.
  QSignalSpy stopped(app.get(), &panel::App::server_stopped);
  app->stop_server_process();
  QCOMPARE(stopped.count(), 0);
}

void ServerControlTest::start_while_running_writes_nothing() {
  PanelSandbox sandbox;
  sandbox.write_config(SET_UP);
  auto app = sandbox.make_app();
  app->start_server_process();
  QVERIFY(app->server_running());
  const qint64 pid = app->server_process()->processId();
  const auto file = sandbox.dir() / "config.json";
  // Taken after the first start, which itself saves the settings. An inode read before it would
  // differ for that reason alone.
  const ino_t before = inode_of(file);
  const auto content = sandbox.read_config();
  QSignalSpy saved(app.get(), &panel::App::settings_saved);
  // A start normally saves pending edits before launching. With one waiting, the test can tell a
  // call that returns early from one that saves and then finds the server running.
  app->port_var().set("12345");  // even with an edit pending
  app->start_server_process();
  QCOMPARE(app->server_process()->processId(), pid);
  QCOMPARE(saved.count(), 0);
  QCOMPARE(inode_of(file), before);  // every save replaces the file, so a new inode
  // The inode shows that the file wasn't replaced; the content shows that it wasn't rewritten in
  // place either.
  QCOMPARE(sandbox.read_config(), content);
}

void ServerControlTest::invalid_port_text_falls_back_to_8080_data() {
  QTest::addColumn<bool>("through_wizard");
  // Both ways in must fall back to the same port. They differ only in whether the owner is told.
  QTest::newRow("start_server_process, silently") << false;
  QTest::newRow("complete_wizard_and_start, with the warning") << true;
}

void ServerControlTest::invalid_port_text_falls_back_to_8080() {
  QFETCH(bool, through_wizard);
  // The fallback is a fixed port, so this test can't move to the sandbox's own one. If something
  // else answers there, the checks below would be talking to the wrong program.
  if (panel_test::accepts_connections(8080)) QSKIP("port 8080 is in use on this machine");
  PanelSandbox sandbox;
  sandbox.write_config(SET_UP);
  auto app = sandbox.make_app();
  app->port_var().set("puerto");
  // Must exist before the start: a message box waits for an answer, and without the catcher the
  // call would block the test.
  BoxCatcher boxes;
  if (through_wizard) {
    app->complete_wizard_and_start();
  } else {
    app->start_server_process();
  }
  // The correction has to reach three places: the text field, the saved file, where it is a number
  // and not a string, and the child, which must answer on that port.
  QCOMPARE(app->port_var().get(), QString("8080"));
  QCOMPARE(sandbox.read_config()->at("port"), 8080);
  QTRY_VERIFY_WITH_TIMEOUT(panel_test::http_status(8080) > 0, 20000);
  QVERIFY(app->server_running());
  if (through_wizard) {
    QCOMPARE(boxes.boxes().size(), std::size_t{1});
    QCOMPARE(boxes.boxes()[0].title, QString("Puerto Inválido"));
    QCOMPARE(boxes.boxes()[0].text,
             QString("El puerto debe estar entre 1024 y 65535.\nSe ha restablecido a 8080."));
  } else {
    QVERIFY(boxes.boxes().empty());
  }
  app->stop_server_process();
  QVERIFY(!panel_test::accepts_connections(8080));
}

void ServerControlTest::child_that_exits_at_once_is_reported_and_stopped() {
  PanelSandbox sandbox;
  sandbox.write_config(SET_UP);
  // Occupies the port before the panel starts its child, so the launch itself succeeds and the
  // failure comes later, from the child being unable to listen.
  PortHolder other_program(sandbox.port());
  QVERIFY(other_program.ok());
  auto app = sandbox.make_app();
  BoxCatcher boxes;
  QTest::mouseClick(button(*app, "start_server_button"), Qt::LeftButton);
  // The panel learns of the child's end through the event loop, so the box appears some time after
  // the click; the waiting macro keeps that loop running.
  QTRY_VERIFY_WITH_TIMEOUT(!boxes.boxes().empty(), 20000);
  QVERIFY(!app->server_running());
  QCOMPARE(panel_test::shown_screen(*app), QString("server_stopped_screen"));
  QCOMPARE(app->current_icon(), QString("cloud.ico"));
  const auto& box = boxes.boxes()[0];
  QCOMPARE(box.title, QString("Error del Servidor"));
  // The box quotes the server's output, which must be shown as it is and not be read as markup.
  QCOMPARE(box.format, Qt::PlainText);
  QVERIFY2(box.text.startsWith("El servidor no pudo iniciarse"), qPrintable(box.text));
  // The server's own words say why.
  QVERIFY2(box.text.contains("Error iniciando servidor:"), qPrintable(box.text));
}

void ServerControlTest::launch_failure_is_reported() {
  PanelSandbox sandbox;
  sandbox.write_config(SET_UP);
  auto options = sandbox.options();
  // A path with no file behind it: here the launch itself fails, unlike the test above, where a
  // child runs and then exits.
  options.server_executable = QString::fromStdString((sandbox.dir() / "missing").string());
  panel::App app(options);
  BoxCatcher boxes;
  app.complete_wizard_and_start();
  QVERIFY(!app.server_running());
  QCOMPARE(panel_test::shown_screen(app), QString("server_stopped_screen"));
  QCOMPARE(app.current_icon(), QString("cloud.ico"));
  // Checked without waiting, so the failure must be reported before the call returns. Exactly one
  // box also means that no port warning came with it.
  QCOMPARE(boxes.boxes().size(), std::size_t{1});
  QCOMPARE(boxes.boxes()[0].title, QString("Error del Servidor"));
}

void ServerControlTest::failed_save_launches_nothing() {
  PanelSandbox sandbox;
  auto options = sandbox.options();
  // A data directory that cannot exist: its parent is a file.
  std::ofstream(sandbox.dir() / "not-a-folder") << "x";
  options.config_dir = sandbox.dir() / "not-a-folder" / "data";
  panel::App app(options);
  BoxCatcher boxes;
  QSignalSpy saved(&app, &panel::App::settings_saved);
  app.start_server_process();
  QVERIFY(!app.server_running());
  // The signal stands for a save that succeeded, so it must stay silent. The single box below is
  // about saving; a launch error as well would mean that the start went on regardless.
  QCOMPARE(saved.count(), 0);
  QCOMPARE(app.current_icon(), QString("cloud.ico"));
  QCOMPARE(boxes.boxes().size(), std::size_t{1});
  QCOMPARE(boxes.boxes()[0].title, QString("Error al Guardar"));
}

void ServerControlTest::child_ignoring_termination_is_killed() {
  PanelSandbox sandbox;
  const auto script = sandbox.dir() / "stubborn.sh";
  // The empty trap makes the shell ignore SIGTERM, and the loop of short sleeps keeps it alive
  // until it is killed. The temporary stream closes the script at the end of the statement, before
  // it is run.
  std::ofstream(script) << "#!/bin/sh\ntrap '' TERM\nwhile :; do sleep 0.1; done\n";
  // A file made by a stream has no execute permission, and without it the launch would fail and
  // the test would never get to the stop.
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  auto options = sandbox.options();
  options.server_executable = QString::fromStdString(script.string());
  panel::App app(options);
  app.start_server_process();
  QVERIFY(app.server_running());
  const qint64 pid = app.server_process()->processId();
  QVERIFY(panel_test::process_alive(pid));
  app.stop_server_process();  // returns, though the child ignored the request
  QVERIFY(!app.server_running());
  QVERIFY(!panel_test::process_alive(pid));
  // Tells the forced end apart from ChildStop::on_request, which a later test expects from the
  // real server.
  QCOMPARE(app.last_stop(), panel::ChildStop::killed);
}

void ServerControlTest::on_closing_stops_the_child_and_saves_once() {
  PanelSandbox sandbox;
  sandbox.write_config(SET_UP);
  // The window destroys itself after closing, so the unique_ptr must give it up or it would be
  // deleted twice. QPointer turns null at the destruction, which the last line waits for.
  QPointer<panel::App> app = sandbox.make_app().release();
  app->start_server_process();
  QVERIFY(app->server_running());
  const qint64 pid = app->server_process()->processId();
  QTRY_VERIFY_WITH_TIMEOUT(panel_test::http_status(sandbox.port()) > 0, 20000);
  app->port_var().set("23456");  // an edit only the closing save writes
  QSignalSpy saved(app.data(), &panel::App::settings_saved);
  app->show();
  app->close();
  // The window is still used after the first close(), so its destruction must wait for the event
  // loop and not happen within the call.
  app->close();  // a second request while the first is under way
  // The child is gone by the time close() returns; closing stops it and doesn't leave it to the
  // destructor.
  QVERIFY(!panel_test::process_alive(pid));
  // One save for two requests. The spy was attached after the start, so the save made before
  // launching isn't counted.
  QCOMPARE(saved.count(), 1);
  QCOMPARE(sandbox.read_config()->at("port"), 23456);
  QTRY_VERIFY(app.isNull());  // the window is destroyed
}

namespace {

// A shared folder outside the data directory, with one file in it.
struct Share {
  // The folder is deleted along with this object, so a Share has to outlive the server that serves
  // from it.
  QTemporaryDir dir;
  Share() { std::ofstream(std::filesystem::path(dir.path().toStdString()) / "nota.txt") << "hola"; }
  ordered_json settings() const {
    ordered_json user = panel_test::SIGN_IN_USER;
    // The braces make an array holding one object. Its position gives the folder its number in the
    // server's paths, so view_file() asks for /0/.
    user["folders"] = {{{"path", dir.path().toStdString()}, {"allow_uploads", false}}};
    ordered_json document = SET_UP;
    // The explicit array() matters: a braced list with a single element can be taken for a copy of
    // that element instead of an array around it.
    document["users"] = ordered_json::array({user});
    return document;
  }
};

// Signs in and opens the file: an access record and an activity entry for the log.
bool view_file(int port) {
  httplib::Client client("127.0.0.1", port);
  // Short limits keep a server that hangs from hanging the test; a time-out shows up as an empty
  // result below.
  client.set_connection_timeout(2);
  client.set_read_timeout(5);
  auto signed_in =
      client.Post("/login", "username=ana&password=clave-1", "application/x-www-form-urlencoded");
  // A successful sign-in answers with a redirect. The client doesn't follow redirects unless told
  // to, so the 302 and its cookie can be read here.
  if (!signed_in || signed_in->status != 302) return false;
  const std::string set_cookie = signed_in->get_header_value("Set-Cookie");
  // Only the name and value go back to the server, not the attributes: "a=1; Path=/" becomes
  // "a=1". Without a semicolon find() gives npos and the whole text is kept.
  auto file = client.Get("/0/nota.txt", {{"Cookie", set_cookie.substr(0, set_cookie.find(';'))}});
  return file && file->status == 200;
}

std::string read_text(const std::filesystem::path& file) {
  // A missing file isn't an error here: the stream yields nothing and the result is empty, so the
  // caller's search fails with a readable message.
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

// The stop the panel makes on every system: the child is asked, and writes what it queued.
void ServerControlTest::stop_is_a_request_that_keeps_the_last_activity() {
  PanelSandbox sandbox;
  Share share;
  sandbox.write_config(share.settings());
  auto app = sandbox.make_app();
  app->start_server_process();
  QTRY_VERIFY_WITH_TIMEOUT(panel_test::http_status(sandbox.port()) > 0, 20000);
  // The activity is made just before the stop, so that its entry may still be queued in the server
  // when the request to end arrives.
  QVERIFY(view_file(sandbox.port()));
  app->stop_server_process();
  QCOMPARE(app->last_stop(), panel::ChildStop::on_request);
  // Read at once after the stop, which works because the child has ended by then. A killed child
  // could have lost the entry, hence the check of last_stop() before it.
  const std::string log = read_text(sandbox.dir() / "security_log.json");
  // Searches the raw text, so the test doesn't depend on how the log arranges its entries, and a
  // failure prints the whole log.
  QVERIFY2(log.find("nota.txt") != std::string::npos, log.c_str());
}

void ServerControlTest::unexpected_end_shows_why_not_the_start_line() {
  PanelSandbox sandbox;
  sandbox.write_config(SET_UP);
  auto app = sandbox.make_app();
  app->start_server_process();
  QTRY_VERIFY_WITH_TIMEOUT(panel_test::http_status(sandbox.port()) > 0, 20000);
  // Placed after the server has answered, so the start line has been produced and could be
  // mistaken for the reason of the end.
  BoxCatcher boxes;
  ::kill(static_cast<pid_t>(app->server_process()->processId()), SIGKILL);
  // SIGKILL can't be caught, so the child leaves no last words. The box must say that it was
  // interrupted instead of quoting the line about listening, which is no explanation.
  QTRY_VERIFY_WITH_TIMEOUT(!boxes.boxes().empty(), 10000);
  const QString text = boxes.boxes()[0].text;
  QVERIFY2(!text.contains("Servidor escuchando"), qPrintable(text));
  QVERIFY2(text.contains("se interrumpió"), qPrintable(text));
}

void ServerControlTest::port_taken_by_another_program_is_named() {
  PanelSandbox sandbox;
  sandbox.write_config(SET_UP);
  PortHolder other_program(sandbox.port());
  QVERIFY(other_program.ok());
  auto app = sandbox.make_app();
  BoxCatcher boxes;
  app->start_server_process();
  QTRY_VERIFY_WITH_TIMEOUT(!boxes.boxes().empty(), 20000);
  const QString text = boxes.boxes()[0].text;
  // The object name sets this box apart from own_server_box: a plain listener isn't a server of
  // ours, so there is no offer to stop it.
  QCOMPARE(boxes.boxes()[0].object_name, QString("server_failure_box"));
  QVERIFY2(
      text.contains(QString("El puerto %1 ya lo está usando otro programa").arg(sandbox.port())),
      qPrintable(text));
  // Besides the cause, the text has to name the place in the panel where the owner can act on it.
  QVERIFY2(text.contains("Modo Avanzado"), qPrintable(text));
}

void ServerControlTest::own_server_left_running_is_offered_to_stop_data() {
  QTest::addColumn<bool>("stop_it");
  QTest::newRow("stopped, and ours starts") << true;
  QTest::newRow("left alone") << false;
}

// A server of ours that outlived its panel (as one from before this version could) holds the port.
void ServerControlTest::own_server_left_running_is_offered_to_stop() {
  QFETCH(bool, stop_it);
  PanelSandbox sandbox;
  sandbox.write_config(SET_UP);
  QProcess left;
  // Started directly by the test and not through a panel, so the panel created later has no
  // process object for it and must find it from what it left on disk.
  left.setProgram(QString::fromStdString((sandbox.dir() / "celvara").string()));
  left.setArguments({"--run-server"});
  left.setWorkingDirectory(QString::fromStdString(sandbox.dir().string()));
  left.start();
  QVERIFY(left.waitForStarted());
  const qint64 left_pid = left.processId();  // gone once it has ended
  QTRY_VERIFY_WITH_TIMEOUT(panel_test::http_status(sandbox.port()) > 0, 20000);
  // Answering on the port and writing the record are separate steps, so both are awaited. Without
  // the record the panel could only report a foreign program on the port.
  QTRY_VERIFY(std::filesystem::exists(sandbox.dir() / settings::SERVER_RECORD_FILE_NAME));

  auto app = sandbox.make_app();
  // The catcher presses the button given here, so the row's choice becomes the owner's answer to
  // the offer.
  BoxCatcher boxes(stop_it ? QMessageBox::Yes : QMessageBox::No);
  app->start_server_process();
  QTRY_VERIFY_WITH_TIMEOUT(!boxes.boxes().empty(), 20000);
  QCOMPARE(boxes.boxes()[0].object_name, QString("own_server_box"));
  QVERIFY2(boxes.boxes()[0].text.contains(QString("proceso %1").arg(left_pid)),
           qPrintable(boxes.boxes()[0].text));
  if (stop_it) {
    // waitForFinished() returns false for a process that has already ended, so the state is tested
    // first; the panel may well have stopped it by now.
    QVERIFY(left.state() == QProcess::NotRunning || left.waitForFinished(10000));
    QCOMPARE(left.exitCode(), 0);  // it left in order
    QVERIFY(app->server_running());
    // The old server has ended, so an answer on this port now comes from the panel's own child.
    QTRY_VERIFY_WITH_TIMEOUT(panel_test::http_status(sandbox.port()) > 0, 20000);
    QCOMPARE(panel_test::shown_screen(*app), QString("server_active_screen"));
    // The offer is the only box: the failed first attempt isn't reported as an error when the
    // owner agrees to stop the other server.
    QCOMPARE(boxes.boxes().size(), std::size_t{1});
  } else {
    QVERIFY(!app->server_running());
    QCOMPARE(left.state(), QProcess::Running);
    // Left alone means still running, so the test has to end the process itself before the sandbox
    // goes.
    left.kill();
    left.waitForFinished();
  }
}

void ServerControlTest::only_a_provably_own_server_counts_data() {
  // Each false row breaks one condition and keeps the others: record present, file held, start
  // time equal, program the same, content readable. A single mismatch must be enough to find
  // nothing.
  QTest::addColumn<QString>("record");
  QTest::addColumn<bool>("held");
  QTest::addColumn<bool>("our_program");
  QTest::addColumn<bool>("found");
  // This test process plays the running server: its id and start time are real.
  QTest::newRow("held, right start time, our program") << "right" << true << true << true;
  QTest::newRow("no record at all") << "none" << false << true << false;
  QTest::newRow("left by a dead server (not held)") << "right" << false << true << false;
  QTest::newRow("id reused (start time differs)") << "later" << true << true << false;
  QTest::newRow("another program under that id") << "right" << true << false << false;
  QTest::newRow("garbage") << "garbage" << true << true << false;
}

void ServerControlTest::only_a_provably_own_server_counts() {
  QFETCH(QString, record);
  QFETCH(bool, held);
  QFETCH(bool, our_program);
  QFETCH(bool, found);
  QTemporaryDir data;
  const auto data_dir = std::filesystem::path(data.path().toStdString());
  const auto file = data_dir / settings::SERVER_RECORD_FILE_NAME;
  const std::int64_t pid = QCoreApplication::applicationPid();
  // Process ids are reused, so the record pairs the id with the start time. The real value is
  // needed here for the one row that must match.
  const auto start = platform::process_start_time(pid);
  QVERIFY(start);
  // An unfinished object, which the "garbage" row writes as it stands. The "none" row leaves it
  // unused, as no file is made.
  std::string text = "{";
  if (record == "right") {
    text = settings::format_server_record({pid, *start, 8080});
  } else if (record == "later") {
    // The id is right and the start time off by one, as if another process had been given the
    // number of a dead server.
    text = settings::format_server_record({pid, *start + 1, 8080});
  }
  // Declared outside the branches so that the file is still held when find_own_server() looks at
  // it. Inside the block it would be released too early, and the first row would look like a dead
  // server's record.
  std::unique_ptr<platform::HeldFile> holder;
  if (record != "none") {
    if (held) {
      holder = platform::HeldFile::hold(file);
      // Written through the holder itself; the other branch uses an ordinary stream, which leaves
      // the same text with nobody holding the file.
      QVERIFY(holder && holder->write(text));
    } else {
      std::ofstream(file) << text;
    }
  }
  // The running process is this test executable, so its own path matches and the path of the real
  // server program doesn't.
  const QString program = our_program ? QCoreApplication::applicationFilePath()
                                      : QString::fromStdString(CELVARA_BINARY);
  const auto server = panel::find_own_server(data_dir, program);
  QCOMPARE(server.has_value(), found);
  // The port comes from the record alone; nothing listens on it in this test.
  if (found) QCOMPARE(server->port, 8080);
}

void ServerControlTest::system_words_get_a_spanish_sentence_first() {
  struct Case {
    // Selects the overload: with a code the decision can rest on the code, without one only the
    // words are left to go by.
    std::optional<std::errc> code;
    QString os_text;
    QString sentence;  // empty: shown as it came
  };
  const QString in_use = "El puerto ya lo está usando otro programa.";
  const QString denied =
      "Permiso denegado: Celvara no tiene acceso a ese archivo, carpeta o puerto.";
  const QString full = "El disco está lleno: libera espacio y vuelve a intentarlo.";
  // Several wordings lead to one sentence: a full disk and an exceeded quota, or a denial in two
  // languages. A known code without a sentence of its own, such as a missing file, passes through
  // unchanged like ordinary server output.
  const std::vector<Case> cases = {
      {std::errc::address_in_use, "bind: Address already in use", in_use},
      {std::errc::permission_denied, "cannot write config.json: Permission denied", denied},
      {std::errc::no_space_on_device, "cannot write config.json: No space left on device", full},
      {std::errc::no_such_file_or_directory, "cannot write: No such file or directory", ""},
      // Without a code, by the words of the C library, of Windows in English and in Spanish.
      {std::nullopt,
       "Error iniciando servidor: no se pudo escuchar en el puerto 8080: Address "
       "already in use",
       in_use},
      {std::nullopt, "Access is denied.", denied},
      {std::nullopt, "Acceso denegado.", denied},
      {std::nullopt, "There is not enough space on the disk.", full},
      {std::nullopt, "Disk quota exceeded", full},
      {std::nullopt, "Servidor detenido", ""},
  };
  for (const Case& c : cases) {
    const QString shown = c.code ? panel::explain_os_error(std::make_error_code(*c.code), c.os_text)
                                 : panel::explain_os_error(c.os_text);
    // The system's words are kept in each case, with the Spanish sentence on a line before them.
    // "Access is denied." becomes the sentence about permission, a line break and "Access is
    // denied." again, so the detail isn't lost.
    QCOMPARE(shown, c.sentence.isEmpty() ? c.os_text : c.sentence + "\n" + c.os_text);
  }
}

// This file has its own main(), so it has to be built as a separate program from the other tests.
QTEST_MAIN(ServerControlTest)
#include "server_control_test.moc"
