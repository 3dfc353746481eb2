#include "desktop/SingleInstance.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace sleevora::desktop {

namespace {

constexpr char kOpenRequest[] = "open\n";
// How long a launch that finds the lock taken waits for its holder to answer: the holder
// listens a moment after it takes the lock, and a holder that is just quitting lets go of it.
constexpr int kHandOverWaitMs = 5000;
constexpr unsigned long kRetryMs = 20;

// Opens the lock file; -1 when it can't be made. Never follows a link in its place.
int openLockFile(const QString& path) {
    return ::open(QFile::encodeName(path).constData(),
                  O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
}

// Takes the exclusive lock without waiting; false while another process holds it.
bool tryLock(int fd) {
    int result = 0;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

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

QString SingleInstance::lockPath(const QString& socketPath) {
    return QFileInfo(socketPath).absolutePath() + QStringLiteral("/sleevora.lock");
}

SingleInstance::~SingleInstance() {
    if (lockFd_ >= 0) {
        ::close(lockFd_);
    }
}

bool SingleInstance::claim(std::function<void()> onOpen) {
    QString path = socketPath();
    if (path.isEmpty()) {
        // Nowhere private to meet: run on our own rather than trust a shared folder.
        return true;
    }
    onOpen_ = std::move(onOpen);
    int fd = openLockFile(lockPath(path));
    if (fd < 0) {
        // No lock to be had: meet at the socket alone, as well as that goes.
        return signalRunning(path) ? false : listen(path);
    }
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        if (tryLock(fd)) {
            // The instance from here on; the lock stays held until the process ends. An
            // instance that predates the lock may still listen: hand over to it.
            lockFd_ = fd;
            return signalRunning(path) ? false : listen(path);
        }
        if (errno != EWOULDBLOCK) {
            ::close(fd);
            return signalRunning(path) ? false : listen(path);
        }
        // Another process holds the lock and is the instance: hand over to it once it listens.
        if (signalRunning(path, 250) || waited.elapsed() >= kHandOverWaitMs) {
            ::close(fd);
            return false;
        }
        QThread::msleep(kRetryMs);
    }
}

bool SingleInstance::listen(const QString& path) {
    // Nobody answered at the path: whatever is left there is a dead instance's socket.
    QLocalServer::removeServer(path);
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::onConnection,
            Qt::UniqueConnection);
    // A socket that can't be made leaves an instance that can't be reached, but an instance.
    server_.listen(path);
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
