// The security log window: its cards, and the locations from a fake geolocation
// service on loopback, looked up by a small pool and cached for the panel's life.
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>
#include <set>

#include "fake_geolocation.hpp"
#include "log_window_driver.hpp"
#include "net/geolocation.hpp"
#include "panel_sandbox.hpp"

using nlohmann::ordered_json;
using panel::SecurityLogWindow;
using namespace panel_test;

// Qt Test calls init() before each test function and again before each row of a _data function, so
// rows can't see each other's requests or files. Every private slot that isn't init() or a _data
// function runs as a test.
class SecurityLogTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void unusable_logs_show_no_records_data();
  void unusable_logs_show_no_records();
  void cards_show_each_record();
  void local_addresses_are_never_looked_up_data();
  void local_addresses_are_never_looked_up();
  void location_lines_and_the_cache_data();
  void location_lines_and_the_cache();
  void an_address_on_many_cards_is_asked_for_once();
  void at_most_four_lookups_run_at_once();
  void a_closed_window_still_fills_the_cache();
  void the_panel_closes_during_lookups();
  void outside_text_shows_as_plain_text();
  void huge_values_are_capped_and_never_widen_the_window();
  void ten_thousand_records_build_cards_as_they_scroll_in();
  void ip_address_texts_data();
  void ip_address_texts();

 private:
  // Redirects look-ups to the fake service by changing only the geolocation address in the
  // sandbox's options; tests can then count what the panel asked. It needs the sandbox that init()
  // creates. The panel belongs to the calling test and dies at its end, so each test starts with
  // an empty cache.
  std::unique_ptr<panel::App> make_app() {
    auto options = sandbox_->options();
    options.endpoints.geolocation_url = geo_.url();
    return std::make_unique<panel::App>(options);
  }

  // One fake service serves the whole test object, which is why its counters need a reset between
  // tests. Test-local panels are destroyed before either of these members.
  FakeGeolocation geo_;
  std::unique_ptr<PanelSandbox> sandbox_;
};

void SecurityLogTest::init() {
  // Counts are compared with absolute numbers such as 0, 1 or 4, so anything left from the
  // previous row would break the next one.
  geo_.reset();
  // The new sandbox is built before the assignment destroys the old one, so for a moment two exist
  // side by side.
  sandbox_ = std::make_unique<PanelSandbox>();
}

void SecurityLogTest::unusable_logs_show_no_records_data() {
  QTest::addColumn<QByteArray>("content");  // "-" for no file at all
  // Only "empty list" is a valid log. The other rows are a missing file, an array cut off in the
  // middle, a wrong top-level type, bad bytes inside well-formed JSON, and zero bytes. All must
  // end in the same empty window, not in an error.
  QTest::newRow("no file") << QByteArray("-");
  QTest::newRow("empty list") << QByteArray("[]");
  QTest::newRow("not JSON") << QByteArray("[{\"ip\": \"203.0.113.7\",");
  QTest::newRow("an object, not a list") << QByteArray(R"({"ip": "203.0.113.7"})");
  // The bytes FF and FE can't occur in UTF-8, so this row fails on its encoding although its
  // brackets and quotes balance.
  QTest::newRow("not UTF-8") << QByteArray("[{\"ip\": \"\xff\xfe\"}]");
  QTest::newRow("empty file") << QByteArray("");
}

void SecurityLogTest::unusable_logs_show_no_records() {
  QFETCH(QByteArray, content);
  auto app = make_app();
  // The stream is a temporary: it is flushed and closed at the end of this statement, before
  // open_log() reads the file. A named stream still open here could leave the text in its buffer.
  if (content != "-") std::ofstream(panel::security_log_file(*app)) << content.toStdString();
  SecurityLogWindow* window = open_log(*app);
  QVERIFY(window != nullptr);
  QCOMPARE(window->windowTitle(), QString("Registro de Seguridad"));
  QCOMPARE(window->size(), QSize(700, 500));
  QVERIFY(window->isModal());
  QCOMPARE(plain(window->findChild<QLabel*>("log_title")),
           QString("Historial de Accesos (Últimos 30 días)"));
  QCOMPARE(plain(window->findChild<QLabel*>("empty_label")),
           QString("No hay registros de acceso todavía."));
  QVERIFY(cards(window).isEmpty());
  // With no records there is nothing to export or clear, so the window must hold no buttons at
  // all. The next test checks that both appear once there are cards.
  QVERIFY(window->findChildren<QPushButton*>().isEmpty());
  QCOMPARE(geo_.total_requests(), 0);
}

