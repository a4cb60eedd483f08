// The security log's records as read from the file, their CSV export read back by
// Python's csv module, and clearing the log while the real server keeps writing it.
#include <QFileDialog>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include "log_window_driver.hpp"
#include "panel/windows/log_records.hpp"
#include "panel_sandbox.hpp"

using nlohmann::ordered_json;
using panel::SecurityLogWindow;
using namespace panel_test;

namespace {

// Answers the export dialog once it is up: the file name, or a cancel when it is empty.
// Tried again while the dialog stays up, as it reads its folder in the background.
struct SaveDialogSeen {
  // Copied when the dialog is answered, because it is closed by the time the test compares them. A
  // title that is not empty also marks that the dialog has been answered once.
  QString title, filter, suffix;
  // Starts as true so that a dialog that was never seen fails the test's check for a non-native
  // one.
  bool native = true;
  // Becomes null by itself when the dialog is deleted, so a later dialog is not mistaken for the
  // one answered.
  QPointer<QFileDialog> answered;
};
// To be called before the click that opens the dialog: the click does not return while the modal
// dialog is up, and the timer fires inside the dialog's own event loop. The timer's function
// shares ownership of the result, so a caller may drop the returned pointer, as the cancelled
// export does.
std::shared_ptr<SaveDialogSeen> answer_save_dialog(const QString& file) {
  auto seen = std::make_shared<SaveDialogSeen>();
  auto* timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, [timer, seen, file] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    const bool ours = dialog != nullptr && dialog->objectName() == "export_dialog";
    // After an answer, a message box or no modal widget at all means our dialog has closed, so the
    // timer ends and frees itself. While the same dialog is still up, this is false and the answer
    // is given again.
    if (!seen->title.isEmpty() && (!ours || seen->answered != dialog)) {
      timer->stop();  // the dialog we answered is gone: a later one is not ours
      timer->deleteLater();
      return;
    }
    // Nothing to answer yet: the timer keeps running until the dialog appears.
    if (!ours) return;
    seen->title = dialog->windowTitle();
    seen->filter = dialog->nameFilters().join(";");
    seen->suffix = dialog->defaultSuffix();
    seen->native = !dialog->testOption(QFileDialog::DontUseNativeDialog);
    seen->answered = dialog;
    if (file.isEmpty()) {
      dialog->reject();
    } else {
      // Typed into the name field, as the owner would: selectFile leaves a field that
      // has the focus alone.
      if (auto* name = dialog->findChild<QLineEdit*>("fileNameEdit")) {
        name->setText(file);
      } else {
        dialog->selectFile(file);
      }
      // accept is public in QDialog and virtual, so the call through the base still runs the file
      // dialog's own version.
      static_cast<QDialog*>(dialog)->accept();  // QFileDialog keeps its own accept protected
    }
  });
  timer->start(20);
  return seen;
}

// The rows Python's csv module reads from the file.
std::vector<std::vector<std::string>> python_csv_rows(const QString& file) {
  // newline='' keeps line breaks inside fields as they were written, and strict=True makes the
  // reader raise an error on malformed input. The rows come back as JSON, so commas, quotes and
  // line breaks in a field survive the way back.
  QProcess python;
  python.start("python3", {"-c",
                           "import csv, json, sys\n"
                           "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
                           "    print(json.dumps(list(csv.reader(f, strict=True))))\n",
                           file});
  // A failed or overlong run gives one odd row instead of no rows, so the comparison fails and
  // shows the cause.
  if (!python.waitForFinished(30000) || python.exitCode() != 0) return {{"<python failed>"}};
  return nlohmann::json::parse(python.readAllStandardOutput().toStdString())
      .get<std::vector<std::vector<std::string>>>();
}

}  // namespace

class SecurityLogExportTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test calls this before each test function and each of its data rows, so every one starts
  // with a fresh sandbox. The previous one is destroyed here, after the app that used it, which
  // was local to its test.
  void init() { sandbox_ = std::make_unique<PanelSandbox>(); }
  void records_read_from_the_file_data();
  void records_read_from_the_file();
  void csv_fields_data();
  void csv_fields();
  void export_reads_back_in_python();
  void export_cancelled_or_failing();
  void clear_while_the_server_runs();
  void clear_declined_or_failing();

 private:
  // No geolocation service: the public addresses here fail on loopback, never go out.
  std::unique_ptr<panel::App> make_app() {
    auto options = sandbox_->options();
    options.endpoints.geolocation_url = "http://127.0.0.1:" + std::to_string(free_port());
    return std::make_unique<panel::App>(options);
  }

  std::unique_ptr<PanelSandbox> sandbox_;
};

