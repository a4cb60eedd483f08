#pragma once
// One control panel at a time: the platform lock says whether another runs, and a
// local channel lets a later start ask the running panel to come forward.
#include <QLocalServer>
#include <QObject>
#include <QString>
#include <filesystem>
#include <functional>
#include <memory>

namespace desktop {

// The mutex name on Windows; the lock and channel name elsewhere.
inline constexpr const char* INSTANCE_NAME = "Celvara_SingleInstance_Mutex_98f4a";
inline constexpr const char* NOTICE_CAPTION = "Celvara";
inline constexpr const char* NOTICE_TEXT = "La aplicación Celvara ya se encuentra en ejecución.";

class SingleInstance : public QObject {
  Q_OBJECT

 public:
  // data_dir: the settings this panel works on; on POSIX one panel per data directory.
  explicit SingleInstance(QString name, std::filesystem::path data_dir, QObject* parent = nullptr);

  // True when another panel holds the lock. Any failure counts as false: the panel starts.
  bool is_already_running();

  // Asks the running panel to restore its window (the window titled window_title),
  // then shows the notice and returns once it is dismissed.
  void focus_existing_instance(const QString& window_title);

  // In the first panel: calls raise whenever a later start asks. False when the
  // channel cannot be opened (the panel still runs; a later start only gets the notice).
  bool listen(std::function<void()> raise);

 private:
  QString channel_name() const;

  QString name_;
  std::filesystem::path data_dir_;
  std::unique_ptr<QLocalServer> server_;
  std::function<void()> raise_;
};

}  // namespace desktop
