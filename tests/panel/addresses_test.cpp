// The address cards against a fake public-IP echo on loopback, their QR codes read
// back by a real QR reader, the copy button and the links.
#include <QClipboard>
#include <QDesktopServices>
#include <QDialog>
#include <QLabel>
#include <QNetworkInterface>
#include <QProcess>
#include <QPushButton>
#include <QtTest>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <httplib.h>

#include "app_probe.hpp"
#include "net/addresses.hpp"
#include "net/qr_code.hpp"
#include "panel/app.hpp"
#include "panel_sandbox.hpp"
#include "screen_driver.hpp"

using nlohmann::ordered_json;
using panel_test::BoxCatcher;
using panel_test::PanelSandbox;

namespace {

// The echo service as the panel sees it, one path per kind of answer.
class FakeEcho {
 public:
  // The routes are registered and the port bound before the listening thread starts, so port_ is
  // already set when url() is first called. The loop at the end holds the constructor until the
  // server is running, so a test can send its request straight away.
  FakeEcho() {
    server_.Get("/ip", [this](const httplib::Request&, httplib::Response& res) {
      ++hits_;
      res.set_content(answer_, "text/plain");
    });
    server_.Get("/error", [this](const httplib::Request&, httplib::Response& res) {
      ++hits_;
      res.status = 503;
      res.set_content("203.0.113.9", "text/plain");
    });
    // The byte 0xFF can't occur in UTF-8, so the body is invalid from its first byte even though
    // it ends in a plain "A".
    server_.Get("/not-utf8", [this](const httplib::Request&, httplib::Response& res) {
      ++hits_;
      res.set_content("\xff\xfe\x41", "text/plain");
    });
    server_.Get("/huge", [this](const httplib::Request&, httplib::Response& res) {
      ++hits_;
      res.set_content(std::string(100000, '1'), "text/plain");
    });
    // Holds the answer until the destructor releases it or 10 seconds pass. The late body is a
    // valid address, so the "time-out" row gets "Desconocida" only if the lookup gives up before
    // that; a client waiting longer would receive 203.0.113.10.
    server_.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      ++hits_;
      std::unique_lock lock(mutex_);
      // The wait gives up the mutex while it sleeps, which lets the destructor set release_. The
      // predicate covers spurious wake-ups and a release that came before the wait began.
      released_.wait_for(lock, std::chrono::seconds(10), [this] { return release_; });
      res.set_content("203.0.113.10", "text/plain");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The order matters: release_ is set and announced first, so a handler still waiting in /slow
  // returns at once rather than holding up the shutdown for the rest of its 10 seconds. The thread
  // must be joined before its member is destroyed, or the program terminates.
  ~FakeEcho() {
    {
      std::lock_guard lock(mutex_);
      release_ = true;
    }
    released_.notify_all();
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // answer_ has no lock and is read on a server thread, so set it before starting the lookup that
  // should see it.
  void answer(std::string text) { answer_ = std::move(text); }
  int hits() const { return hits_; }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::string answer_ = "203.0.113.7";
  // Counts requests on every route. It is atomic because handlers add to it on server threads
  // while the test reads it.
  std::atomic<int> hits_{0};
  std::mutex mutex_;
  std::condition_variable released_;
  bool release_ = false;
};

// Receives what would have gone to the default browser.
class BrowserStandIn : public QObject {
  Q_OBJECT

 public:
  QList<QUrl> opened;

 public slots:
  // QDesktopServices finds this slot by its name, "open", so it must stay a slot that takes one
  // QUrl.
  void open(const QUrl& url) { opened.append(url); }
};

// As the tests below expect, index 0 is the loopback card, 1 the local network and 2 the external
// address.
QFrame* card(panel::App& app, int index) {
  return panel_test::find<QFrame>(app, QString("address_card_%1").arg(index));
}

// Dereferences the card and its label unchecked, so the cards must already be drawn.
QString card_url(panel::App& app, int index) {
  return card(app, index)->findChild<QLabel*>("address_url")->text();
}

// What a phone's camera would read: the QR image as shown, decoded by zbarimg.
QString decode_qr(const QPixmap& pixmap, const QString& folder) {
  const QString file = folder + "/qr.png";
  // Failures come back as bracketed text that can't equal a URL, so the caller's comparison fails
  // and its message shows which step went wrong.
  if (!pixmap.save(file)) return "<not saved>";
  QProcess reader;
  reader.start("zbarimg", {"--raw", "-q", file});
  // This also catches a zbarimg that is not installed: a process that never started makes
  // waitForFinished return false.
  if (!reader.waitForFinished(20000) || reader.exitCode() != 0) return "<not decoded>";
  QByteArray output = reader.readAllStandardOutput();
  if (output.endsWith('\n')) output.chop(1);  // zbarimg ends each code with one
  return QString::fromUtf8(output);
}

QDialog* open_qr_window() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* dialog = qobject_cast<QDialog*>(widget);
    // Visibility is checked because a closed dialog can remain among the top-level widgets until
    // it is deleted.
    if (dialog != nullptr && dialog->objectName() == "qr_window" && dialog->isVisible()) {
      return dialog;
    }
  }
  return nullptr;
}

}  // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for the
// test it is named after.
class AddressesTest : public QObject {
  Q_OBJECT

