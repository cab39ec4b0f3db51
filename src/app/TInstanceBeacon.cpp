#include "app/TInstanceBeacon.h"

#include <QLocalServer>
#include <QLocalSocket>

namespace zz {
namespace {

constexpr const char* kCall = "raise\n";

}  // namespace

std::string TInstanceBeacon::socketPath(const std::string& lockPath) { return lockPath + ".sock"; }

bool TInstanceBeacon::listen(const std::string& path, std::function<void()> onCall) {
  onCall_ = std::move(onCall);
  server_ = new QLocalServer(this);
  // Only this user reaches it.
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  const QString name = QString::fromStdString(path);
  // We hold the instance lock, so a socket left there is a crashed run's.
  QLocalServer::removeServer(name);
  if (!server_->listen(name)) return false;
  connect(server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
      connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      // Whatever it says, one call is one request to come to the front.
      socket->disconnectFromServer();
      if (onCall_) onCall_();
    }
  });
  return true;
}

bool TInstanceBeacon::call(const std::string& path, int timeoutMs) {
  QLocalSocket socket;
  socket.connectToServer(QString::fromStdString(path));
  if (!socket.waitForConnected(timeoutMs)) return false;
  socket.write(kCall);
  socket.waitForBytesWritten(timeoutMs);
  socket.disconnectFromServer();
  return true;
}

}  // namespace zz
