#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <memory>

namespace velkora::app {

// One running application per user: the first instance holds a lock file and listens on
// a local socket beside it; a later one finds the lock taken, sends "reopen" over the
// socket and leaves. Only the user can reach the socket (it lives in the user's runtime
// folder and is made user-only); anything but "reopen" is ignored.
//
// UI thread only.
class SingleInstance final : public QObject {
  Q_OBJECT

 public:
  enum class Claim {
    running,      // this process is the one instance and now listens
    reopenSent,   // another instance runs and was asked to reopen
    unreachable,  // another instance holds the lock but did not answer
  };

  // `socketPath`: the socket; the lock is `socketPath` + ".lock".
  explicit SingleInstance(QString socketPath, QObject* parent = nullptr);
  ~SingleInstance() override;

  // $XDG_RUNTIME_DIR/velkora/instance (Qt's runtime folder when the variable is unset).
  static QString defaultSocketPath();

  Claim claim();
  // Stops answering and frees the lock, so that a new instance (a restart) can claim
  // them while this one is still shutting down.
  void release();

 signals:
  void reopenRequested();

 private:
  bool sendReopen();
  void acceptConnections();

  QString socketPath_;
  std::unique_ptr<QLockFile> lock_;
  QLocalServer* server_ = nullptr;
};

}  // namespace velkora::app
