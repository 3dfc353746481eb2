#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

#include <functional>

namespace sleevora::desktop {

// One Sleevora per user. The first process listens on a local socket in a folder only the
// user can enter; a later one connects, asks it to open its menu-bar window and exits. Both
// ends check the other's credentials: requests are taken only from processes of the same
// user, and a launch hands over only to a listener of the same user. The only request there
// is opens the window. GUI thread only.
class SingleInstance final : public QObject {
    Q_OBJECT
public:
    // The socket: $XDG_RUNTIME_DIR/sleevora.socket when that folder is the user's own and
    // private, else sleevora.socket in a private folder made for it in the user's cache
    // ($XDG_CACHE_HOME or ~/.cache); empty when there is no such folder.
    static QString socketPath();

    // Becomes the running instance and calls onOpen for each request, or returns false
    // after handing the request to the instance already running. Without a socket path it
    // runs on its own.
    bool claim(std::function<void()> onOpen);

    // Asks a running instance to open its window; false when none of this user answers.
    static bool signalRunning(const QString& path, int timeoutMs = 1000);

private:
    void onConnection();

    QLocalServer server_;
    std::function<void()> onOpen_;
};

}  // namespace sleevora::desktop
