// The footer's update area through every state, driven as the owner drives it, with the
// workers talking to a stand-in HTTPS server: up to date, offer, downloading, failed,
// downloaded, and the hand-off that ends the panel.
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "panel/app.hpp"
#include "panel_sandbox.hpp"
#include "screen_driver.hpp"
#include "update_server.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using panel_test::BoxCatcher;
using panel_test::PanelSandbox;
using panel_test::TestSigner;
using panel_test::UpdateServer;

namespace {

const std::string FIXED_1 = "/celvara/archivo/Celvara_Instalador.deb";

// What the update area should show. The first constructor is for the state without a button; the
// second also fixes the button's text, whether it can be pressed, and its two colours.
struct Footer {
  explicit Footer(QString label) : label(std::move(label)) {}
  Footer(QString label, QString button, bool enabled, const char* fill, const char* hover)
      : label(std::move(label)),
        button(std::move(button)),
        enabled(enabled),
        fill(fill),
        hover(hover) {}
  QString label;   // the update area's label
  QString button;  // empty: no button
  bool enabled = true;
  const char* fill = nullptr;
  const char* hover = nullptr;
};

QFrame* update_frame(const panel::App& app) {
  return panel_test::find_in_window<QFrame>(app, "update_frame");
}

// The footer's update button, from the offer on.
QPushButton* update_button(const panel::App& app) {
  // Looked up again at each call, so the result follows a button that is created or replaced. It
  // is null until there is an offer.
  return panel_test::find_in_window<QPushButton>(app, "btn_update");
}

// Returns an empty text when the footer matches and otherwise the first difference, which becomes
// the failure message. The order matters: the button's existence is settled before its text and
// style are read.
QString footer_problem(const panel::App& app, const Footer& want) {
  const auto labels = update_frame(app)->findChildren<QLabel*>();
  QStringList shown;
  for (const QLabel* label : labels) {
    // Visibility is asked relative to the frame, so a label counts as shown even when the window
    // itself is not on the screen.
    if (label->isVisibleTo(update_frame(app))) shown << label->text();
  }
  // Exactly one label may be visible. An old label left beside the new one fails here too.
  if (shown != QStringList{want.label}) return "labels: " + shown.join(" | ");
  if (want.button.isEmpty()) {
    // Hidden buttons are found as well, so this state requires that there is no button at all.
    return update_frame(app)->findChildren<QPushButton*>().isEmpty() ? QString() : "a button";
  }
  if (!update_button(app)) return "no button";
  if (update_button(app)->text() != want.button) return "button: " + update_button(app)->text();
  if (update_button(app)->isEnabled() != want.enabled) return "enabled differs";
  const QString sheet = update_button(app)->styleSheet();
  // The normal and the hover colour are looked for in different forms, so a sheet with the two
  // swapped does not pass.
  if (!sheet.contains(QString("background-color: %1;").arg(want.fill)) ||
      !sheet.contains(QString(":hover { background-color: %1;").arg(want.hover))) {
    return "colours: " + sheet;
  }
  return {};
}

// QVERIFY2 returns from the function it stands in, so this has to be a macro used directly in a
// test. The variable arguments are needed because the Footer's values are separated by commas.
#define CHECK_FOOTER(app, ...)                                        \
  do {                                                                \
    const QString problem = footer_problem(app, Footer{__VA_ARGS__}); \
    QVERIFY2(problem.isEmpty(), qPrintable(problem));                 \
  } while (false)

// Contains the version, so the tests that compare with it have to offer 1.2.0.
const QString OFFER = "🔔 ¡Nueva versión disponible (v1.2.0)!";

}  // namespace

class UpdateFooterTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void the_start_offers_what_the_server_announces();
  void every_state_and_transition();
  void yes_stops_the_server_and_hands_over_at_once();
  void a_hand_off_that_cannot_start_keeps_the_panel();
  void an_offer_after_the_footer_is_gone_changes_nothing();

 private:
  panel::AppOptions options(const PanelSandbox& sandbox) const;
  QTemporaryDir dir_;
  std::unique_ptr<UpdateServer> server_;
  TestSigner signer_;
  const std::string installer_ = panel_test::installer_bytes(64 * 1024, 3);
};

