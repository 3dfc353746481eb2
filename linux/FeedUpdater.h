#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "platform/SystemLog.h"
#include "platform/UpdateFramework.h"
#include "linux/UpdateFeed.h"

class QNetworkAccessManager;
class QNetworkReply;

namespace sleevora::linux_qt {

// A verified update, ready to hand to the desktop.
struct UpdateOffer {
    QString version;
    QString build;
    QString notes;
    QString packagePath;  // the verified package on disk
    FeedEntry entry;      // what the package is checked against again before it goes to the desktop
};

// The update framework's own windows. Main thread only.
class FeedUpdaterUserDriver {
public:
    virtual ~FeedUpdaterUserDriver() = default;
    // Offers a verified update; reply(true) installs it, reply(false) leaves it.
    virtual void showUpdateFound(const UpdateOffer& offer, std::function<void(bool install)> reply) = 0;
    virtual void showUpToDate() = 0;
    virtual void showError(const QString& message) = 0;
    // Hands a verified package to the desktop (its package installer or file manager).
    virtual void openPackage(const QString& path) = 0;
};

struct FeedUpdaterOptions {
    QUrl feedUrl;
    QByteArray publicKeyBase64;  // Ed25519, 32 bytes once decoded
    QString currentVersion;      // this build's short version, "0.1.0"
    QString currentBuild;        // this build's number, "57"
    QString downloadFolder;      // where verified packages are kept (created 0700)
    QString settingsFile;        // the automatic-check flag and the last check time
    // Extra CA certificates (PEM) trusted besides the system's. For tests with a
    // self-signed server; peer verification is never turned off.
    QString caFile;
    std::shared_ptr<platform::SystemLog> log;
    // Whether an update shown now would appear in front of the user.
    std::function<bool()> inImmediateFocus;
    // Longest the whole transfer of the feed and of the package may take, however steadily
    // data trickles in (a transfer that stops sending ends sooner, after a minute).
    std::chrono::milliseconds feedDeadline = std::chrono::minutes(2);
    std::chrono::milliseconds packageDeadline = std::chrono::minutes(30);
};

// The Linux update framework. Reads a signed JSON feed over https (the format is described
// in docs/update-feed.md). The feed's own Ed25519 signature, made with the build's key
// (SLEEVORA_UPDATE_KEY), is checked before anything in it is used; an update is newer only
// when its signed build number is above the running one. A feed past its signed expiry, or
// below the highest build any verified feed has named, is refused as a replay: it changes
// nothing and does not count as a check. It then downloads the package over https, binds it
// to the feed's signed size and SHA-256 and checks the package's own signature, keeps it in
// the download folder (the only package kept there) and only then offers it; installing
// hands the package, checked again, to the desktop, and removes it when it no longer
// verifies. An unverified download is never kept, opened or run. With the automatic flag
// on, it checks once a day after the last completed check. Main thread only.
class FeedUpdater final : public QObject, public platform::UpdateController {
    Q_OBJECT
public:
    FeedUpdater(FeedUpdaterOptions options, std::shared_ptr<FeedUpdaterUserDriver> driver,
                std::weak_ptr<platform::UpdateUserDriverDelegate> delegate);
    ~FeedUpdater() override;

    bool canCheckForUpdates() const override { return canCheck_; }
    platform::Subscription observeCanCheckForUpdates(std::function<void()> observer) override;
    // A check the user asked for: shows every outcome, and shows an update waiting from a
    // scheduled check.
    void checkForUpdates() override;
    bool automaticallyChecksForUpdates() const override;
    void setAutomaticallyChecksForUpdates(bool on) override;

    // A check on the framework's own schedule: only a found update may show, and then only
    // as the delegate says.
    void checkInBackground();

    // Largest feed and package accepted, in bytes.
    static constexpr qint64 kMaxFeedBytes = 1 << 20;
    static constexpr qint64 kMaxPackageBytes = qint64{512} << 20;

private:
    enum class Origin { user, scheduled };
    void begin(Origin origin);
    void onFeed(const QByteArray& body);
    void onPackage(const QByteArray& data, const QUrl& from, const FeedEntry& entry);
    void offer(const UpdateOffer& offer);
    void fail(const QString& message, const QString& detail);
    void finish();
    void setCanCheck(bool value);
    void scheduleTick();
    // The body of url, or nothing and what stopped it.
    using Received = std::function<void(std::optional<QByteArray> body, const QString& error)>;
    void fetch(const QUrl& url, qint64 maxBytes, std::chrono::milliseconds deadline, Received done);
    bool belowHighestBuild(const FeedEntry& entry, QString& why);
    void stampLastCheck();
    void removeOtherPackages(const QString& kept);

    FeedUpdaterOptions options_;
    std::shared_ptr<FeedUpdaterUserDriver> driver_;
    std::weak_ptr<platform::UpdateUserDriverDelegate> delegate_;
    QByteArray publicKey_;
    bool canCheck_ = true;
    bool busy_ = false;
    Origin origin_ = Origin::user;
    std::optional<UpdateOffer> waiting_;  // found by a scheduled check, reminder shown
    platform::ObserverList canCheckObservers_;
    QNetworkAccessManager* network_;
    QTimer dailyTimer_;
};

// Makes FeedUpdater controllers from the model's feed, with the rest of the options and the
// windows given here.
platform::UpdateControllerFactory feedUpdaterFactory(FeedUpdaterOptions options,
                                           std::shared_ptr<FeedUpdaterUserDriver> driver);

}  // namespace sleevora::linux_qt
