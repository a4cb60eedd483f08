/*
 * Builds a throw-away directory that stands for a whole installation and points the panel's
 * options at it, so that a test can run a real App turned away from the machine's own desktop,
 * firewall and network services. The constructor lays out the folders, puts recording scripts
 * first on PATH and picks two ports; options() hands these on, and the destructor restores PATH
 * and deletes the tree. PATH belongs to the whole process, so sandboxes that overlap must end in
 * reverse order. The free functions and BoxCatcher watch the running panel from outside.
 */
#include "panel_sandbox.hpp"

#include <signal.h>

#include <QApplication>
#include <QFile>
#include <QImage>
#include <cerrno>
#include <fstream>

#include <httplib.h>

#include "fake_upnp.hpp"
#include "free_port.hpp"
#include "sandbox.hpp"
#include "settings/config_codec.hpp"

namespace fs = std::filesystem;

namespace panel_test {

int free_port() {
  // The child's failure box on a taken port would wait for a click nobody makes: a
  // range of the panel suites' own keeps that rare.
  return testing_support::free_port_between(20000, 32767);
}

bool process_alive(long long pid) {
  // Ids of 0 and below address process groups in kill(), so they are refused first. EPERM means
  // that the process exists but belongs to another user.
  return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

std::pair<int, std::string> get_signed_in(int port, const std::string& cookie,
                                          const std::string& path) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(2);
  client.set_read_timeout(5);
  auto result = client.Get(path, {{"Cookie", cookie}});
  if (!result) return {-1, {}};
  return {result->status, result->body};
}

PanelSandbox::PanelSandbox() : dir_(testing_support::make_temp_dir("celvara-panel")) {
  std::error_code ec;
  fs::create_hard_link(CELVARA_BINARY, dir_ / "celvara", ec);
  // A hard link cannot cross file systems; a copy serves when the temporary directory is on
  // another one.
  if (ec) fs::copy_file(CELVARA_BINARY, dir_ / "celvara");
  // The home shared folder as every start after the first finds it; a test of the first
  // start removes it.
  fs::create_directories(dir_ / "home" / "Celvara");
  fs::create_directories(config_home());
  fs::create_directories(temp_dir());
  fs::create_directories(dir_ / "bin");
  for (const char* program : {"gio", "xdg-open"}) {
    std::ofstream(dir_ / "bin" / program)
        << "#!/bin/sh\necho \"${0##*/} $*\" >> '" << (dir_ / "desktop_calls").string() << "'\n";
    fs::permissions(dir_ / "bin" / program, fs::perms::owner_all);
  }
  old_path_ = qgetenv("PATH");
  qputenv("PATH", QByteArray::fromStdString((dir_ / "bin").string()) + ":" + old_path_);
  port_ = free_port();
  closed_port_ = free_port();
}

PanelSandbox::~PanelSandbox() {
  qputenv("PATH", old_path_);
  // A destructor must not throw, so a failed removal is ignored.
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

void PanelSandbox::write_config(nlohmann::ordered_json document) {
  if (!document.contains("port")) document["port"] = port_;
  std::error_code ec;
  std::ofstream(dir_ / "config.json", std::ios::binary) << settings::encrypt_data(document);
}

std::optional<nlohmann::ordered_json> PanelSandbox::read_config() const {
  return settings::read_settings_file(dir_ / "config.json");
}

panel::AppOptions PanelSandbox::options() const {
  panel::AppOptions options;
  options.config_dir = dir_;
  options.server_executable = QString::fromStdString((dir_ / "celvara").string());
  options.home_dir = home();
  options.config_home = config_home();
  options.updates.temp_dir = temp_dir();
  // With nothing listening on this port the connection is refused at once instead of going out to
  // the real service.
  options.endpoints.update_base_url = "https://127.0.0.1:" + std::to_string(closed_port_);
  options.endpoints.public_ip_url = "http://127.0.0.1:" + std::to_string(closed_port_) + "/";
  options.endpoints.local_ip_probe = "127.0.0.1";
  options.tray_available = [] { return false; };
  // Never the machine's own firewall: only what a test puts on PATH.
  options.firewall.ufw_config = dir_ / "ufw.conf";
  options.firewall.admin_dirs.clear();
  // Never the routers of the machine's own network: a LAN where none answers.
  options.upnp.client = testing_support::FakeLan().factory();
  return options;
}

std::unique_ptr<panel::App> PanelSandbox::make_app() const {
  return std::make_unique<panel::App>(options());
}

BoxCatcher::BoxCatcher(QMessageBox::StandardButton answer) : answer_(answer) {
  connect(&timer_, &QTimer::timeout, this, &BoxCatcher::poll);
  timer_.start(20);
}

// The timer also runs inside a box's own event loop, which is how a blocking exec() gets answered.
// Other modal dialogs fail the cast and stay open.
void BoxCatcher::poll() {
  auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
  if (box == nullptr || !box->isVisible()) return;
  // Copied before done(), after which the caller may destroy the box.
  boxes_.push_back({box->windowTitle(), box->text(), box->textFormat(), box->objectName()});
  box->done(box->button(answer_) != nullptr ? answer_ : QMessageBox::Ok);
}

QStringList PanelSandbox::desktop_calls() const {
  QFile calls(QString::fromStdString((dir_ / "desktop_calls").string()));
  // No file yet means that neither program was called.
  if (!calls.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(calls.readAll()).split('\n', Qt::SkipEmptyParts);
}

QString shown_screen(const panel::App& app) {
  const auto* container = app.findChild<QFrame*>("main_container");
  if (container == nullptr) return {};
  const auto screens = container->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  return screens.size() == 1 ? screens.front()->objectName() : QString();
}

bool same_icon(const QIcon& a, const QIcon& b) {
  const QImage left = a.pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32);
  const QImage right = b.pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32);
  // Two icons that both draw nothing do not count as equal.
  return !left.isNull() && left == right;
}

}  // namespace panel_test
