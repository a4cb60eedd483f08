// Saves every panel screen and the QR window as PNG, to look at them:
//   QT_QPA_PLATFORM=offscreen panel_screenshots <folder>
// Not a test: it checks nothing, it only draws.
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <iostream>
#include <thread>

#include <httplib.h>

#include "app_probe.hpp"
#include "panel/app.hpp"
#include "panel/style.hpp"
#include "panel_sandbox.hpp"

using nlohmann::ordered_json;

namespace {

void save(QWidget& widget, const QString& file) {
  // Twice: scroll bars show only after the layout pass that the first one runs.
  QApplication::processEvents();
  QApplication::processEvents();
  if (!widget.grab().save(file)) std::cerr << "cannot write " << file.toStdString() << "\n";
}

// Looked up afresh each time: a window closed earlier goes at the next pass of the event
// loop, which a save runs, so a list of windows taken before a save may hold a dead one.
QWidget* top_level(const QString& name) {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->objectName() == name && widget->isVisible()) return widget;
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  if (argc < 2) {
    std::cerr << "usage: panel_screenshots <folder>\n";
    return 2;
  }
  const QString folder = argv[1];
  panel::style::apply_dark_appearance(application);

  httplib::Server echo;
  echo.Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("203.0.113.7", "text/plain");
  });
  const int echo_port = echo.bind_to_any_port("127.0.0.1");
  std::thread echo_thread([&echo] { echo.listen_after_bind(); });

  panel_test::PanelSandbox sandbox;
  auto settings = panel_test::SET_UP;
  settings["port"] = 8080;
  sandbox.write_config(settings);
  auto options = sandbox.options();
  options.endpoints.public_ip_url = "http://127.0.0.1:" + std::to_string(echo_port) + "/";
  options.endpoints.local_ip_probe = net::LOCAL_IP_PROBE;
  {
    // A first start: no settings yet.
    panel_test::PanelSandbox first;
    panel::App fresh(first.options());
    fresh.show();
    save(fresh, folder + "/mode_selection.png");
    for (int step = 1; step <= 7; ++step) {
      fresh.show_wizard(step);
      save(fresh, folder + QString("/wizard_step_%1.png").arg(step));
    }
  }

  {
    // The advanced panel with three users, the second one collapsed.
    panel_test::PanelSandbox advanced;
    auto three = panel_test::SET_UP;
    three["users"][0]["folders"] = {
        {{"path", "/home/ana/Celvara"}, {"allow_uploads", true}},
        {{"path", "/home/ana/Fotos de la familia"}, {"allow_uploads", false}}};
    auto luis = panel_test::SIGN_IN_USER;
    luis["username"] = "luis";
    luis["collapsed"] = true;
    three["users"].push_back(luis);
    auto abuela = panel_test::SIGN_IN_USER;
    abuela["username"] = "abuela";
    abuela["folders"] = {{{"path", "/srv/compartida/recetas"}, {"allow_uploads", false}}};
    three["users"].push_back(abuela);
    advanced.write_config(three);
    auto advanced_options = advanced.options();
    advanced_options.endpoints.public_ip_url = options.endpoints.public_ip_url;
    panel::App panel_window(advanced_options);
    panel_window.show();
    panel_window.show_advanced_mode();
    save(panel_window, folder + "/advanced_stopped.png");
    panel_window.toggle_server_in_advanced();
    save(panel_window, folder + "/advanced_running.png");
    panel_window.stop_server_process();
  }

  panel::App app(options);
  app.show();
  save(app, folder + "/stopped.png");

  app.show_server_active();
  save(app, folder + "/active_upnp_inactive.png");
  panel::AppProbe::set_upnp_state(app, true, false);
  app.show_server_active();
  save(app, folder + "/active_upnp_active.png");
  app.toggle_public_ip_access();  // off: no server runs, so only the setting changes
  app.show_server_active();
  save(app, folder + "/active_access_off.png");
  // While the router is being asked, and the help for when it refused.
  app.toggle_public_ip_access();
  panel::AppProbe::set_upnp_state(app, false, true);
  app.show_server_active();
  save(app, folder + "/active_upnp_checking.png");
  panel::AppProbe::set_upnp_state(app, false, false);
  app.show_upnp_help_dialog();
  if (QWidget* help = top_level("upnp_help_dialog")) {
    save(*help, folder + "/upnp_help.png");
    help->close();
  }
  app.toggle_public_ip_access();

  app.show_qr("http://192.168.1.20:8080");
  if (QWidget* qr = top_level("qr_window")) {
    save(*qr, folder + "/qr_window.png");
    qr->close();
  }

  app.show_advanced_mode();
  if (auto* area = app.findChild<QWidget*>("adv_ip_container")) {
    save(*area, folder + "/advanced_addresses_stopped.png");
  }

  // Message boxes: each one is drawn and dismissed as soon as it is up.
  int box_number = 0;
  QTimer boxes;
  QObject::connect(&boxes, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    save(*box, folder + QString("/box_%1.png").arg(++box_number));
    box->done(QMessageBox::Ok);
  });
  boxes.start(50);
  app.port_var().set("80");
  app.complete_wizard_and_start();  // the port warning
  app.stop_server_process();
  auto broken = options;
  broken.server_executable = QString::fromStdString((sandbox.dir() / "missing").string());
  panel::App failing(broken);
  failing.start_server_process();  // the launch failure
  failing.copy_to_clipboard("http://127.0.0.1:8080");

  echo.stop();
  echo_thread.join();
  return 0;
}
