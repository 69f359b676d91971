/*
 * Decides by a lock file which process is the one instance, and uses a local socket only to carry
 * the reopen request. claim() either takes the lock and listens, or retries sendReopen() against
 * the holder. On the holder's side acceptConnections() reads one line per connection and emits
 * reopenRequested() on a match.
 */
#include "velkora/app/SingleInstance.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

namespace velkora::app {
namespace {

constexpr char kReopen[] = "reopen\n";
constexpr qint64 kLongestMessage = 64;

}  // namespace

SingleInstance::SingleInstance(QString socketPath, QObject* parent)
    : QObject(parent), socketPath_(std::move(socketPath)) {}

SingleInstance::~SingleInstance() {
  // Closed here because the server, a child object, would otherwise outlive lock_, which goes with
  // the members.
  if (server_ != nullptr) server_->close();
}

QString SingleInstance::defaultSocketPath() {
  return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) + "/velkora/instance";
}

SingleInstance::Claim SingleInstance::claim() {
  const QFileInfo socket(socketPath_);
  QDir().mkpath(socket.absolutePath());
  QFile::setPermissions(socket.absolutePath(),
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  lock_ = std::make_unique<QLockFile>(socketPath_ + ".lock");
  // Only the lock's holder removes the socket file, so a running instance never loses its own to a
  // later one.
  if (lock_->tryLock(0)) {
    // A socket left by an instance that ended without closing it.
    QLocalServer::removeServer(socketPath_);
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(socketPath_)) return Claim::running;  // still usable, only not reopenable
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
    return Claim::running;
  }
  lock_.reset();
  // The running instance may still be starting up: it takes the lock before it listens.
  for (int attempt = 0; attempt < 20; ++attempt) {
    // With refused connections, 20 tries 100 ms apart give the other instance about two seconds to
    // start listening.
    if (sendReopen()) return Claim::reopenSent;
    QThread::msleep(100);
  }
  return Claim::unreachable;
}

void SingleInstance::release() {
  if (server_ != nullptr) {
    // The socket closes before the lock is freed; the other way round, a new instance could claim
    // the path while this one still listens there.
    server_->close();
    server_->deleteLater();
    server_ = nullptr;
  }
  lock_.reset();
}

bool SingleInstance::sendReopen() {
  QLocalSocket socket;
  socket.connectToServer(socketPath_);
  if (!socket.waitForConnected(1000)) return false;
  socket.write(kReopen);
  // True means the bytes were sent, not that the other instance has acted on them.
  if (!socket.waitForBytesWritten(1000)) return false;
  socket.disconnectFromServer();
  if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(1000);
  return true;
}

void SingleInstance::acceptConnections() {
  while (QLocalSocket* connection = server_->nextPendingConnection()) {
    connect(connection, &QLocalSocket::disconnected, connection, &QObject::deleteLater);
    connect(connection, &QLocalSocket::readyRead, this, [this, connection] {
      if (!connection->canReadLine()) {
        // A peer that never ends its line is cut off rather than buffered.
        if (connection->bytesAvailable() > kLongestMessage) connection->abort();
        return;
      }
      // The newline is part of the comparison, and a line longer than the limit comes back cut, so
      // it cannot match.
      const QByteArray line = connection->readLine(kLongestMessage);
      if (line == kReopen) emit reopenRequested();
      connection->disconnectFromServer();
    });
  }
}

}  // namespace velkora::app
