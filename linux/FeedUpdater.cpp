#include "linux/FeedUpdater.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSaveFile>
#include <QSettings>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <sodium.h>

#include <vector>

namespace sleevora::linux_qt {
namespace {

constexpr const char* kAutomaticKey = "updates/automaticChecks";
constexpr const char* kLastCheckKey = "updates/lastCheck";
constexpr qint64 kDaySeconds = 24 * 60 * 60;
constexpr int kHourMs = 60 * 60 * 1000;
constexpr int kTransferTimeoutMs = 60 * 1000;

// Dotted numeric versions; nothing for anything else ("1.2.x", "", "1..2").
std::optional<std::vector<qulonglong>> parseVersion(const QString& text) {
    if (text.isEmpty()) {
        return std::nullopt;
    }
    std::vector<qulonglong> parts;
    for (const auto& piece : text.split('.')) {
        bool ok = false;
        qulonglong n = piece.toULongLong(&ok);
        if (!ok || piece.isEmpty() || piece.startsWith('+') || piece.startsWith('-')) {
            return std::nullopt;
        }
        parts.push_back(n);
    }
    return parts;
}

// -1, 0 or 1; missing trailing parts count as 0 (1.2 equals 1.2.0).
int compareVersions(const std::vector<qulonglong>& a, const std::vector<qulonglong>& b) {
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        qulonglong x = i < a.size() ? a[i] : 0;
        qulonglong y = i < b.size() ? b[i] : 0;
        if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    return 0;
}

// A file name the download folder can hold: the URL's last segment reduced to letters,
// digits, ".", "_" and "-", never hidden and never a path.
QString safeFileName(const QUrl& url) {
    QString name = url.fileName();
    QString out;
    for (QChar c : name) {
        if (c.isLetterOrNumber() && c.unicode() < 128) {
            out += c;
        } else if (c == '.' || c == '_' || c == '-') {
            out += c;
        }
    }
    while (out.startsWith('.')) {
        out.remove(0, 1);
    }
    return out.isEmpty() ? QStringLiteral("Sleevora-update") : out.left(120);
}

}  // namespace

FeedUpdater::FeedUpdater(FeedUpdaterOptions options, std::shared_ptr<FeedUpdaterUserDriver> driver,
                         std::weak_ptr<platform::UpdateUserDriverDelegate> delegate)
    : options_(std::move(options)),
      driver_(std::move(driver)),
      delegate_(std::move(delegate)),
      network_(new QNetworkAccessManager(this)) {
    if (sodium_init() < 0) {
        publicKey_.clear();
    }
    QByteArray key = QByteArray::fromBase64(options_.publicKeyBase64,
                                            QByteArray::AbortOnBase64DecodingErrors);
    if (key.size() == crypto_sign_PUBLICKEYBYTES) {
        publicKey_ = key;
    }
    // Never follow a redirect from https to anything less safe.
    network_->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    network_->setTransferTimeout(kTransferTimeoutMs);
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

void FeedUpdater::setAutomaticallyChecksForUpdates(bool on) {
    QSettings settings(options_.settingsFile, QSettings::IniFormat);
    settings.setValue(kAutomaticKey, on);
}

void FeedUpdater::scheduleTick() {
    if (!automaticallyChecksForUpdates() || busy_ || waiting_) {
        return;
    }
    QSettings settings(options_.settingsFile, QSettings::IniFormat);
    qint64 last = settings.value(kLastCheckKey, 0).toLongLong();
    qint64 now = QDateTime::currentSecsSinceEpoch();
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
    if (busy_) {
        return;
    }
    busy_ = true;
    origin_ = origin;
    setCanCheck(false);
    {
        QSettings settings(options_.settingsFile, QSettings::IniFormat);
        settings.setValue(kLastCheckKey, QDateTime::currentSecsSinceEpoch());
    }
    if (options_.feedUrl.scheme() != QLatin1String("https") || publicKey_.isEmpty()) {
        fail(QStringLiteral("Updates can't be checked in this build."),
             QStringLiteral("feed is not https or the signing key is not a 32-byte Ed25519 key"));
        return;
    }
    QNetworkReply* reply = get(options_.feedUrl, kMaxFeedBytes);
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onFeed(reply); });
}

QNetworkReply* FeedUpdater::get(const QUrl& url, qint64 maxBytes) {
    QNetworkRequest request(url);
    if (!options_.caFile.isEmpty()) {
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.addCaCertificates(QSslCertificate::fromPath(options_.caFile));
        request.setSslConfiguration(ssl);
    }
    QNetworkReply* reply = network_->get(request);
    // Stop a transfer that grows past what it may be.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply, maxBytes](qint64 received, qint64) {
        if (received > maxBytes) {
            reply->abort();
        }
    });
    return reply;
}

std::optional<FeedUpdater::Found> FeedUpdater::parseFeed(const QByteArray& body, QString& why) const {
    QJsonParseError error{};
    QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        why = QStringLiteral("feed is not a JSON object");
        return std::nullopt;
    }
    QJsonObject o = doc.object();
    Found found;
    found.version = o.value("version").toString();
    found.build = o.value("build").isDouble() ? QString::number(o.value("build").toInteger())
                                              : o.value("build").toString();
    found.notes = o.value("notes").toString();
    QString url = o.value("url").toString();
    QString signature = o.value("signature").toString();
    if (!parseVersion(found.version) || url.isEmpty() || signature.isEmpty()) {
        why = QStringLiteral("feed lacks a version, url or signature");
        return std::nullopt;
    }
    found.packageUrl = options_.feedUrl.resolved(QUrl(url));
    if (o.contains("size")) {
        qint64 size = o.value("size").toInteger(-1);
        if (size < 0 || size > kMaxPackageBytes) {
            why = QStringLiteral("feed gives an impossible size");
            return std::nullopt;
        }
        found.size = size;
    }
    found.signature =
        QByteArray::fromBase64(signature.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (found.signature.size() != crypto_sign_BYTES) {
        why = QStringLiteral("feed signature is not an Ed25519 signature");
        return std::nullopt;
    }
    return found;
}

