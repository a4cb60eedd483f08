#pragma once
// A temporary executable folder for panel tests: the real celvara linked in, its
// config.json beside it, so the panel under test and its server child use one data
// directory. Plus helpers to catch message boxes and to probe ports.
#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QTimer>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "panel/app.hpp"

namespace panel_test {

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

  // Options for an App living in this folder: server child here, public-IP echo on a
  // closed loopback port, the LAN probe on loopback, no tray.
  panel::AppOptions options() const;
  std::unique_ptr<panel::App> make_app() const;

 private:
  std::filesystem::path dir_;
  int port_ = 0;
  int closed_port_ = 0;
};

// A TCP port on 127.0.0.1 that nothing listens on right now.
int free_port();
// Whether something accepts connections on 127.0.0.1:port.
bool accepts_connections(int port);
// Whether a process with this id exists (a zombie counts as gone).
bool process_alive(long long pid);
// The HTTP status the server at 127.0.0.1:port answers for GET /, or -1.
int http_status(int port);

// Dismisses every QMessageBox that becomes modal while it lives, remembering each.
class BoxCatcher : public QObject {
 public:
  struct Box {
    QString title;
    QString text;
    Qt::TextFormat format;
    QString object_name;
  };
  BoxCatcher();
  const std::vector<Box>& boxes() const { return boxes_; }

 private:
  void poll();
  QTimer timer_;
  std::vector<Box> boxes_;
};

// The screen now in the window's main container, by its object name; empty when none.
QString shown_screen(const panel::App& app);

// Compares two icons pixel by pixel at 32 x 32.
bool same_icon(const QIcon& a, const QIcon& b);

}  // namespace panel_test
