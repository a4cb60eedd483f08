/*
 * Keeps a second panel from running beside the first. A start first tries the lock; the one that
 * gets it calls listen(), and a later one calls focus_existing_instance(), which sends one line
 * over a local socket. Both sides derive the lock and the channel from the same name and data
 * directory, so these must match between starts.
 */
#include "desktop/single_instance.hpp"

#include <QLocalSocket>
#include <QMessageBox>

#include "platform/instance_lock.hpp"

namespace desktop {
namespace {

// The newline is part of the message: the receiver waits for a whole line and compares it with the
// newline included.
constexpr const char* RAISE_REQUEST = "raise\n";
constexpr int CHANNEL_TIMEOUT_MS = 1000;

}  // namespace

SingleInstance::SingleInstance(QString name, std::filesystem::path data_dir, QObject* parent)
    : QObject(parent), name_(std::move(name)), data_dir_(std::move(data_dir)) {}

QString SingleInstance::channel_name() const {
  return QString::fromStdString(platform::instance_channel(name_.toStdString(), data_dir_));
}

bool SingleInstance::is_already_running() {
  return platform::acquire_instance_lock(name_.toStdString(), data_dir_) ==
         platform::InstanceLock::taken;
}

// Blocks for up to about a second on connecting and another on writing, then until the notice is
// dismissed. A failed connection still leads to the notice.
void SingleInstance::focus_existing_instance(const QString& window_title) {
  platform::raise_window_titled(window_title.toStdString());
  // Where the system cannot raise another program's window, the panel raises its own.
  QLocalSocket socket;
  socket.connectToServer(channel_name());
  if (socket.waitForConnected(CHANNEL_TIMEOUT_MS)) {
    socket.write(RAISE_REQUEST);
    socket.waitForBytesWritten(CHANNEL_TIMEOUT_MS);
    socket.disconnectFromServer();
  }
  QMessageBox notice(QMessageBox::Information, NOTICE_CAPTION, NOTICE_TEXT, QMessageBox::Ok);
  notice.setObjectName("instance_notice");
  notice.exec();
}

bool SingleInstance::listen(std::function<void()> raise) {
  // Stored before the server opens, so the first request already finds it.
  raise_ = std::move(raise);
  server_ = std::make_unique<QLocalServer>();
  // Limits connections to processes of the same user.
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  const QString channel = channel_name();
  if (!server_->listen(channel)) {
    // A socket left by a panel that crashed; we hold the lock, so nobody else uses it.
    QLocalServer::removeServer(channel);
    if (!server_->listen(channel)) return false;
  }
  connect(server_.get(), &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
      connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        // Half a line may arrive first; the rest brings another readyRead.
        if (!socket->canReadLine()) return;
        if (socket->readLine(64) == RAISE_REQUEST && raise_) raise_();
        socket->disconnectFromServer();
      });
    }
  });
  return true;
}

}  // namespace desktop