void SecurityLogTest::cards_show_each_record() {
  auto app = make_app();
  ordered_json records = ordered_json::array();
  // These addresses are all local, or absent, so each location line is settled without the service
  // and the test can compare right after opening, with no waiting. The four outcomes cover the one
  // green text and three red ones.
  records.push_back(record("127.0.0.1", "Acceso Exitoso"));
  records.push_back(record("192.168.1.20", "Credenciales Incorrectas"));
  records.push_back(record("10.0.0.7", "Cuenta BLOQUEADA (Múltiples fallos)"));
  records.push_back(record("192.168.1.21", "Intento BLOQUEADO"));
  // Written by hand: only a timestamp and the older user_agent member.
  records.push_back({{"timestamp", "2026-03-01 08:00:00"}, {"user_agent", "curl/8.5.0"}});
  // No outcome and no client members here, which shows that a missing outcome gives an empty red
  // line while missing client details are spelled out as unknown.
  records.push_back({{"timestamp", "2026-03-01 07:00:00"}, {"ip", "0.0.0.0"}});
  write_log(*app, records);

  SecurityLogWindow* window = open_log(*app);
  QVERIFY(window->findChild<QLabel*>("empty_label") == nullptr);
  QVERIFY(window->findChild<QPushButton*>("export_button") != nullptr);
  QVERIFY(window->findChild<QPushButton*>("clear_button") != nullptr);
  QCOMPARE(window->findChild<QPushButton*>("export_button")->text(), QString("Exportar a CSV"));
  QCOMPARE(window->findChild<QPushButton*>("clear_button")->text(), QString("Borrar Historial"));
  const auto shown = cards(window);
  QCOMPARE(shown.size(), 6);

  // Rows stand in the order of the records in the file, which is also the order of the cards. The
  // fifth row shows that the older user_agent member fills the raw signature line only: system,
  // browser and language are not worked out from it.
  const struct {
    QString when, outcome, colour, client, agent, location;
  } expected[] = {
      {"2026-03-28 10:00:00  |  IP: 127.0.0.1", "Acceso Exitoso", "#10b981",
       "S.Operativo: Linux  |  Navegador: Firefox  |  Idioma: es-ES",
       "Firma cruda: Mozilla/5.0 (X11; Linux x86_64) Firefox/125.0", SELF},
      {"2026-03-28 10:00:00  |  IP: 192.168.1.20", "Credenciales Incorrectas", "#ef4444",
       "S.Operativo: Linux  |  Navegador: Firefox  |  Idioma: es-ES",
       "Firma cruda: Mozilla/5.0 (X11; Linux x86_64) Firefox/125.0", HOME},
      {"2026-03-28 10:00:00  |  IP: 10.0.0.7", "Cuenta BLOQUEADA (Múltiples fallos)", "#ef4444",
       "S.Operativo: Linux  |  Navegador: Firefox  |  Idioma: es-ES",
       "Firma cruda: Mozilla/5.0 (X11; Linux x86_64) Firefox/125.0", HOME},
      {"2026-03-28 10:00:00  |  IP: 192.168.1.21", "Intento BLOQUEADO", "#ef4444",
       "S.Operativo: Linux  |  Navegador: Firefox  |  Idioma: es-ES",
       "Firma cruda: Mozilla/5.0 (X11; Linux x86_64) Firefox/125.0", HOME},
      {"2026-03-01 08:00:00  |  IP: Desconocida", "", "#ef4444",
       "S.Operativo: Desconocido  |  Navegador: Desconocido  |  Idioma: Desconocido",
       "Firma cruda: curl/8.5.0", FAILED},
      {"2026-03-01 07:00:00  |  IP: 0.0.0.0", "", "#ef4444",
       "S.Operativo: Desconocido  |  Navegador: Desconocido  |  Idioma: Desconocido",
       "Firma cruda: Desconocido", SELF},
  };
  // Indexing up to 5 relies on the size comparison above: a failed QCOMPARE returns from the test
  // function, so the loop isn't reached with fewer cards.
  for (int i = 0; i < 6; ++i) {
    QFrame* card = shown[i];
    QCOMPARE(line_of(card, "card_when"), expected[i].when);
    QCOMPARE(line_of(card, "card_outcome"), expected[i].outcome);
    // Compared as QColor values, so the spelling of the colour in the style doesn't matter.
    QCOMPARE(text_colour(card->findChild<QLabel*>("card_outcome")), QColor(expected[i].colour));
    QCOMPARE(line_of(card, "card_client"), expected[i].client);
    QCOMPARE(line_of(card, "card_agent"), expected[i].agent);
    QCOMPARE(line_of(card, "card_location"), expected[i].location);
    QCOMPARE(text_colour(card->findChild<QLabel*>("card_location")), QColor("#cbd5e1"));
    QCOMPARE(text_colour(card->findChild<QLabel*>("card_agent")), QColor("#64748b"));
    QVERIFY(card->findChild<QLabel*>("card_agent")->font().italic());
  }
  // "Desconocida" is no address: it is never put into a request.
  QCOMPARE(geo_.total_requests(), 0);
}