// Each row gives the file's text and the ip expected for every record kept, in order. The rows
// separate two outcomes: an element that is not an object gives no record, while an object whose
// ip is unusable still gives one, shown as "-".
void SecurityLogExportTest::records_read_from_the_file_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<QStringList>("ips");  // "-" for a record without one
  QTest::newRow("newest first, as written")
      << R"([{"ip": "1.1.1.1"}, {"ip": "2.2.2.2"}])" << QStringList{"1.1.1.1", "2.2.2.2"};
  // The inner list is skipped whole: the record inside it is not lifted out.
  QTest::newRow("elements that are not records are skipped")
      << R"([1, "x", null, [{"ip": "9.9.9.9"}], {"ip": "3.3.3.3"}])" << QStringList{"3.3.3.3"};
  QTest::newRow("null, list or object is no value")
      << R"([{"ip": null}, {"ip": ["4.4.4.4"]}, {"ip": {"v": "5.5.5.5"}}])"
      << QStringList{"-", "-", "-"};
  // The number keeps its spelling from the file: -1.5e3 stays so and does not become -1500.
  QTest::newRow("numbers and booleans as their text")
      << R"([{"ip": 42}, {"ip": -1.5e3}, {"ip": true}])" << QStringList{"42", "-1.5e3", "true"};
  QTest::newRow("activity entries are not records")
      << R"([{"activity": [{"ip": "6.6.6.6"}], "ip": "7.7.7.7"}])" << QStringList{"7.7.7.7"};
  // The text breaks off inside the second record, and the intact first one is not returned either:
  // a damaged file gives an empty list, not a partial one.
  QTest::newRow("damaged after good records: nothing")
      << R"([{"ip": "1.1.1.1"}, {"ip": )" << QStringList{};
}

void SecurityLogExportTest::records_read_from_the_file() {
  QFETCH(QString, text);
  QFETCH(QStringList, ips);
  QStringList read;
  for (const auto& entry : panel::parse_log_records(text.toStdString()))
    read.append(entry.ip ? QString::fromStdString(*entry.ip) : "-");
  QCOMPARE(read, ips);
}

// Two rules are covered. A value with a comma, a quote, a line feed or a carriage return is put in
// quotes, with inner quotes doubled. A value that begins with =, +, -, @, a tab or a carriage
// return gets an apostrophe in front, so a spreadsheet takes it as text and not as a formula.
void SecurityLogExportTest::csv_fields_data() {
  QTest::addColumn<QString>("value");
  QTest::addColumn<QString>("field");
  QTest::newRow("plain") << "Android"
                         << "Android";
  QTest::newRow("empty") << ""
                         << "";
  QTest::newRow("comma") << "a, b"
                         << "\"a, b\"";
  QTest::newRow("quote") << "say \"hi\""
                         << "\"say \"\"hi\"\"\"";
  QTest::newRow("line feed") << "a\nb"
                             << "\"a\nb\"";
  QTest::newRow("carriage return inside") << "a\rb"
                                          << "\"a\rb\"";
  QTest::newRow("spaces kept unquoted") << " a b "
                                        << " a b ";
  QTest::newRow("formula =") << "=1+1"
                             << "'=1+1";
  QTest::newRow("formula +") << "+1"
                             << "'+1";
  QTest::newRow("formula -") << "-1"
                             << "'-1";
  QTest::newRow("formula @") << "@SUM(A1)"
                             << "'@SUM(A1)";
  QTest::newRow("leading tab") << "\tx"
                               << "'\tx";
  // Both rules at once: the apostrophe goes first, giving '\rx, and the carriage return still in
  // the value then calls for quotes around the whole, apostrophe included.
  QTest::newRow("leading carriage return") << "\rx"
                                           << "\"'\rx\"";
  QTest::newRow("formula with a comma") << "=HYPERLINK(\"u\",\"t\")"
                                        << "\"'=HYPERLINK(\"\"u\"\",\"\"t\"\")\"";
  // Only the first character counts, so signs further in add nothing.
  QTest::newRow("sign later is fine") << "a=b-c"
                                      << "a=b-c";
  QTest::newRow("non-ASCII") << "Múltiples ñ"
                             << "Múltiples ñ";
}

void SecurityLogExportTest::csv_fields() {
  QFETCH(QString, value);
  QFETCH(QString, field);
  QCOMPARE(QString::fromStdString(panel::csv_field(value.toStdString())), field);
}

