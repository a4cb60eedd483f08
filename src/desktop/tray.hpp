#pragma once
// The notification-area icon of a panel minimised to the tray.
#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QString>
#include <QSystemTrayIcon>
#include <functional>

namespace desktop {

inline constexpr const char* TRAY_ID = "celvara";
inline constexpr const char* TRAY_TITLE = "Celvara";
inline constexpr const char* TRAY_OPEN = "Abrir Panel";
inline constexpr const char* TRAY_QUIT = "Salir";

// The icon file as an image; a 64 x 64 square of (73, 109, 137) when it cannot be loaded.
QIcon tray_image(const QString& icon_file);

// One visit to the tray: shown when made, gone after stop(). The menu's actions and
// a click on the icon ("Abrir Panel" is the default) reach the callbacks on the GUI thread.
class Tray : public QObject {
  Q_OBJECT

 public:
  Tray(const QIcon& image, std::function<void()> on_open, std::function<void()> on_quit,
       QObject* parent = nullptr);
  ~Tray() override;

  void stop();  // stopping a stopped tray does nothing
  bool running() const { return running_; }
  QSystemTrayIcon& icon() { return icon_; }
  QMenu& menu() { return menu_; }

 private:
  QMenu menu_;
  QSystemTrayIcon icon_;
  bool running_ = true;
};

}  // namespace desktop