void SecurityLogTest::local_addresses_are_never_looked_up_data() {
  QTest::addColumn<QString>("ip");
  QTest::addColumn<QString>("location");
  // SELF stands for the machine itself, by number, by name or as the any address; HOME stands for
  // the two home ranges. The name "localhost" gets its line although it is no IP address.
  QTest::newRow("loopback") << "127.0.0.1" << SELF;
  QTest::newRow("localhost") << "localhost" << SELF;
  QTest::newRow("any address") << "0.0.0.0" << SELF;
  QTest::newRow("192.168/16") << "192.168.1.20" << HOME;
  QTest::newRow("10/8") << "10.0.0.7" << HOME;
}

void SecurityLogTest::local_addresses_are_never_looked_up() {
  QFETCH(QString, ip);
  QFETCH(QString, location);
  auto app = make_app();
  // 172.16/12 is private too, but only the two home ranges count as local.
  write_log(*app, records_from({ip.toStdString(), "172.20.0.5"}));
  SecurityLogWindow* window = open_log(*app);
  // Compared without waiting: the local line must be final from the start, while the other card
  // still shows that it is loading.
  QCOMPARE(locations(window), QStringList({location, LOADING}));
  // QTRY_COMPARE keeps running the event loop while it polls, which lets the answer reach the
  // label. A plain QCOMPARE here would see the loading text.
  QTRY_COMPARE(locations(window).at(1),
               QString("Ubicación: Ciudad 172.20.0.5, España (ISP: Ejemplo <b>ISP</b>)"));
  QCOMPARE(locations(window).at(0), location);
  QCOMPARE(geo_.requests(ip.toStdString()), 0);
  QCOMPARE(geo_.requests("172.20.0.5"), 1);
  // Together with the two counts above, this rules out a request for some altered form of the
  // local address.
  QCOMPARE(geo_.total_requests(), 1);
}