 private slots:
  void public_ip_data();
  void public_ip();
  void local_ip_data();
  void local_ip();
  void cards_show_the_three_urls();
  void external_state_data();
  void external_state();
  void qr_codes_read_back_as_the_card_urls();
  void long_url_gets_a_bigger_code();
  void copy_puts_the_url_on_the_clipboard();
  void url_click_opens_the_browser_at_the_url();
  void advanced_area_while_stopped_looks_nothing_up();
  void advanced_area_while_running();

 private:
  // One server serves every test, so its answer and hit count carry over: a test that depends on
  // the answer sets it first, and one that depends on hits compares with an earlier count.
  FakeEcho echo_;
};

// The answer column matters only for /ip, since the other routes send fixed bodies. "closed" is
// not a route but a marker that public_ip() turns into an address on a free port.
void AddressesTest::public_ip_data() {
  QTest::addColumn<QString>("path");
  QTest::addColumn<QString>("answer");
  QTest::addColumn<QString>("expected");
  QTest::newRow("plain answer") << "/ip"
                                << "203.0.113.7"
                                << "203.0.113.7";
  QTest::newRow("line break kept") << "/ip"
                                   << "203.0.113.7\n"
                                   << "203.0.113.7\n";
  QTest::newRow("not an address, still unchanged") << "/ip"
                                                   << " hola "
                                                   << " hola ";
  QTest::newRow("error status") << "/error"
                                << ""
                                << "Desconocida";
  QTest::newRow("not UTF-8") << "/not-utf8"
                             << ""
                             << "Desconocida";
  QTest::newRow("far too long") << "/huge"
                                << ""
                                << "Desconocida";
  QTest::newRow("time-out") << "/slow"
                            << ""
                            << "Desconocida";
  QTest::newRow("nobody listening") << "closed"
                                    << ""
                                    << "Desconocida";
}

void AddressesTest::public_ip() {
  QFETCH(QString, path);
  QFETCH(QString, answer);
  QFETCH(QString, expected);
  echo_.answer(answer.toStdString());
  net::Endpoints endpoints;
  endpoints.public_ip_url = path == "closed"
                                ? "http://127.0.0.1:" + std::to_string(panel_test::free_port())
                                : echo_.url(path.toStdString());
  QCOMPARE(QString::fromStdString(net::get_public_ip(endpoints)), expected);
}

void AddressesTest::local_ip_data() {
  QTest::addColumn<QString>("probe");
  QTest::newRow("loopback route") << "127.0.0.1";
  QTest::newRow("not an address") << "no.such.host";
  // Takes the probe the panel uses by default, so its result depends on the routes of the machine
  // running the test.
  QTest::newRow("shipping probe (nothing is sent)") << net::LOCAL_IP_PROBE;
}

