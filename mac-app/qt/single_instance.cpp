#include "mac-app/qt/single_instance.h"

#include <QLocalServer>
#include <QLocalSocket>

#include <sys/stat.h>
#include <unistd.h>

#include "base/platform.h"

namespace mac_app::qt {

namespace {

// The user's own folder that no one else may enter.
bool private_folder(const std::string& folder) {
  struct stat info {};
  return lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
         (info.st_mode & 077) == 0;
}

// A hand-over needs no more than this to connect and say its one word.
constexpr int hand_over_ms = 2000;

}  // namespace

std::string socket_folder(const std::string& runtime_folder) {
  if (runtime_folder.starts_with('/') && private_folder(runtime_folder)) return runtime_folder;
  const std::string fallback = (base::temporary_folder() / ("plinkora-" + std::to_string(geteuid()))).string();
  mkdir(fallback.c_str(), 0700);
  if (private_folder(fallback)) return fallback;
  return {};
}

struct SingleInstance::Impl {
  QLocalServer server;
};

SingleInstance::SingleInstance(const std::string& runtime_folder) : impl_(std::make_unique<Impl>()) {
  const std::string folder = socket_folder(runtime_folder);
  if (!folder.empty()) path_ = folder + "/" + reopen_name;
}

SingleInstance::~SingleInstance() = default;

SingleInstance::Role SingleInstance::take(std::function<void()> reopen) {
  // Without a safe folder the app still runs, only without the hand-over.
  if (path_.empty()) return Role::first;
  const QString path = QString::fromStdString(path_);
  {
    QLocalSocket socket;
    socket.connectToServer(path);
    if (socket.waitForConnected(hand_over_ms)) {
      socket.write("reopen\n");
      socket.waitForBytesWritten(hand_over_ms);
      socket.disconnectFromServer();
      return Role::handed_over;
    }
  }
  // Nobody answers: a socket left by a copy that died is in the way.
  QLocalServer::removeServer(path);
  impl_->server.setSocketOptions(QLocalServer::UserAccessOption);
  if (!impl_->server.listen(path)) return Role::first;
  QObject::connect(&impl_->server, &QLocalServer::newConnection, &impl_->server, [this, reopen = std::move(reopen)] {
    while (QLocalSocket* socket = impl_->server.nextPendingConnection()) {
      QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      reopen();
    }
  });
  return Role::first;
}

}  // namespace mac_app::qt