void SecurityLogTest::location_lines_and_the_cache_data() {
  QTest::addColumn<QString>("ip");
  QTest::addColumn<bool>("service_up");
  QTest::addColumn<QString>("location");
  QTest::addColumn<int>("requests_per_opening");  // 0: never asked
  QTest::addColumn<bool>("cached");
  // Whether a result is cached depends on the service having given a usable answer, not on a place
  // being found. The row with a status other than success is therefore cached, while broken,
  // refused, oversized and late answers are asked for again.
  QTest::newRow("found") << "203.0.113.7" << true
                         << "Ubicación: Ciudad 203.0.113.7, España (ISP: Ejemplo <b>ISP</b>)" << 1
                         << true;
  QTest::newRow("found, IPv6") << "2001:db8::7" << true
                               << "Ubicación: Ciudad 2001:db8::7, España (ISP: Ejemplo <b>ISP</b>)"
                               << 1 << true;
  QTest::newRow("status other than success")
      << "198.51.100.4" << true << "Ubicación: Desconocida (IP Privada o protegida)" << 1 << true;
  QTest::newRow("not JSON") << "192.0.2.66" << true << FAILED << 1 << false;
  QTest::newRow("refused with 429") << "192.0.2.77" << true << FAILED << 1 << false;
  QTest::newRow("answer too large") << "192.0.2.88" << true << FAILED << 1 << false;
  QTest::newRow("time-out") << "192.0.2.99" << true << FAILED << 1 << false;
  // Zero here because the fake service isn't the one addressed: the look-up goes to a port without
  // a listener. In the three rows below, zero means that no request was sent.
  QTest::newRow("service unreachable") << "203.0.113.8" << false << FAILED << 0 << false;
  // Pasted into a request, this text would change its path, and the next row's would add a query.
  // The last row shows that a leading space isn't trimmed to make a valid address.
  QTest::newRow("not an address") << "203.0.113.7/../../admin" << true << FAILED << 0 << false;
  QTest::newRow("query in the address") << "203.0.113.7?fields=all" << true << FAILED << 0 << false;
  QTest::newRow("address with spaces") << " 203.0.113.7" << true << FAILED << 0 << false;
}

void SecurityLogTest::location_lines_and_the_cache() {
  QFETCH(QString, ip);
  QFETCH(bool, service_up);
  QFETCH(QString, location);
  QFETCH(int, requests_per_opening);
  QFETCH(bool, cached);
  auto options = sandbox_->options();
  // Options are built by hand instead of through make_app(), because the row decides whether the
  // address leads to the fake service or to a free port where nothing answers.
  options.endpoints.geolocation_url =
      service_up ? geo_.url() : "http://127.0.0.1:" + std::to_string(panel_test::free_port());
  panel::App app(options);
  write_log(app, records_from({ip.toStdString()}));

  SecurityLogWindow* window = open_log(app);
  // Six seconds instead of the macro's default five give the time-out row room to fail on its own
  // before the test gives up.
  QTRY_COMPARE_WITH_TIMEOUT(locations(window), QStringList{location}, 6000);
  QCOMPARE(geo_.requests(ip.toStdString()), requests_per_opening);
  close_log(window);

  // The next opening shows a cached place at once; a failure is tried again.
  window = open_log(app);
  // A plain comparison for cached rows is the point: the line must be right before any answer
  // could arrive. The other rows may pass through the loading text first.
  if (cached) {
    QCOMPARE(locations(window), QStringList{location});
  } else {
    QTRY_COMPARE_WITH_TIMEOUT(locations(window), QStringList{location}, 6000);
  }
  // For the row refused with 429 the count goes from 1 to 2. For "found" it stays at 1, and rows
  // that expect 0 stay at 0, as twice zero is zero.
  QCOMPARE(geo_.requests(ip.toStdString()),
           cached ? requests_per_opening : 2 * requests_per_opening);
}

void SecurityLogTest::an_address_on_many_cards_is_asked_for_once() {
  auto app = make_app();
  write_log(*app, records_from({"203.0.113.50", "203.0.113.51", "203.0.113.50", "192.0.2.66",
                                "203.0.113.50", "192.0.2.66", "203.0.113.51", "203.0.113.50"}));
  SecurityLogWindow* window = open_log(*app);
  const QString a = "Ubicación: Ciudad 203.0.113.50, España (ISP: Ejemplo <b>ISP</b>)";
  const QString b = "Ubicación: Ciudad 203.0.113.51, España (ISP: Ejemplo <b>ISP</b>)";
  // The list follows the cards from top to bottom, so it also proves that each answer went to
  // every card with that address and to no other.
  QTRY_COMPARE(locations(window), QStringList({a, b, a, FAILED, a, FAILED, b, a}));
  QCOMPARE(geo_.requests("203.0.113.50"), 1);
  QCOMPARE(geo_.requests("203.0.113.51"), 1);
  QCOMPARE(geo_.requests("192.0.2.66"), 1);
}

