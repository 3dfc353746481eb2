#include "linux/QtMainLoop.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace sleevora::linux_qt {

namespace {

int toMilliseconds(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0) {
        return 0;
    }
    return static_cast<int>(std::lround(std::min(seconds, 86400.0) * 1000.0));
}

// Whole milliseconds (Qt's timer unit) not below `seconds`, so a wake-up does not come
// before the moment it was armed for. Up to 2 us over a whole millisecond (rounding noise,
// a caller's microsecond of margin) is let go rather than costing another millisecond.
int toMillisecondsNotBefore(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0) {
        return 0;
    }
    return static_cast<int>(std::max(0.0, std::ceil(std::min(seconds, 86400.0) * 1000.0 - 0.002)));
}

// One precise single-shot QTimer, restarted on every arm: Qt then forgets the old deadline,
// so a moved wake-up does not also wake the thread at its old time.
class QtWakeTimer final : public platform::WakeTimer {
public:
    QtWakeTimer(QObject* anchor, platform::Task action)
        : action_(std::make_shared<platform::Task>(std::move(action))) {
        timer_.setSingleShot(true);
        timer_.setTimerType(Qt::PreciseTimer);
        // The action is shared, so the timer may be destroyed from inside its own action.
        QObject::connect(&timer_, &QTimer::timeout, anchor, [action = action_] { (*action)(); });
    }

    void arm(double seconds) override { timer_.start(toMillisecondsNotBefore(seconds)); }
    void disarm() override { timer_.stop(); }

private:
    std::shared_ptr<platform::Task> action_;
    QTimer timer_;
};

// A repeating timer without drift: tick k is armed for start + k * interval, so intervals
// that are not whole milliseconds (1/120 s) keep their mean rate instead of rounding it.
class RepeatingTimer final : public QObject {
public:
    RepeatingTimer(QObject* parent, double intervalSeconds, platform::Cancelable handle, platform::Task action)
        : QObject(parent),
          intervalNs_(std::max<qint64>(1'000'000, static_cast<qint64>(intervalSeconds * 1e9))),
          handle_(std::move(handle)),
          action_(std::move(action)) {
        timer_.setSingleShot(true);
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { fire(); });
        clock_.start();
        arm();
    }

private:
    void arm() {
        ++tick_;
        qint64 dueNs = tick_ * intervalNs_;
        qint64 waitNs = dueNs - clock_.nsecsElapsed();
        if (waitNs < -intervalNs_) {
            // Far behind (the process was stopped): skip the missed ticks.
            tick_ = clock_.nsecsElapsed() / intervalNs_ + 1;
            waitNs = tick_ * intervalNs_ - clock_.nsecsElapsed();
        }
        timer_.start(static_cast<int>(std::max<qint64>(0, (waitNs + 500'000) / 1'000'000)));
    }

    void fire() {
        if (handle_.cancelled()) {
            deleteLater();
            return;
        }
        arm();
        action_();
    }

    qint64 intervalNs_;
    platform::Cancelable handle_;
    platform::Task action_;
    QElapsedTimer clock_;
    QTimer timer_;
    qint64 tick_ = 0;
};

}  // namespace

QtMainLoop::QtMainLoop() : anchor_(std::make_unique<QObject>()) {}

QtMainLoop::~QtMainLoop() = default;

void QtMainLoop::post(platform::Task task) {
    QMetaObject::invokeMethod(anchor_.get(), std::move(task), Qt::QueuedConnection);
}

platform::Cancelable QtMainLoop::postAfter(double seconds, platform::Task task) {
    platform::Cancelable handle(std::make_shared<std::atomic<bool>>(false));
    int ms = toMilliseconds(seconds);
    QObject* anchor = anchor_.get();
    // Timers belong to the GUI thread, so the timer is made there.
    QMetaObject::invokeMethod(
        anchor,
        [anchor, ms, handle, task = std::move(task)]() mutable {
            if (handle.cancelled()) {
                return;
            }
            QTimer::singleShot(ms, Qt::PreciseTimer, anchor,
                               [handle, task = std::move(task)]() mutable {
                                   if (!handle.cancelled()) {
                                       task();
                                   }
                               });
        },
        Qt::QueuedConnection);
    return handle;
}

std::unique_ptr<platform::WakeTimer> QtMainLoop::wakeTimer(platform::Task action) {
    return std::make_unique<QtWakeTimer>(anchor_.get(), std::move(action));
}

platform::Cancelable QtMainLoop::repeat(double intervalSeconds, platform::Task action) {
    platform::Cancelable handle(std::make_shared<std::atomic<bool>>(false));
    new RepeatingTimer(anchor_.get(), intervalSeconds, handle, std::move(action));
    return handle;
}

}  // namespace sleevora::linux_qt
