/*
 * Fetches a signed update feed over https, downloads the package it names, checks it and offers it
 * to the user. A check is a chain of callbacks: begin() fetches the feed, onFeed() judges it, a
 * second fetch brings the package, onPackage() checks and saves it, and offer() asks the user.
 * busy_ and origin_ describe the one check in progress, which finish() closes, directly or through
 * fail(). The exception is a scheduled find left in waiting_, which a later checkForUpdates()
 * picks up. The settings file carries the last check time and the highest build seen from one run
 * to the next.
 */
#include "linux/FeedUpdater.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSaveFile>
#include <QSettings>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <sodium.h>

namespace sleevora::linux_qt {
namespace {

constexpr const char* kAutomaticKey = "updates/automaticChecks";
constexpr const char* kLastCheckKey = "updates/lastCheck";
constexpr const char* kHighestBuildKey = "updates/highestBuild";
constexpr qint64 kDaySeconds = 24 * 60 * 60;
constexpr int kHourMs = 60 * 60 * 1000;
constexpr int kTransferTimeoutMs = 60 * 1000;

// Formats for messages: 1500 ms gives "1.5" and 60000 ms gives "60".
QString seconds(std::chrono::milliseconds ms) {
    return QString::number(static_cast<double>(ms.count()) / 1000.0);
}

}  // namespace

FeedUpdater::FeedUpdater(FeedUpdaterOptions options, std::shared_ptr<FeedUpdaterUserDriver> driver,
                         std::weak_ptr<platform::UpdateUserDriverDelegate> delegate)
    : options_(std::move(options)),
      driver_(std::move(driver)),
      delegate_(std::move(delegate)),
      network_(new QNetworkAccessManager(this)) {
    // Without a working libsodium no signature can be checked: the key stays empty and
    // every check is refused.
    QByteArray key = QByteArray::fromBase64(options_.publicKeyBase64,
                                            QByteArray::AbortOnBase64DecodingErrors);
    // sodium_init() returns 1 when the library was already started, so only a negative result is a
    // failure. Key text with stray characters decodes to nothing and fails the length test.
    if (sodium_init() >= 0 && key.size() == crypto_sign_PUBLICKEYBYTES) {
        publicKey_ = key;
    }
    // Never follow a redirect from https to anything less safe.
    network_->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    network_->setTransferTimeout(kTransferTimeoutMs);
    // The timer ticks hourly although checks are daily: each tick compares the clock with the
    // stored time, so a check that fell due while the machine slept is made up for soon after.
    dailyTimer_.setInterval(kHourMs);
    connect(&dailyTimer_, &QTimer::timeout, this, &FeedUpdater::scheduleTick);
    dailyTimer_.start();
    // The updater starts now: a first scheduled look once the event loop runs.
    QTimer::singleShot(0, this, &FeedUpdater::scheduleTick);
}

FeedUpdater::~FeedUpdater() = default;

platform::Subscription FeedUpdater::observeCanCheckForUpdates(std::function<void()> observer) {
    return canCheckObservers_.observe(std::move(observer));
}

bool FeedUpdater::automaticallyChecksForUpdates() const {
    QSettings settings(options_.settingsFile, QSettings::IniFormat);
    return settings.value(kAutomaticKey, true).toBool();
}

// Starts no check itself; the next tick reads the new value.
void FeedUpdater::setAutomaticallyChecksForUpdates(bool on) {
    QSettings settings(options_.settingsFile, QSettings::IniFormat);
    settings.setValue(kAutomaticKey, on);
}

void FeedUpdater::scheduleTick() {
    // An update in waiting_ is already downloaded and only needs the user, so looking again would
    // fetch it a second time.
    if (!automaticallyChecksForUpdates() || busy_ || waiting_) {
        return;
    }
    QSettings settings(options_.settingsFile, QSettings::IniFormat);
    qint64 last = settings.value(kLastCheckKey, 0).toLongLong();
    qint64 now = QDateTime::currentSecsSinceEpoch();
    // A missing stamp reads as 0, which makes the first check due at once. A stamp in the future
    // means the clock was set back; without the second test, checks would stop until the clock
    // caught up.
    if (now - last >= kDaySeconds || now < last) {
        checkInBackground();
    }
}

void FeedUpdater::checkForUpdates() {
    if (waiting_ && !busy_) {
        // The reminder in the menu leads here: show the update found in the background.
        busy_ = true;
        origin_ = Origin::user;
        setCanCheck(false);
        // Copied out because waiting_ is emptied before offer() uses the update. Emptying it also
        // lets scheduled checks resume.
        auto found = *waiting_;
        waiting_.reset();
        if (auto delegate = delegate_.lock()) {
            delegate->willHandleShowingUpdate(true);
        }
        offer(found);
        return;
    }
    begin(Origin::user);
}

void FeedUpdater::checkInBackground() {
    begin(Origin::scheduled);
}

void FeedUpdater::begin(Origin origin) {
    // A request made during a check is dropped, not queued, and leaves origin_ alone, so a
    // scheduled check that is already running stays silent on failure.
    if (busy_) {
        return;
    }
    busy_ = true;
    origin_ = origin;
    setCanCheck(false);
    if (options_.feedUrl.scheme() != QLatin1String("https") || publicKey_.isEmpty()) {
        fail(QStringLiteral("Updates can't be checked in this build."),
             QStringLiteral("feed is not https, the signing key is not a 32-byte Ed25519 key, "
                            "or libsodium did not start"));
        return;
    }
    // The callback can hold a plain this because fetch() connects it with the updater as context:
    // Qt drops the connection when the updater is destroyed.
    fetch(options_.feedUrl, kMaxFeedBytes, options_.feedDeadline,
          [this](std::optional<QByteArray> body, const QString& error) {
              if (!body) {
                  fail(QStringLiteral("The update feed could not be loaded."), error);
                  return;
              }
              onFeed(*body);
          });
}

// Counts the body as it arrives and stops a transfer that grows past maxBytes, whether or
// not the server announced its length, or that trickles on past its deadline (the no-data
// time-out alone never ends a server that sends a byte now and then).
void FeedUpdater::fetch(const QUrl& url, qint64 maxBytes, std::chrono::milliseconds deadline,
                        Received done) {
    QNetworkRequest request(url);
    if (!options_.caFile.isEmpty()) {
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        // Adds to the system's authorities rather than replacing them, and for this request only.
        ssl.addCaCertificates(QSslCertificate::fromPath(options_.caFile));
        request.setSslConfiguration(ssl);
    }
    QNetworkReply* reply = network_->get(request);
    struct Transfer {
        QByteArray body;
        QString stopped;  // the limit that ended it, when one did
    };
    auto transfer = std::make_shared<Transfer>();
    // The reason is stored before abort(), which emits finished() at once: that handler must
    // already see why the transfer ended. The first reason stands, and later calls do nothing.
    auto stop = [reply, transfer](const QString& why) {
        if (transfer->stopped.isEmpty()) {
            transfer->stopped = why;
            if (!reply->isFinished()) {
                reply->abort();
            }
        }
    };
    auto tooLarge = QStringLiteral("larger than %1 bytes").arg(maxBytes);
    // Refuses on the announced length before the body is taken in; a missing or understated length
    // is left to take.
    connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, maxBytes, stop, tooLarge] {
        QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
        if (announced.isValid() && announced.toLongLong() > maxBytes) {
            stop(tooLarge);
        }
    });
    auto take = [reply, transfer, maxBytes, stop, tooLarge] {
        if (!transfer->stopped.isEmpty()) {
            return;
        }
        // Never more than the limit and a byte is held; a read asks for no more than has come.
        transfer->body += reply->read(qMin(reply->bytesAvailable(), maxBytes + 1 - transfer->body.size()));
        // With a limit of 10 and 8 bytes held, 5 more arriving means 3 are read, and 11 exceeds
        // the limit. Had 2 arrived, the body would be exactly 10 with nothing left over, which is
        // allowed.
        if (transfer->body.size() > maxBytes || reply->bytesAvailable() > 0) {
            stop(tooLarge);
        }
    };
    connect(reply, &QNetworkReply::readyRead, reply, take);
    // Runs from the start of the request and is not extended by incoming data. With reply as
    // context, the timer dies with it and never touches a deleted reply.
    QTimer::singleShot(deadline, reply, [stop, deadline] {
        stop(QStringLiteral("took longer than %1 s").arg(seconds(deadline)));
    });
    // Runs once for each transfer, whatever ended it. The last take() collects bytes not yet read,
    // and may itself find the body too large. The stopped text is looked at before the network
    // error, because an aborted reply also reports an error, which would hide the real reason. The
    // reply is deleted later since this runs inside its own signal.
    connect(reply, &QNetworkReply::finished, this, [reply, transfer, take, done = std::move(done)] {
        reply->deleteLater();
        if (reply->error() == QNetworkReply::NoError) {
            take();
        }
        if (!transfer->stopped.isEmpty()) {
            done(std::nullopt, transfer->stopped);
        } else if (reply->error() != QNetworkReply::NoError) {
            done(std::nullopt, reply->errorString());
        } else {
            done(std::move(transfer->body), QString());
        }
    });
}