void SecurityLogTest::at_most_four_lookups_run_at_once() {
  auto app = make_app();
  ordered_json records = ordered_json::array();
  // The fake service holds back its answers to these 100.64.0.x addresses until release_held().
  // All ten differ; repeated ones would be merged into one request and hide the limit.
  for (int i = 1; i <= 10; ++i) records.push_back(record("100.64.0." + std::to_string(i)));
  write_log(*app, records);
  SecurityLogWindow* window = open_log(*app);
  QTRY_COMPARE(geo_.held(), 4);
  QTest::qWait(300);  // time enough for a fifth to arrive, if one were let through
  QCOMPARE(geo_.held(), 4);
  // Four look-ups wait at the service and six in the queue, but the cards don't tell them apart:
  // all ten show the loading text.
  QCOMPARE(locations(window), QStringList(10, LOADING));
  // A single release is enough for all ten: the four finish and the six still queued then run to
  // their end.
  geo_.release_held();
  QTRY_COMPARE(locations(window), QStringList(10, "Ubicación: Retenida, X (ISP: Y)"));
  QCOMPARE(geo_.total_requests(), 10);
  // The highest count seen covers the whole run, so it also catches a fifth request that
  // overlapped only briefly after the release.
  QCOMPARE(geo_.max_held(), 4);
}

void SecurityLogTest::a_closed_window_still_fills_the_cache() {
  auto app = make_app();
  write_log(*app, records_from({"100.64.0.1"}));
  SecurityLogWindow* window = open_log(*app);
  // Closing has to wait until the request has reached the service. Closed earlier, the window
  // might go before the look-up had begun, and the test would prove nothing.
  QTRY_COMPARE(geo_.held(), 1);
  close_log(window);
  geo_.release_held();
  // Zero held means only that the service let the request go. The worker must still pass the
  // answer on, which is what the wait after this line allows for.
  QTRY_COMPARE(geo_.held(), 0);
  QTest::qWait(100);  // the answer reaches the GUI thread with no window to show it in

  window = open_log(*app);
  // No waiting here: the place must come from the cache, filled while no window was open. The
  // request count below confirms that nothing was asked again.
  QCOMPARE(locations(window), QStringList{"Ubicación: Retenida, X (ISP: Y)"});
  QCOMPARE(geo_.requests("100.64.0.1"), 1);
}

void SecurityLogTest::the_panel_closes_during_lookups() {
  auto app = make_app();
  write_log(*app, records_from({"100.64.0.1", "100.64.0.2", "100.64.0.3", "100.64.0.4",
                                "100.64.0.5", "100.64.0.6"}));
  open_log(*app);
  QTRY_COMPARE(geo_.held(), 4);
  // Destroys the panel, and with it the log window and the cache, while workers are blocked on the
  // network. The held count checked next is still four, so the destructor returned without waiting
  // for the answers.
  app.reset();  // with four look-ups unanswered and two queued
  QCOMPARE(geo_.held(), 4);
  geo_.release_held();
  QTRY_COMPARE(geo_.held(), 0);
  QTest::qWait(200);                   // the workers finish with no cache and no window left
  // Six addresses were in the log, so a count of six would mean that the queue outlived the panel.
  QCOMPARE(geo_.total_requests(), 4);  // what was still queued was dropped
}