// The three records cover different risks: the first has commas, quotes and a line break in the
// user agent, the second has a value that needs the apostrophe in nearly every column, and the
// third lacks most of its keys.
void SecurityLogExportTest::export_reads_back_in_python() {
  auto app = make_app();
  ordered_json records = ordered_json::array();
  records.push_back(record("203.0.113.7", "Cuenta BLOQUEADA (Múltiples fallos)",
                           "Mozilla/5.0 (Windows NT 10.0; Win64, x64), \"citado\"\r\nsegunda"));
  records.push_back(record("198.51.100.4", "Credenciales Incorrectas", "@SUM(A1)"));
  records[1]["os"] = "=HYPERLINK(\"http://x\",\"y\")";
  records[1]["browser"] = "+1";
  records[1]["language"] = "-2";
  records[1]["ip"] = "\tTAB";
  // Keys that are missing must come out as empty fields, so that the row still has its seven
  // columns.
  records.push_back({{"timestamp", "2026-03-01 08:00:00"}, {"user_agent", "curl/8.5.0"}});
  write_log(*app, records);
  SecurityLogWindow* window = open_log(*app);
  // Given without an extension, so the written file shows whether the dialog's default suffix is
  // applied.
  const QString file = QString::fromStdString((sandbox_->dir() / "registro").string());

  // Both helpers are in place before the click, as the dialog and the message box after it are
  // handled while the click is still running.
  BoxCatcher boxes;
  auto seen = answer_save_dialog(file);
  QTest::mouseClick(window->findChild<QPushButton*>("export_button"), Qt::LeftButton);
  QCOMPARE(seen->title, QString("Guardar Registro"));
  QCOMPARE(seen->filter, QString("CSV Files (*.csv)"));
  QCOMPARE(seen->suffix, QString("csv"));
  QVERIFY(!seen->native);
  QCOMPARE(boxes.boxes().size(), std::size_t{1});
  QCOMPARE(boxes.boxes()[0].title, QString("Éxito"));
  QCOMPARE(boxes.boxes()[0].text, QString("Registros exportados correctamente."));

  const QString written = file + ".csv";  // the default suffix
  QFile raw(written);
  QVERIFY(raw.open(QIODevice::ReadOnly));
  const QByteArray bytes = raw.readAll();
  // No byte order mark: with one, a reader using plain UTF-8 would find it glued to the first
  // column's name.
  QVERIFY(!bytes.startsWith("\xEF\xBB\xBF"));
  QVERIFY(bytes.startsWith("timestamp,ip,outcome,os,browser,language,raw_agent\r\n"));
  QVERIFY(bytes.endsWith("\r\n"));
  QVERIFY(bytes.contains(",Linux,Firefox,es-ES,"));  // nothing quoted that needs none
  QVERIFY(bytes.contains("M\xC3\xBAltiples"));       // UTF-8 as it stands

  // The csv module removes the quotes but not the apostrophes, which are part of the data: "\tTAB"
  // is read back as "'\tTAB", while the user agent of the first record returns exactly as it went
  // in, line break included.
  const std::vector<std::vector<std::string>> expected = {
      {"timestamp", "ip", "outcome", "os", "browser", "language", "raw_agent"},
      {"2026-03-28 10:00:00", "203.0.113.7", "Cuenta BLOQUEADA (Múltiples fallos)", "Linux",
       "Firefox", "es-ES", "Mozilla/5.0 (Windows NT 10.0; Win64, x64), \"citado\"\r\nsegunda"},
      {"2026-03-28 10:00:00", "'\tTAB", "Credenciales Incorrectas",
       "'=HYPERLINK(\"http://x\",\"y\")", "'+1", "'-2", "'@SUM(A1)"},
      {"2026-03-01 08:00:00", "", "", "", "", "", "curl/8.5.0"},
  };
  QCOMPARE(python_csv_rows(written), expected);
}

// One catcher serves both halves: a cancel must show no box at all, so the single box counted
// later belongs to the failed write.
void SecurityLogExportTest::export_cancelled_or_failing() {
  auto app = make_app();
  write_log(*app, records_from({"192.168.1.2"}));
  SecurityLogWindow* window = open_log(*app);
  BoxCatcher boxes;

  answer_save_dialog("");
  QTest::mouseClick(window->findChild<QPushButton*>("export_button"), Qt::LeftButton);
  QVERIFY(boxes.boxes().empty());

  // The folder does not exist, so the file cannot be created there.
  const auto missing = sandbox_->dir() / "no-such-folder" / "registro.csv";
  answer_save_dialog(QString::fromStdString(missing.string()));
  QTest::mouseClick(window->findChild<QPushButton*>("export_button"), Qt::LeftButton);
  QCOMPARE(boxes.boxes().size(), std::size_t{1});
  QCOMPARE(boxes.boxes()[0].title, QString("Error"));
  QVERIFY2(boxes.boxes()[0].text.startsWith("No se pudo exportar: "),
           qPrintable(boxes.boxes()[0].text));
  // Some reason must follow the fixed beginning of the message.
  QVERIFY(boxes.boxes()[0].text.size() > QString("No se pudo exportar: ").size());
  QVERIFY(!std::filesystem::exists(missing));
}