// The order matters: no field of the entry is used until readSignedFeed() has accepted the body,
// and expiry is tested before belowHighestBuild(), which records the build as a side effect. An
// expired feed therefore never raises the stored mark.
void FeedUpdater::onFeed(const QByteArray& body) {
    QString why;
    auto entry = readSignedFeed(body, publicKey_, kMaxPackageBytes, why);
    if (!entry) {
        fail(QStringLiteral("The update feed could not be read."), why);
        return;
    }
    if (entry->expiresAt < QDateTime::currentSecsSinceEpoch()) {
        fail(QStringLiteral("The update feed is out of date."),
             QStringLiteral("feed expired at ") + entry->expires);
        return;
    }
    if (belowHighestBuild(*entry, why)) {
        fail(QStringLiteral("The update feed is older than one seen before."), why);
        return;
    }
    if (!isNewerThanRunning(*entry, options_.currentVersion, options_.currentBuild)) {
        stampLastCheck();
        if (origin_ == Origin::user && driver_) {
            driver_->showUpToDate();
        }
        finish();
        return;
    }
    // A relative address is completed from the feed's own, while an absolute one brings its own
    // scheme, so https has to be tested again after resolving.
    QUrl packageUrl = options_.feedUrl.resolved(QUrl(entry->url));
    if (packageUrl.scheme() != QLatin1String("https")) {
        fail(QStringLiteral("The update could not be downloaded safely."),
             QStringLiteral("package address is not https"));
        return;
    }
    // The size in the feed is the download limit, so a longer body is cut off early. The entry is
    // copied into the callback because the local one is gone by the time it runs.
    fetch(packageUrl, entry->size, options_.packageDeadline,
          [this, packageUrl, copy = *entry](std::optional<QByteArray> data, const QString& error) {
              if (!data) {
                  fail(QStringLiteral("The update could not be downloaded."), error);
                  return;
              }
              onPackage(*data, packageUrl, copy);
          });
}

