#pragma once
// A temporary executable folder for panel tests: the real celvara linked in, its
// config.json beside it, so the panel under test and its server child use one data
// directory. Plus helpers to catch message boxes and to probe ports.
#include <QByteArray>
#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "loopback.hpp"
#include "panel/app.hpp"
#include "sign_in.hpp"

namespace panel_test {

// A web account the sign-in accepts, for settings that must be able to start a server.
inline const nlohmann::ordered_json SIGN_IN_USER = {{"username", "ana"},
                                                    {"password", "clave-1"},
                                                    {"folders", nlohmann::ordered_json::array()},
                                                    {"collapsed", false}};
// Settings of a panel that has been set up once.
inline const nlohmann::ordered_json SET_UP = {
    {"wizard_completed", true}, {"users", nlohmann::ordered_json::array({SIGN_IN_USER})}};

class PanelSandbox {
 public:
  PanelSandbox();  // the folder with celvara in it; no settings yet
  ~PanelSandbox();
  PanelSandbox(const PanelSandbox&) = delete;
  PanelSandbox& operator=(const PanelSandbox&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  int port() const { return port_; }  // free when the sandbox was made

  // Writes config.json obfuscated, as the panel does; "port" is the sandbox's own
  // free port unless the document names one.
  void write_config(nlohmann::ordered_json document);
  // The document now in config.json; nullopt when missing or unreadable.
  std::optional<nlohmann::ordered_json> read_config() const;

  // Options for an App living in this folder: server child here, public-IP echo and the
  // update server on a closed loopback port, the LAN probe on loopback, no tray, firewall
  // tools only from PATH; its home (with the home shared folder already made, as after a
  // first start), config home (start-up entry, bookmarks) and temporary folder are folders
  // of the sandbox.
  panel::AppOptions options() const;
  std::unique_ptr<panel::App> make_app() const;
  std::filesystem::path home() const { return dir_ / "home"; }
  std::filesystem::path config_home() const { return dir_ / "config"; }
  std::filesystem::path temp_dir() const { return dir_ / "tmp"; }

  // gio and xdg-open are stand-ins first on PATH while the sandbox lives, so no test
  // reaches the desktop's own: each call, one line of the program and its arguments.
  QStringList desktop_calls() const;

 private:
  std::filesystem::path dir_;
  int port_ = 0;
  int closed_port_ = 0;
  QByteArray old_path_;
};

// A TCP port on 127.0.0.1 that nothing listens on right now.
int free_port();
// Whether a process with this id exists (a zombie counts as gone).
bool process_alive(long long pid);
using testing_support::accepts_connections;
using testing_support::http_status;

// Dismisses every QMessageBox that becomes modal while it lives, remembering each. A
// box that offers `answer` gets it; any other is closed with Ok.
class BoxCatcher : public QObject {
 public:
  struct Box {
    QString title;
    QString text;
    Qt::TextFormat format;
    QString object_name;
  };
  explicit BoxCatcher(QMessageBox::StandardButton answer = QMessageBox::Ok);
  const std::vector<Box>& boxes() const { return boxes_; }

 private:
  void poll();
  QMessageBox::StandardButton answer_;
  QTimer timer_;
  std::vector<Box> boxes_;
};

// The screen now in the window's main container, by its object name; empty when none.
QString shown_screen(const panel::App& app);

// A sign-in with these credentials at 127.0.0.1:port (302 when accepted, to "/").
using testing_support::sign_in;
using testing_support::SignIn;

// GET of path at 127.0.0.1:port with the session cookie: the status (-1 when the server
// does not answer) and the body.
std::pair<int, std::string> get_signed_in(int port, const std::string& cookie,
                                          const std::string& path);

// Compares two icons pixel by pixel at 32 x 32.
bool same_icon(const QIcon& a, const QIcon& b);

}  // namespace panel_test
