#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

#include <functional>

namespace sleevora::desktop {

// One Sleevora per user. The process that holds an exclusive lock on a lock file in a folder
// only the user can enter is the instance, however many start at the same moment: it listens
// on a local socket beside the lock; a later one connects, asks it to open its menu-bar
// window and exits. Both ends check the other's credentials: requests are taken only from
// processes of the same user, and a launch hands over only to a listener of the same user.
// The only request there is opens the window. The lock lasts as long as the process, so a
// crashed instance leaves nothing that stops the next launch. GUI thread only.
class SingleInstance final : public QObject {
    Q_OBJECT
public:
    // The socket: $XDG_RUNTIME_DIR/sleevora.socket when that folder is the user's own and
    // private, else sleevora.socket in a private folder made for it in the user's cache
    // ($XDG_CACHE_HOME or ~/.cache); empty when there is no such folder.
    static QString socketPath();
    // The lock file beside the socket.
    static QString lockPath(const QString& socketPath);

    SingleInstance() = default;
    ~SingleInstance() override;
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Becomes the running instance and calls onOpen for each request, or returns false
    // after handing the request to the instance already running (or, when the holder of the
    // lock never answers, once it is plain that another process is the instance). Without a
    // socket path, or where no lock file can be made, it runs on its own.
    bool claim(std::function<void()> onOpen);

    // Asks a running instance to open its window; false when none of this user answers.
    static bool signalRunning(const QString& path, int timeoutMs = 1000);

private:
    void onConnection();
    bool listen(const QString& path);

    // The open lock file while this process is the instance; -1 otherwise.
    int lockFd_ = -1;

    QLocalServer server_;
    std::function<void()> onOpen_;
};

}  // namespace sleevora::desktop