void SecurityLogTest::outside_text_shows_as_plain_text() {
  auto app = make_app();
  ordered_json records = ordered_json::array();
  // Markup goes into each kind of outside text: outcome, raw signature, system and timestamp. The
  // city and provider from the service are outside text too, and the fake's provider name carries
  // its own tags.
  records.push_back(record("203.0.113.9", "<b>Acceso Exitoso</b>",
                           "<b>negrita</b> <img src=\"file:///etc/passwd\"> &amp;"));
  records[0]["os"] = "<i>Windows</i>";
  records[0]["timestamp"] = "<a href='x'>hoy</a>";
  write_log(*app, records);
  SecurityLogWindow* window = open_log(*app);
  QFrame* card = cards(window).at(0);
  QCOMPARE(line_of(card, "card_agent"),
           QString("Firma cruda: <b>negrita</b> <img src=\"file:///etc/passwd\"> &amp;"));
  QCOMPARE(line_of(card, "card_outcome"), QString("<b>Acceso Exitoso</b>"));
  QCOMPARE(line_of(card, "card_when"), QString("<a href='x'>hoy</a>  |  IP: 203.0.113.9"));
  // The location must have arrived before the loop below checks the labels, so that the service's
  // text is in place by then.
  QTRY_COMPARE(line_of(card, "card_location"),
               QString("Ubicación: Ciudad 203.0.113.9, España (ISP: Ejemplo <b>ISP</b>)"));
  // The search goes through the whole window, titles included, so a label added later that keeps
  // Qt's automatic rich text detection fails here.
  for (QLabel* label : window->findChildren<QLabel*>())
    QCOMPARE(label->textFormat(), Qt::PlainText);
}

void SecurityLogTest::huge_values_are_capped_and_never_widen_the_window() {
  auto app = make_app();
  ordered_json records = ordered_json::array();
  // Three ways to be too long: 60000 letters without a break, an address of 5000 digits, and a
  // language of two 3000-letter words with one space where it could wrap.
  records.push_back(record("203.0.113.10", "Intento BLOQUEADO", std::string(60000, 'A')));
  records.push_back(record(std::string(5000, '9'), "Acceso Exitoso", "a\nb\u202Ec\u2028d\te"));
  records[1]["language"] = std::string(3000, 'e') + " " + std::string(3000, 's');
  write_log(*app, records);
  SecurityLogWindow* window = open_log(*app);
  // Gives the layouts a turn; before it, the widths and heights measured below might not be final.
  QApplication::processEvents();
  const auto shown = cards(window);
  const QString agent = line_of(shown[0], "card_agent");
  // The cap counts the value alone: the label in front and the ellipsis behind come on top of
  // MAX_SHOWN_CHARS.
  QCOMPARE(agent, "Firma cruda: " + QString(panel::MAX_SHOWN_CHARS, 'A') + QChar(0x2026));
  // The 40 leaves room for what surrounds the capped address: 19 characters of timestamp, 5 of
  // separator, 4 for "IP: " and the ellipsis make 29. In the next line the fixed text is 54
  // characters, or 55 with the ellipsis, against 80.
  QVERIFY(line_of(shown[1], "card_when").size() < panel::MAX_SHOWN_CHARS + 40);
  QVERIFY(line_of(shown[1], "card_client").size() < panel::MAX_SHOWN_CHARS + 80);
  // Line breaks and a right-to-left override would reshape the card: shown as marks.
  QCOMPARE(line_of(shown[1], "card_agent"), QString("Firma cruda: a\uFFFDb\uFFFDc\uFFFDd\uFFFDe"));

  QCOMPARE(window->width(), 700);
  // The current width alone would prove little, since a label that can't break its text could
  // still raise the minimum and force the window wider at the next layout.
  QVERIFY(window->minimumSizeHint().width() <= 700);
  auto* area = window->findChild<QScrollArea*>("card_area");
  for (QFrame* card : shown) QVERIFY(card->width() <= area->viewport()->width());
  QVERIFY(shown[0]->findChild<QLabel*>("card_agent")->width() <= 600);
  // Wrapped into many lines rather than one that runs off the card.
  QVERIFY(shown[0]->height() > 10 * shown[0]->findChild<QLabel*>("card_location")->height());
}

