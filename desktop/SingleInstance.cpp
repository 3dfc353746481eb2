#include "desktop/SingleInstance.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QStandardPaths>

#include <cerrno>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace sleevora::desktop {

namespace {

constexpr char kOpenRequest[] = "open\n";

// The process at the other end runs as this user: for a connected client that is the
// process that listens, for the server the one that connected.
bool peerIsThisUser(qintptr descriptor) {
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    auto fd = static_cast<int>(descriptor);
    if (fd < 0 || getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
        return false;
    }
    return credentials.uid == getuid();
}

// A folder only this user can enter: an existing directory (not a link) owned by this
// user with no access for group or others.
bool isPrivateFolder(const QString& path) {
    struct stat info {};
    return lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == getuid() && (info.st_mode & 077) == 0;
}

}  // namespace

QString SingleInstance::socketPath() {
    QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (QDir::isAbsolutePath(runtime) && isPrivateFolder(runtime)) {
        return runtime + QStringLiteral("/sleevora.socket");
    }
    // No runtime folder: a private one in the user's cache, never a shared folder where
    // another user could listen first. Made with its mode, and taken only as it should be.
    QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (!QDir::isAbsolutePath(cache) || !QDir().mkpath(cache)) {
        return {};
    }
    QString folder = cache + QStringLiteral("/sleevora-instance");
    QByteArray name = QFile::encodeName(folder);
    if (mkdir(name.constData(), 0700) == 0) {
        chmod(name.constData(), 0700);  // what the umask took away
    } else if (errno != EEXIST) {
        return {};
    }
    return isPrivateFolder(folder) ? folder + QStringLiteral("/sleevora.socket") : QString();
}

bool SingleInstance::signalRunning(const QString& path, int timeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(timeoutMs)) {
        return false;
    }
    // Another user's listener is not our instance: it gets no request and ends no launch.
    if (!peerIsThisUser(socket.socketDescriptor())) {
        socket.abort();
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
    if (path.isEmpty()) {
        // Nowhere private to meet: run on our own rather than trust a shared folder.
        return true;
    }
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
        if (!peerIsThisUser(socket->socketDescriptor())) {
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