void AddressesTest::local_ip() {
  QFETCH(QString, probe);
  net::Endpoints endpoints;
  endpoints.local_ip_probe = probe.toStdString();
  const QString address = QString::fromStdString(net::get_local_ip(endpoints));
  // Always one of this machine's own IPv4 addresses; loopback when there is no route.
  bool ours = false;
  for (const QHostAddress& own : QNetworkInterface::allAddresses()) {
    ours = ours || (own.protocol() == QAbstractSocket::IPv4Protocol && own.toString() == address);
  }
  QVERIFY2(ours, qPrintable(address));
  // The exact address is known only for the first two rows: loopback reaches itself, and a name
  // that can't be resolved falls back to 127.0.0.1.
  if (probe != net::LOCAL_IP_PROBE) QCOMPARE(address, QString("127.0.0.1"));
}

void AddressesTest::cards_show_the_three_urls() {
  PanelSandbox sandbox;
  sandbox.write_config({{"port", 8765}});
  auto options = sandbox.options();
  echo_.answer("<b>203.0.113.7</b>\n");  // markup from outside must stay text
  options.endpoints.public_ip_url = echo_.url("/ip");
  panel::App app(options);
  app.show_server_active();
  QCOMPARE(card_url(app, 0), QString("http://127.0.0.1:8765"));
  QCOMPARE(card_url(app, 1), QString::fromStdString("http://" + app.get_local_ip() + ":8765"));
  // The address goes into the URL exactly as received, with its tags and line break, and the port
  // follows the break.
  QCOMPARE(card_url(app, 2), QString("http://<b>203.0.113.7</b>\n:8765"));
  const QStringList names = {"IP Localhost: ", "IP Red Local (WiFi / LAN): ", "IP Externa: "};
  for (int i = 0; i < 3; ++i) {
    QCOMPARE(card(app, i)->findChild<QLabel*>("address_name")->text(), names[i]);
  }
  for (QLabel* label : panel_test::find_all<QLabel>(app)) {
    // A QLabel left at its default format guesses whether its text is rich and would render the
    // <b> tags, so every label must ask for plain text.
    QVERIFY2(label->textFormat() == Qt::PlainText, qPrintable(label->text()));
  }
}

void AddressesTest::external_state_data() {
  QTest::addColumn<bool>("enable_public_ip");
  QTest::addColumn<bool>("upnp_active");
  QTest::addColumn<QString>("state");
  QTest::addColumn<bool>("help_link");
  // The mapping is marked active here to show that disabled access takes precedence over it.
  QTest::newRow("access off") << false << true << " (Acceso Desactivado)" << false;
  QTest::newRow("mapping refused") << true << false << " (UPnP Inactivo)" << true;
  QTest::newRow("mapping in place") << true << true << " (UPnP Activo)" << false;
}

void AddressesTest::external_state() {
  QFETCH(bool, enable_public_ip);
  QFETCH(bool, upnp_active);
  QFETCH(QString, state);
  QFETCH(bool, help_link);
  PanelSandbox sandbox;
  sandbox.write_config({{"enable_public_ip", enable_public_ip}, {"users", ordered_json::array()}});
  panel::App app(sandbox.options());
  // Set before the cards are drawn, because the external card's state text and help link are read
  // right after drawing.
  panel::AppProbe::set_upnp_state(app, upnp_active, false);
  app.show_server_active();
  QCOMPARE(card(app, 2)->findChild<QLabel*>("upnp_state")->text(), state);
  QCOMPARE(card(app, 2)->findChild<QLabel*>("upnp_help_link") != nullptr, help_link);
  // Only the external card carries the state; the other two have none.
  QVERIFY(card(app, 0)->findChild<QLabel*>("upnp_state") == nullptr);
  QVERIFY(card(app, 1)->findChild<QLabel*>("upnp_state") == nullptr);
  // Unreachable echo: the card's URL says so.
  QCOMPARE(card_url(app, 2), QString("http://Desconocida:%1").arg(sandbox.port()));
}