void SecurityLogTest::ten_thousand_records_build_cards_as_they_scroll_in() {
  auto app = make_app();
  ordered_json records = ordered_json::array();
  for (int i = 0; i < 10000; ++i) {
    const std::string ip = i % 10 == 0 ? "203.0.113." + std::to_string(i / 10 % 200 + 1)
                                       : "192.168.1." + std::to_string(i % 250);
    records.push_back(record(ip));
    // The index serves as timestamp, so the text of a card tells which record it shows.
    records.back()["timestamp"] = std::to_string(i);
  }
  write_log(*app, records);
  SecurityLogWindow* window = open_log(*app);
  // All records are loaded at once; only the cards are built bit by bit.
  QCOMPARE(window->records().size(), std::size_t{10000});
  QApplication::processEvents();
  const auto first = cards(window);
  QVERIFY(!first.isEmpty());
  QVERIFY2(first.size() < 100, qPrintable(QString::number(first.size())));
  QCOMPARE(std::size_t(first.size()), window->cards_built());
  QCOMPARE(line_of(first[0], "card_when"), QString("0  |  IP: 203.0.113.1"));

  // Looked up: the distinct public addresses of the cards built, each once.
  const auto public_among_built = [window] {
    std::set<std::string> ips;
    for (std::size_t i = 0; i < window->cards_built(); ++i)
      if (i % 10 == 0) ips.insert(*window->records()[i].ip);
    return static_cast<int>(ips.size());
  };
  // Both sides are evaluated anew at each poll, so the comparison still holds if more cards are
  // built while it waits.
  QTRY_COMPARE(geo_.total_requests(), public_among_built());

  QScrollBar* bar = window->findChild<QScrollArea*>("card_area")->verticalScrollBar();
  // Building cards makes the content taller and moves the maximum, so each round jumps to the new
  // end after the events of the last one have run.
  for (int scroll = 0; scroll < 3; ++scroll) {
    bar->setValue(bar->maximum());
    QApplication::processEvents();
  }
  const auto later = cards(window);
  QVERIFY(later.size() > first.size());
  QVERIFY(later.size() < 1000);
  // The text before the first space is the timestamp, hence the index: "12  |  IP: ..." gives
  // "12". Matching it against the position shows that no record was skipped, doubled or moved when
  // later cards were added.
  for (int i = 0; i < later.size(); ++i)
    QCOMPARE(line_of(later[i], "card_when").section(' ', 0, 0), QString::number(i));
  QTRY_COMPARE(geo_.total_requests(), public_among_built());
}

void SecurityLogTest::ip_address_texts_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<bool>("address");
  // Only the bare address is accepted: no spaces, prefix length, zone, brackets or leading zeros.
  // For IPv6, eight groups pass and nine fail, "::" may stand for a single group as in
  // "1:2:3:4:5:6:7::", and it may appear once. A dotted IPv4 tail must itself be valid, so .256
  // fails there too.
  const std::pair<const char*, bool> cases[] = {
      {"203.0.113.7", true},
      {"0.0.0.0", true},
      {"255.255.255.255", true},
      {"256.1.1.1", false},
      {"1.2.3", false},
      {"1.2.3.4.5", false},
      {"01.2.3.4", false},
      {"1.2.3.4 ", false},
      {"1.2.3.4/24", false},
      {"1..3.4", false},
      {"", false},
      {"2001:db8::7", true},
      {"::1", true},
      {"::", true},
      {"::ffff:192.0.2.1", true},
      {"1:2:3:4:5:6:7:8", true},
      {"1:2:3:4:5:6:7::", true},
      {"1:2:3:4:5:6:7:8:9", false},
      {"1::2::3", false},
      {":1::", false},
      {"1:", false},
      {"12345::1", false},
      {"fe80::1%eth0", false},
      {"[::1]", false},
      {"::ffff:192.0.2.256", false},
      {"g::1", false},
      {"localhost", false},
      {"../json/x", false},
  };
  for (const auto& [text, address] : cases) QTest::newRow(text) << QString(text) << address;
}

void SecurityLogTest::ip_address_texts() {
  QFETCH(QString, text);
  QFETCH(bool, address);
  // Calls the check directly, without a panel or window, so a failure here points to the parser
  // and not to the cards.
  QCOMPARE(net::is_ip_address(text.toStdString()), address);
}

// The macro supplies main() with the application object that widgets need. The .moc include below
// has to stay, because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(SecurityLogTest)
#include "security_log_test.moc"