void UpdateFooterTest::initTestCase() {
  QVERIFY(dir_.isValid());
  server_ = std::make_unique<UpdateServer>(dir_.filePath("server").toStdString());
}

// Starts from the sandbox's options and points the updates at the test server, with its
// certificate and the key that signer_ signs with.
panel::AppOptions UpdateFooterTest::options(const PanelSandbox& sandbox) const {
  panel::AppOptions options = sandbox.options();
  options.endpoints.update_base_url = server_->base_url();
  options.updates.ca_file = server_->ca_file();
  options.updates.public_key = signer_.public_key_hex();
  return options;
}

// Creating the App is enough to start the check. A failed check must look just like an up-to-date
// program, so a document that is not JSON expects the same label as version 1.0.0.
void UpdateFooterTest::the_start_offers_what_the_server_announces() {
  struct Case {
    const char* document;
    QString label;
  };
  const Case cases[] = {
      {R"({"version": "1.2.0"})", OFFER},
      {R"({"version": "1.0.0"})", "✓ Sistema actualizado"},
      {"no es JSON", "✓ Sistema actualizado"},
  };
  for (const Case& c : cases) {
    server_->serve({{"/celvara/version.json", server_->body(c.document)}});
    // Declared before the App and so destroyed after it, which keeps the sandbox in place for as
    // long as the panel runs.
    PanelSandbox sandbox;
    panel::App app(options(sandbox));
    // Checked before any event is handled: the footer starts as up to date and changes only when
    // an offer arrives.
    CHECK_FOOTER(app, "✓ Sistema actualizado");
    QTRY_COMPARE(server_->requested_paths().size(), std::size_t{1});
    if (c.label == OFFER) {
      QTRY_VERIFY(update_button(app));
      CHECK_FOOTER(app, OFFER, "Descargar e Instalar v1.2.0", true, "#0284c7", "#0369a1");
    } else {
      // Nothing comes to wait for: two passes of the queue after the answer show it.
      QTest::qWait(1200);
      CHECK_FOOTER(app, c.label);
    }
  }
}