void AddressesTest::qr_codes_read_back_as_the_card_urls() {
  PanelSandbox sandbox;
  auto options = sandbox.options();
  echo_.answer("203.0.113.7");
  options.endpoints.public_ip_url = echo_.url("/ip");
  panel::App app(options);
  app.move(100, 60);
  app.show();
  QVERIFY(QTest::qWaitForWindowExposed(&app));
  app.show_server_active();
  QTemporaryDir folder;
  for (int i = 0; i < 3; ++i) {
    const QString url = card_url(app, i);
    QTest::mouseClick(card(app, i)->findChild<QPushButton*>("qr_button"), Qt::LeftButton);
    QDialog* window = open_qr_window();
    QVERIFY(window != nullptr);
    QCOMPARE(window->windowTitle(), QString("Código QR de Conexión"));
    QCOMPARE(window->size(), QSize(320, 380));
    // The dialog is 320 by 380, so 160 and 190 are its half sizes: its centre must lie 430 right
    // of and 360 below the panel's position.
    QCOMPARE(window->pos(), QPoint(app.x() + 430 - 160, app.y() + 360 - 190));
    QCOMPARE(window->windowModality(), Qt::ApplicationModal);
    auto* image = window->findChild<QLabel*>("qr_image");
    QCOMPARE(image->pixmap().size(), QSize(250, 250));
    // Decodes the pixmap at the 250 by 250 size it is shown at, so a code too dense for that size
    // fails here.
    QCOMPARE(decode_qr(image->pixmap(), folder.path()), url);
    window->close();
    // Waits until the dialog is gone, or the next turn could find this card's window instead of
    // its own.
    QTRY_VERIFY(open_qr_window() == nullptr);
  }
}

// The short text must give an image (21 + 8) * 10 = 290 pixels wide; the long one is 7 + 300 + 5 =
// 312 characters and needs more modules.
void AddressesTest::long_url_gets_a_bigger_code() {
  const std::string short_url = "http://a:1";
  const std::string long_url = "http://" + std::string(300, 'a') + ":8080";
  const auto small = net::render_qr(short_url);
  const auto large = net::render_qr(long_url);
  QVERIFY(large.size > small.size);
  // Modules of 10 pixels, a quiet zone of 4 modules, and the smallest version (1: 21
  // modules) for a text that fits it.
  QCOMPARE(small.size, (21 + 8) * 10);
  QTemporaryDir folder;
  // QImage uses the buffer without copying it, so large must outlive image. The row length is
  // passed because Qt otherwise assumes rows padded to 4 bytes: at 290 pixels a row has 870 bytes,
  // where Qt would expect 872.
  const QImage image(large.pixels.data(), large.size, large.size, large.size * 3,
                     QImage::Format_RGB888);
  // Shrinks the code to the 250 pixels of the QR window first, to prove that even a long URL stays
  // readable there.
  QCOMPARE(decode_qr(QPixmap::fromImage(
                         image.scaled(250, 250, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)),
                     folder.path()),
           QString::fromStdString(long_url));
}

void AddressesTest::copy_puts_the_url_on_the_clipboard() {
  PanelSandbox sandbox;
  panel::App app(sandbox.options());
  app.show_server_active();
  BoxCatcher boxes;
  for (int i = 0; i < 3; ++i) {
    // Reset on each turn, so a button that copies nothing leaves "antes" behind and fails.
    QGuiApplication::clipboard()->setText("antes");
    QTest::mouseClick(card(app, i)->findChild<QPushButton*>("copy_button"), Qt::LeftButton);
    QCOMPARE(QGuiApplication::clipboard()->text(), card_url(app, i));
  }
  QCOMPARE(boxes.boxes().size(), std::size_t{3});
  QCOMPARE(boxes.boxes()[0].title, QString("Copiado"));
  QCOMPARE(boxes.boxes()[0].text, QString("Dirección copiada al portapapeles."));
}