void SecurityLogExportTest::clear_while_the_server_runs() {
  sandbox_->write_config(panel_test::SET_UP);
  auto app = make_app();
  app->start_server_process();
  QVERIFY(app->server_running());
  const int port = sandbox_->port();
  // A running process may not be listening yet, so the sign-ins wait until the port accepts
  // connections.
  QTRY_VERIFY_WITH_TIMEOUT(panel_test::accepts_connections(port), 10000);
  // A wrong password gets status 200, and the right one further down gets 302, so the status alone
  // tells the two apart. Each of these two attempts leaves one record in the log.
  QCOMPARE(panel_test::sign_in(port, "ana", "equivocada").status, 200);
  QCOMPARE(panel_test::sign_in(port, "ana", "otra").status, 200);
  const auto log_file = panel::security_log_file(*app);
  QVERIFY(std::filesystem::exists(log_file));

  SecurityLogWindow* window = open_log(*app);
  QCOMPARE(cards(window).size(), 2);
  QCOMPARE(line_of(cards(window)[0], "card_outcome"), QString("Credenciales Incorrectas"));
  QCOMPARE(locations(window), QStringList({SELF, SELF}));
  {
    BoxCatcher boxes(QMessageBox::Yes);
    QTest::mouseClick(window->findChild<QPushButton*>("clear_button"), Qt::LeftButton);
    QCOMPARE(boxes.boxes().size(), std::size_t{1});
    QCOMPARE(boxes.boxes()[0].title, QString("Borrar Historial"));
    QCOMPARE(boxes.boxes()[0].text,
             QString("¿Estás seguro de que deseas borrar todo el registro de seguridad?"));
  }
  QVERIFY(!std::filesystem::exists(log_file));
  // Lets the window handle its pending events before its cards are counted.
  QApplication::processEvents();
  QVERIFY(cards(window).isEmpty());
  QCOMPARE(plain(window->findChild<QLabel*>("cleared_label")), QString("Historial borrado."));
  QVERIFY(window->findChild<QPushButton*>("export_button")->isVisible());
  QVERIFY(window->findChild<QPushButton*>("clear_button")->isVisible());

  // The server starts a new log with its next record.
  QCOMPARE(panel_test::sign_in(port, "ana", "clave-1").status, 302);
  std::ifstream in(log_file);
  // With exceptions turned off, text that cannot be parsed gives a discarded value, which fails
  // the array check below instead of throwing out of the test.
  const auto log = nlohmann::json::parse(in, nullptr, false);
  QVERIFY(log.is_array());
  // One record, not three: the server starts from the file as it is now and does not bring back
  // the two that were cleared.
  QCOMPARE(log.size(), std::size_t{1});
  QCOMPARE(QString::fromStdString(log[0].value("outcome", "")), QString("Acceso Exitoso"));
  close_log(window);
  app->stop_server_process();
}

// In both halves the window must go on showing its two cards: when the owner says no, and when the
// deletion is confirmed but fails.
void SecurityLogExportTest::clear_declined_or_failing() {
  auto app = make_app();
  write_log(*app, records_from({"192.168.1.2", "10.0.0.3"}));
  const auto log_file = panel::security_log_file(*app);
  SecurityLogWindow* window = open_log(*app);
  {
    BoxCatcher boxes(QMessageBox::No);
    QTest::mouseClick(window->findChild<QPushButton*>("clear_button"), Qt::LeftButton);
    QCOMPARE(boxes.boxes().size(), std::size_t{1});
  }
  QVERIFY(std::filesystem::exists(log_file));
  QCOMPARE(cards(window).size(), 2);

  // Something in the file's place that cannot be deleted as a file.
  std::filesystem::remove(log_file);
  // The file inside is what makes the deletion fail: std::filesystem::remove would delete an empty
  // directory, but gives an error for one with content.
  std::filesystem::create_directory(log_file);
  std::ofstream(log_file / "dentro") << "x";
  {
    BoxCatcher boxes(QMessageBox::Yes);
    QTest::mouseClick(window->findChild<QPushButton*>("clear_button"), Qt::LeftButton);
    // The first box is the question and the second the error, so the one checked is at index 1.
    QCOMPARE(boxes.boxes().size(), std::size_t{2});
    QCOMPARE(boxes.boxes()[1].title, QString("Error"));
    QVERIFY2(boxes.boxes()[1].text.startsWith("No se pudo borrar: "),
             qPrintable(boxes.boxes()[1].text));
    // Plain text, so that characters such as < in the system's message or the path are shown as
    // they are and not read as markup.
    QCOMPARE(boxes.boxes()[1].format, Qt::PlainText);
  }
  QApplication::processEvents();
  // The cards come from what the window read earlier; a failed clear neither empties them nor
  // announces that the log was cleared.
  QCOMPARE(cards(window).size(), 2);
  QVERIFY(window->findChild<QLabel*>("cleared_label") == nullptr);
}

QTEST_MAIN(SecurityLogExportTest)
#include "security_log_export_test.moc"
