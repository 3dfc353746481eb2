#include "desktop/SingleInstance.h"

#include <QDir>
#include <QLocalSocket>

#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

namespace sleevora::desktop {

namespace {

constexpr char kOpenRequest[] = "open\n";

bool peerIsThisUser(QLocalSocket* socket) {
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    auto fd = static_cast<int>(socket->socketDescriptor());
    if (fd < 0 || getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
        return false;
    }
    return credentials.uid == getuid();
}

}  // namespace

QString SingleInstance::socketPath() {
    QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && QDir(runtime).exists()) {
        return runtime + QStringLiteral("/sleevora.socket");
    }
    return QDir::tempPath() + QStringLiteral("/sleevora-%1.socket").arg(getuid());
}

bool SingleInstance::signalRunning(const QString& path, int timeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(timeoutMs)) {
        return false;
    }
    socket.write(kOpenRequest);
    if (!socket.waitForBytesWritten(timeoutMs)) {
        return false;
    }
    // The running instance answers once it has taken the request.
    socket.waitForReadyRead(timeoutMs);
    socket.disconnectFromServer();
    return true;
}

bool SingleInstance::claim(std::function<void()> onOpen) {
    QString path = socketPath();
    if (signalRunning(path)) {
        return false;
    }
    // Nobody answers: whatever is left at the path is a dead instance's socket.
    QLocalServer::removeServer(path);
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    onOpen_ = std::move(onOpen);
    connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::onConnection);
    if (!server_.listen(path)) {
        // A second instance won the race to the path; hand over to it.
        return !signalRunning(path);
    }
    return true;
}

void SingleInstance::onConnection() {
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsThisUser(socket)) {
            socket->abort();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // One short line; anything longer or different is not a request.
            QByteArray line = socket->readLine(16);
            if (line == kOpenRequest) {
                socket->write("ok\n");
                socket->flush();
                if (onOpen_) {
                    onOpen_();
                }
            }
            socket->disconnectFromServer();
        });
    }
}

}  // namespace sleevora::desktop