// Walks one panel through offer, failed download, retry, answer "no" and later installation. Each
// step relies on the state left by the one before, and the count of boxes runs on through the
// whole test.
void UpdateFooterTest::every_state_and_transition() {
  // No version document, so the check at the start offers nothing and the offer below comes only
  // from the message put by hand.
  server_->serve(json::object());
  PanelSandbox sandbox;
  // Held by a unique_ptr so that a check that fails early still destroys the panel. It is released
  // further down, once the panel is about to destroy itself.
  auto owned = std::make_unique<panel::App>(options(sandbox));
  panel::App& app = *owned;
  BoxCatcher boxes(QMessageBox::No);
  CHECK_FOOTER(app, "✓ Sistema actualizado");
  QVERIFY(!update_button(app));

  // The empty address means that the download begins with the fixed addresses.
  app.update_queue().put({"FOUND", {"1.2.0", ""}});
  QTRY_VERIFY(update_button(app));
  CHECK_FOOTER(app, OFFER, "Descargar e Instalar v1.2.0", true, "#0284c7", "#0369a1");
  QCOMPARE(app.findChild<QLabel*>("lbl_update_offer")->text(), OFFER);

  // Nothing to download anywhere: the error box, then the retry button.
  server_->serve(json::object());
  update_button(app)->click();
  // Checked right after the click, with no wait: the click itself changes the text and disables
  // the button, before the worker has reported anything.
  CHECK_FOOTER(app, OFFER, "⏳ Descargando v1.2.0...", false, "#0284c7", "#0369a1");
  QTRY_COMPARE_WITH_TIMEOUT(boxes.boxes().size(), std::size_t{1}, 20000);
  QCOMPARE(boxes.boxes()[0].title, QString("Error de Descarga"));
  QCOMPARE(boxes.boxes()[0].text,
           QString("No se pudo descargar el instalador de actualización.\n"
                   "Comprueba tu conexión a Internet o inténtalo más tarde."));
  CHECK_FOOTER(app, OFFER, "⚠️ Error al descargar. Reintentar", true, "#0284c7", "#0369a1");
  // The three fixed addresses in order, each asked once. No ".sig" appears, since no body was ever
  // received.
  QCOMPARE(server_->requested_paths(),
           (std::vector<std::string>{FIXED_1, "/celvara/Celvara_Instalador.deb",
                                     "/celvara/Celvara_Instalador_v1.2.0.deb"}));

  // The retry starts from the first address again; this time it is there, signed.
  json routes = json::object();
  server_->add_signed(routes, FIXED_1, installer_, signer_);
  server_->serve(routes);
  update_button(app)->click();
  CHECK_FOOTER(app, OFFER, "⏳ Descargando v1.2.0...", false, "#0284c7", "#0369a1");
  QTRY_COMPARE_WITH_TIMEOUT(boxes.boxes().size(), std::size_t{2}, 20000);
  QCOMPARE(boxes.boxes()[1].title, QString("Actualización Descargada"));
  QCOMPARE(boxes.boxes()[1].text,
           QString("La versión v1.2.0 se ha descargado correctamente en tu carpeta Temp.\n\n"
                   "¿Deseas cerrar el servidor e iniciar la instalación ahora?"));
  // The record begins again with the serve() before the retry, so these two requests belong to the
  // second attempt alone.
  QCOMPARE(server_->requested_paths(), (std::vector<std::string>{FIXED_1, FIXED_1 + ".sig"}));
  // Answered no: the button installs later.
  CHECK_FOOTER(app, OFFER, "🚀 Instalar v1.2.0", true, "#10b981", "#059669");
  const fs::path installer = sandbox.temp_dir() / "Celvara_Instalador_v1.2.0.deb";
  QVERIFY(fs::exists(installer));
  // Answering "no" must not hand over the package; the file stays in the folder for later.
  QVERIFY(sandbox.desktop_calls().filter("xdg-open").isEmpty());

  // The closing panel deletes itself, and a unique_ptr that still owned it would delete it a
  // second time. QPointer turns null when the object is gone, which is what the test waits for.
  QPointer<panel::App> window = owned.release();  // it destroys itself now
  update_button(*window)->click();
  QTRY_VERIFY(window.isNull());
  // Polled because xdg-open is a process of its own and may record its call after the window has
  // gone.
  QTRY_COMPARE(sandbox.desktop_calls().filter("xdg-open"),
               QStringList{"xdg-open " + QString::fromStdString(installer.string())});
  // Still two boxes: pressing the install button does not ask the question again.
  QCOMPARE(boxes.boxes().size(), std::size_t{2});
}

// With "yes" as the answer a single click leads from the offer to the hand-off, while the panel's
// server is running and has to be stopped on the way.
void UpdateFooterTest::yes_stops_the_server_and_hands_over_at_once() {
  json routes = json::object();
  server_->add_signed(routes, FIXED_1, installer_, signer_);
  server_->serve(routes);
  PanelSandbox sandbox;
  json settings = panel_test::SET_UP;
  // Makes the panel start its server as soon as it is created, so that there is something to stop.
  settings["autostart"] = true;
  settings["enable_public_ip"] = false;
  sandbox.write_config(settings);
  BoxCatcher boxes(QMessageBox::Yes);
  // Not owned by a smart pointer, because the panel destroys itself when the installation begins.
  QPointer<panel::App> window = new panel::App(options(sandbox));
  QVERIFY(window->server_running());
  // Waits for a real answer on the port. Otherwise the later check that it refuses connections
  // could pass for a server that had never come up.
  QTRY_VERIFY_WITH_TIMEOUT(panel_test::http_status(sandbox.port()) > 0, 20000);

  window->update_queue().put({"FOUND", {"1.2.0", ""}});
  QTRY_VERIFY(update_button(*window));
  update_button(*window)->click();
  QTRY_VERIFY_WITH_TIMEOUT(window.isNull(), 20000);
  QCOMPARE(boxes.boxes().size(), std::size_t{1});
  QCOMPARE(boxes.boxes()[0].title, QString("Actualización Descargada"));
  // By the time the window is gone the port is already closed, so the stop was completed and not
  // merely asked for.
  QVERIFY(!panel_test::accepts_connections(sandbox.port()));
  QTRY_COMPARE(sandbox.desktop_calls().filter("xdg-open").size(), 1);
}