// Builds only rise: a verified feed naming a build below one named before is an old feed
// served again. Otherwise entry's build becomes the highest seen.
bool FeedUpdater::belowHighestBuild(const FeedEntry& entry, QString& why) {
    QSettings settings(options_.settingsFile, QSettings::IniFormat);
    // A build that is not a number counts as 0, and so falls below any positive build on record.
    qulonglong offered = buildNumber(entry.build).value_or(0);
    auto highest = buildNumber(settings.value(kHighestBuildKey).toString());
    // With 120 on record, 119 is refused but 120 passes, since the same feed is normally seen many
    // times. With no readable record there is nothing to compare with, and the offered build is
    // stored.
    if (highest && offered < *highest) {
        why = QStringLiteral("feed names build %1, below build %2 verified before")
                  .arg(entry.build, settings.value(kHighestBuildKey).toString());
        return true;
    }
    settings.setValue(kHighestBuildKey, entry.build);
    return false;
}

void FeedUpdater::onPackage(const QByteArray& data, const QUrl& from, const FeedEntry& entry) {
    QString why;
    // Checked in memory first, so a package that does not match never reaches the disk.
    if (!packageMatches(data, entry, publicKey_, why)) {
        fail(QStringLiteral("The update was refused: it is not the package the feed describes."),
             why + QStringLiteral(" for ") + from.path());
        return;
    }
    QDir().mkpath(options_.downloadFolder);
    QFile::setPermissions(options_.downloadFolder,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QString path = QDir(options_.downloadFolder).filePath(entry.fileName);
    // QSaveFile writes to a temporary file and puts it in place on commit, so a failed or short
    // write leaves an existing file of that name as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
        fail(QStringLiteral("The update could not be saved."), file.errorString());
        return;
    }
    // Only after the commit: a failed save must not cost the earlier package.
    removeOtherPackages(path);
    stampLastCheck();
    UpdateOffer verified{entry.version, entry.build, entry.notes, path, entry};
    auto delegate = delegate_.lock();
    if (origin_ == Origin::scheduled) {
        bool gentle = delegate && delegate->supportsGentleScheduledUpdateReminders();
        bool focus = options_.inImmediateFocus && options_.inImmediateFocus();
        if (gentle && !delegate->shouldShowScheduledUpdate(focus)) {
            // The application shows its own reminder and the user comes back through
            // checkForUpdates(); the check button stays usable meanwhile.
            delegate->willHandleShowingUpdate(false);
            // Set before setCanCheck() notifies, so an observer that calls checkForUpdates() at
            // once finds the update waiting and the updater free. finish() is not called on this
            // path, so the delegate is not told that the session ended.
            waiting_ = verified;
            busy_ = false;
            setCanCheck(true);
            return;
        }
    }
    if (delegate) {
        delegate->willHandleShowingUpdate(true);
    }
    offer(verified);
}

