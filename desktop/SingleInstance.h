#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

#include <functional>

namespace sleevora::desktop {

// One Sleevora per user. The first process listens on a local socket in the user's runtime
// folder; a later one connects, asks it to open its menu-bar window and exits. Requests are
// taken only from processes of the same user (the peer's credentials are checked), and the
// only request there is opens the window. GUI thread only.
class SingleInstance final : public QObject {
    Q_OBJECT
public:
    // The socket: $XDG_RUNTIME_DIR/sleevora.socket, else a per-user name in the temp folder.
    static QString socketPath();

    // Becomes the running instance and calls onOpen for each request, or returns false
    // after handing the request to the instance already running.
    bool claim(std::function<void()> onOpen);

    // Asks a running instance to open its window; false when none answers.
    static bool signalRunning(const QString& path, int timeoutMs = 1000);

private:
    void onConnection();

    QLocalServer server_;
    std::function<void()> onOpen_;
};

}  // namespace sleevora::desktop