void UpdateFooterTest::a_hand_off_that_cannot_start_keeps_the_panel() {
  PanelSandbox sandbox;
  json settings = panel_test::SET_UP;
  settings["autostart"] = true;
  settings["enable_public_ip"] = false;
  sandbox.write_config(settings);
  panel::App app(options(sandbox));
  QVERIFY(app.server_running());
  BoxCatcher boxes(QMessageBox::No);
  app.update_queue().put({"FOUND", {"1.2.0", ""}});
  const fs::path installer = sandbox.temp_dir() / "Celvara_Instalador_v1.2.0.deb";
  // Put directly, so no download takes place and the file need not exist. It follows FOUND because
  // the queue keeps the order and the install button takes the place of the offer's.
  app.update_queue().put({"DOWNLOADED", {installer.string(), "1.2.0"}});
  QTRY_COMPARE(boxes.boxes().size(), std::size_t{1});
  CHECK_FOOTER(app, OFFER, "🚀 Instalar v1.2.0", true, "#10b981", "#059669");

  // No program to hand the package to, anywhere on PATH.
  const QByteArray path = qgetenv("PATH");
  fs::remove(sandbox.dir() / "bin" / "xdg-open");
  // PATH is reduced to the sandbox's own folder, from which xdg-open was just removed. Otherwise a
  // copy installed on the system could be started by the test.
  qputenv("PATH", QByteArray::fromStdString((sandbox.dir() / "bin").string()));
  update_button(app)->click();
  // Put back at once, so the later steps run with the usual PATH. This works because the start is
  // tried during the click and not afterwards.
  qputenv("PATH", path);
  // The first box was the question after the download, answered "no"; the second reports the
  // failed start.
  QTRY_COMPARE(boxes.boxes().size(), std::size_t{2});
  QCOMPARE(boxes.boxes()[1].title, QString("Error de Instalación"));
  QCOMPARE(boxes.boxes()[1].text,
           QString("No se pudo ejecutar el instalador: no se pudo iniciar xdg-open"));
  QVERIFY(!app.is_closing());
  // The button is the same as before the click, so the owner can try again without another
  // download.
  CHECK_FOOTER(app, OFFER, "🚀 Instalar v1.2.0", true, "#10b981", "#059669");
  // The server went before the hand-off was tried, and stays stopped.
  QVERIFY(!app.server_running());
  QVERIFY(!panel_test::accepts_connections(sandbox.port()));
  QCOMPARE(app.current_icon(), QString("cloud.ico"));
}

// Messages can still arrive when the widgets they refer to have been destroyed. The offer has to
// be taken from the queue and dropped without touching them.
void UpdateFooterTest::an_offer_after_the_footer_is_gone_changes_nothing() {
  PanelSandbox sandbox;
  panel::App app(options(sandbox));
  delete update_frame(app);
  app.update_queue().put({"FOUND", {"1.2.0", ""}});
  QTRY_VERIFY(app.update_queue().empty());
  // An empty queue only shows that the message was taken. The short wait gives its handling time
  // to finish before the checks that nothing was created.
  QTest::qWait(50);
  QVERIFY(!update_button(app));
  QVERIFY(app.findChild<QLabel*>("lbl_update_offer") == nullptr);
}

QTEST_MAIN(UpdateFooterTest)
#include "update_footer_test.moc"