// Reached only when the feed shows nothing newer or a package has been saved. A failed check
// leaves the old stamp, so a scheduled one is tried again at the next hourly tick.
void FeedUpdater::stampLastCheck() {
    QSettings settings(options_.settingsFile, QSettings::IniFormat);
    settings.setValue(kLastCheckKey, QDateTime::currentSecsSinceEpoch());
}

// The folder holds one package: the one just verified. Earlier ones (and the leftovers of an
// interrupted save) go.
void FeedUpdater::removeOtherPackages(const QString& kept) {
    const auto files = QDir(options_.downloadFolder).entryInfoList(QDir::Files | QDir::Hidden);
    for (const auto& info : files) {
        // Both sides are made absolute, so a relative download folder cannot make the kept package
        // look like another file. A failed removal is only logged and does not stop the offer.
        if (info.absoluteFilePath() != QFileInfo(kept).absoluteFilePath() &&
            !QFile::remove(info.absoluteFilePath()) && options_.log) {
            options_.log->write(platform::LogLevel::error, "updates",
                                ("could not remove an earlier package: " + info.fileName()).toStdString());
        }
    }
}

void FeedUpdater::offer(const UpdateOffer& found) {
    if (!driver_) {
        finish();
        return;
    }
    // The driver may answer at once or later; the answer holds the updater weakly.
    QPointer<FeedUpdater> self(this);
    // busy_ stays set until the driver answers, so no other check can start while the question is
    // open. A driver has to answer even when the user declines, or the updater stays busy.
    driver_->showUpdateFound(found, [self, found](bool install) {
        if (!self) {
            return;
        }
        if (auto delegate = self->delegate_.lock()) {
            delegate->didReceiveUserAttention();
        }
        if (install) {
            // Read back what goes to the desktop: the file on disk must still be the signed one.
            QFile file(found.packagePath);
            QByteArray data = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
            QString why;
            if (!packageMatches(data, found.entry, self->publicKey_, why)) {
                // What no longer verifies is never offered again.
                QFile::remove(found.packagePath);
                // fail() finishes the session itself, hence the return before finish() below.
                self->fail(QStringLiteral("The update was refused: its signature does not match."),
                           QStringLiteral("downloaded package changed on disk: ") + why);
                return;
            }
            self->driver_->openPackage(found.packagePath);
        }
        self->finish();
    });
}

// The message is for the user and the detail for the log only. A scheduled check fails without
// showing anything. This also ends the check, so callers return straight after it.
void FeedUpdater::fail(const QString& message, const QString& detail) {
    if (options_.log) {
        options_.log->write(platform::LogLevel::error, "updates",
                            (message + QStringLiteral(" (") + detail + QStringLiteral(")")).toStdString());
    }
    if (driver_ && origin_ == Origin::user) {
        driver_->showError(message);
    }
    finish();
}

void FeedUpdater::finish() {
    // Cleared before the observers hear of it, or a check they start in reply would be dropped by
    // begin().
    busy_ = false;
    if (auto delegate = delegate_.lock()) {
        delegate->willFinishUpdateSession();
    }
    setCanCheck(true);
}

void FeedUpdater::setCanCheck(bool value) {
    if (canCheck_ == value) {
        return;
    }
    // Stored before notifying, so observers that ask for the value get the new one; the test above
    // spares them calls without a change.
    canCheck_ = value;
    canCheckObservers_.notify();
}

platform::UpdateControllerFactory feedUpdaterFactory(FeedUpdaterOptions options,
                                           std::shared_ptr<FeedUpdaterUserDriver> driver) {
    return [options, driver](const platform::UpdateFeed& feed, std::weak_ptr<platform::UpdateUserDriverDelegate> delegate)
               -> std::unique_ptr<platform::UpdateController> {
        // Each controller gets its own copy of the options with the feed's address and key filled
        // in, while the driver is shared by all of them. Nothing is validated here: a bad address
        // or key is refused when a check begins.
        FeedUpdaterOptions o = options;
        o.feedUrl = QUrl(QString::fromStdString(feed.url));
        o.publicKeyBase64 = QByteArray::fromStdString(feed.publicKey);
        return std::make_unique<FeedUpdater>(std::move(o), driver, std::move(delegate));
    };
}

}  // namespace sleevora::linux_qt