void FeedUpdater::onFeed(QNetworkReply* reply) {
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError) {
        fail(QStringLiteral("The update feed could not be loaded."), reply->errorString());
        return;
    }
    QString why;
    auto found = parseFeed(reply->readAll(), why);
    if (!found) {
        fail(QStringLiteral("The update feed could not be read."), why);
        return;
    }
    auto current = parseVersion(options_.currentVersion);
    int order = current ? compareVersions(*parseVersion(found->version), *current) : 1;
    if (order == 0) {
        bool ok1 = false;
        bool ok2 = false;
        qulonglong newBuild = found->build.toULongLong(&ok1);
        qulonglong oldBuild = options_.currentBuild.toULongLong(&ok2);
        order = ok1 && ok2 && newBuild > oldBuild ? 1 : 0;
    }
    if (order <= 0) {
        if (origin_ == Origin::user && driver_) {
            driver_->showUpToDate();
        }
        finish();
        return;
    }
    if (found->packageUrl.scheme() != QLatin1String("https")) {
        fail(QStringLiteral("The update could not be downloaded safely."),
             QStringLiteral("package address is not https"));
        return;
    }
    QNetworkReply* package = get(found->packageUrl, found->size.value_or(kMaxPackageBytes));
    Found copy = *found;
    connect(package, &QNetworkReply::finished, this,
            [this, package, copy] { onPackage(package, copy); });
}

bool FeedUpdater::signatureValid(const QByteArray& data, const QByteArray& signature) const {
    return publicKey_.size() == crypto_sign_PUBLICKEYBYTES && signature.size() == crypto_sign_BYTES &&
           crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.constData()),
                                       reinterpret_cast<const unsigned char*>(data.constData()),
                                       static_cast<unsigned long long>(data.size()),
                                       reinterpret_cast<const unsigned char*>(publicKey_.constData())) == 0;
}

void FeedUpdater::onPackage(QNetworkReply* reply, const Found& found) {
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError) {
        fail(QStringLiteral("The update could not be downloaded."), reply->errorString());
        return;
    }
    QByteArray data = reply->readAll();
    if ((found.size && data.size() != *found.size) || data.size() > kMaxPackageBytes) {
        fail(QStringLiteral("The update was refused: it is not the package the feed describes."),
             QStringLiteral("package size differs from the feed"));
        return;
    }
    if (!signatureValid(data, found.signature)) {
        fail(QStringLiteral("The update was refused: its signature does not match."),
             QStringLiteral("Ed25519 signature check failed for %1").arg(found.packageUrl.path()));
        return;
    }
    QDir().mkpath(options_.downloadFolder);
    QFile::setPermissions(options_.downloadFolder,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QString path = QDir(options_.downloadFolder).filePath(safeFileName(found.packageUrl));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
        fail(QStringLiteral("The update could not be saved."), file.errorString());
        return;
    }
    UpdateOffer verified{found.version, found.build, found.notes, path, found.signature};
    auto delegate = delegate_.lock();
    if (origin_ == Origin::scheduled) {
        bool gentle = delegate && delegate->supportsGentleScheduledUpdateReminders();
        bool focus = options_.inImmediateFocus && options_.inImmediateFocus();
        if (gentle && !delegate->shouldShowScheduledUpdate(focus)) {
            // The application shows its own reminder and the user comes back through
            // checkForUpdates(); the check button stays usable meanwhile.
            delegate->willHandleShowingUpdate(false);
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

void FeedUpdater::offer(const UpdateOffer& found) {
    if (!driver_) {
        finish();
        return;
    }
    // The driver may answer at once or later; the answer holds the updater weakly.
    QPointer<FeedUpdater> self(this);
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
            if (!data.isEmpty() && self->signatureValid(data, found.signature)) {
                self->driver_->openPackage(found.packagePath);
            } else {
                self->fail(QStringLiteral("The update was refused: its signature does not match."),
                           QStringLiteral("downloaded package changed on disk"));
                return;
            }
        }
        self->finish();
    });
}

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
    canCheck_ = value;
    canCheckObservers_.notify();
}

platform::UpdateControllerFactory feedUpdaterFactory(FeedUpdaterOptions options,
                                           std::shared_ptr<FeedUpdaterUserDriver> driver) {
    return [options, driver](const platform::UpdateFeed& feed, std::weak_ptr<platform::UpdateUserDriverDelegate> delegate)
               -> std::unique_ptr<platform::UpdateController> {
        FeedUpdaterOptions o = options;
        o.feedUrl = QUrl(QString::fromStdString(feed.url));
        o.publicKeyBase64 = QByteArray::fromStdString(feed.publicKey);
        return std::make_unique<FeedUpdater>(std::move(o), driver, std::move(delegate));
    };
}

}  // namespace sleevora::linux_qt