void AddressesTest::url_click_opens_the_browser_at_the_url() {
  PanelSandbox sandbox;
  panel::App app(sandbox.options());
  app.show();
  QVERIFY(QTest::qWaitForWindowExposed(&app));
  app.show_server_active();
  BrowserStandIn browser;
  // Installed before the clicks so that no real browser opens, and removed before browser goes out
  // of scope, because Qt would otherwise keep a handler object that no longer exists.
  QDesktopServices::setUrlHandler("http", &browser, "open");
  for (int i = 0; i < 2; ++i) {
    QTest::mouseClick(card(app, i)->findChild<QLabel*>("address_url"), Qt::LeftButton);
  }
  QDesktopServices::unsetUrlHandler("http");
  QCOMPARE(browser.opened.size(), 2);
  QCOMPARE(browser.opened[0].toString(), card_url(app, 0));
  QCOMPARE(browser.opened[1].toString(), card_url(app, 1));
}

void AddressesTest::advanced_area_while_stopped_looks_nothing_up() {
  PanelSandbox sandbox;
  auto options = sandbox.options();
  options.endpoints.public_ip_url = echo_.url("/ip");
  panel::App app(options);
  // Read after the panel is built, so the later comparison covers only what drawing the advanced
  // area requests.
  const int hits = echo_.hits();
  app.show_advanced_mode();  // draws the address area
  auto* area = panel_test::find<QWidget>(app, "adv_ip_container");
  QVERIFY(area != nullptr);
  QVERIFY(area->findChild<QLabel*>("addresses_off_text") != nullptr);
  QVERIFY(area->findChild<QFrame*>("address_card_0") == nullptr);
  QCOMPARE(echo_.hits(), hits);
  // Once another screen is drawn the area is forgotten, and a refresh does nothing.
  app.show_server_stopped_options();
  QVERIFY(panel_test::find<QWidget>(app, "adv_ip_container") == nullptr);
  app.render_advanced_ips();
}

void AddressesTest::advanced_area_while_running() {
  PanelSandbox sandbox;
  sandbox.write_config({{"enable_public_ip", false}, {"users", ordered_json::array()}});
  auto options = sandbox.options();
  echo_.answer("203.0.113.7");
  options.endpoints.public_ip_url = echo_.url("/ip");
  panel::App app(options);
  // The address area shows cards only while the server runs; when stopped it shows the text
  // checked in the previous test.
  app.start_server_process();
  QVERIFY(app.server_running());
  app.show_advanced_mode();  // draws the address area once
  auto* area = panel_test::find<QWidget>(app, "adv_ip_container");
  QVERIFY(area != nullptr);
  app.render_advanced_ips();  // rebuilt from nothing, not added to
  // Cards left over from the first drawing would be counted here too, so a count of one proves the
  // refresh replaced them.
  QCOMPARE(area->findChildren<QFrame*>("address_card_2").size(), 1);
  // The external address is looked up and shown even though enable_public_ip is false; the setting
  // shows in the toggle, which offers to turn access on.
  QCOMPARE(area->findChild<QFrame*>("address_card_2")->findChild<QLabel*>("address_url")->text(),
           QString("http://203.0.113.7:%1").arg(sandbox.port()));
  auto* toggle = area->findChild<QPushButton*>("public_ip_toggle");
  QCOMPARE(toggle->text(), QString("🔓 Activar IP Externa"));
  QCOMPARE(area->findChildren<QPushButton*>("public_ip_toggle").size(), 1);
  for (auto* button : area->findChildren<QPushButton*>()) QCOMPARE(button->height(), 24);
}

QTEST_MAIN(AddressesTest)
#include "addresses_test.moc"
