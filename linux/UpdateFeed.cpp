#include "linux/UpdateFeed.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringList>
#include <sodium.h>

#include <cmath>
#include <utility>
#include <vector>

namespace sleevora::linux_qt {
namespace {

constexpr const char* kFeedContext = "sleevora-update-feed-1\n";

// Dotted numeric versions; nothing for anything else ("1.2.x", "", "1..2").
std::optional<std::vector<qulonglong>> parseVersion(const QString& text) {
    static const QRegularExpression dotted(QStringLiteral("^[0-9]+(\\.[0-9]+)*$"));
    if (!dotted.match(text).hasMatch()) {
        return std::nullopt;
    }
    std::vector<qulonglong> parts;
    for (const auto& piece : text.split('.')) {
        bool ok = false;
        parts.push_back(piece.toULongLong(&ok));
        if (!ok) {
            return std::nullopt;
        }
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

std::optional<qulonglong> parseBuild(const QString& text) {
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    bool ok = false;
    qulonglong n = text.toULongLong(&ok);
    return ok && digits.match(text).hasMatch() ? std::optional(n) : std::nullopt;
}

// A name the download folder can hold as it is: never hidden, never a path.
bool safeFileName(const QString& name) {
    static const QRegularExpression safe(QStringLiteral("^[A-Za-z0-9_-][A-Za-z0-9._-]{0,119}$"));
    return safe.match(name).hasMatch();
}

QByteArray sha256(const QByteArray& data) {
    QByteArray digest(crypto_hash_sha256_BYTES, '\0');
    crypto_hash_sha256(reinterpret_cast<unsigned char*>(digest.data()),
                       reinterpret_cast<const unsigned char*>(data.constData()),
                       static_cast<unsigned long long>(data.size()));
    return digest;
}

QByteArray decodeSignature(const QJsonValue& value) {
    QByteArray raw = QByteArray::fromBase64(value.toString().toLatin1(),
                                            QByteArray::AbortOnBase64DecodingErrors);
    return raw.size() == crypto_sign_BYTES ? raw : QByteArray();
}

}  // namespace

QByteArray feedMessage(const FeedEntry& entry) {
    const std::pair<const char*, QByteArray> fields[] = {
        {"version", entry.version.toUtf8()},
        {"build", entry.build.toUtf8()},
        {"url", entry.url.toUtf8()},
        {"file", entry.fileName.toUtf8()},
        {"size", QByteArray::number(entry.size)},
        {"sha256", entry.sha256.toHex()},
        {"notes", entry.notes.toUtf8()},
    };
    // Each value with its length in front: no value can pass for the end of another.
    QByteArray message(kFeedContext);
    for (const auto& [name, value] : fields) {
        message += name;
        message += ':' + QByteArray::number(value.size()) + ':' + value + '\n';
    }
    return message;
}

bool ed25519Valid(const QByteArray& data, const QByteArray& signature, const QByteArray& publicKey) {
    return publicKey.size() == crypto_sign_PUBLICKEYBYTES && signature.size() == crypto_sign_BYTES &&
           crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.constData()),
                                       reinterpret_cast<const unsigned char*>(data.constData()),
                                       static_cast<unsigned long long>(data.size()),
                                       reinterpret_cast<const unsigned char*>(publicKey.constData())) == 0;
}

std::optional<FeedEntry> readSignedFeed(const QByteArray& body, const QByteArray& publicKey,
                                        qint64 maxPackageBytes, QString& why) {
    QJsonParseError error{};
    QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        why = QStringLiteral("feed is not a JSON object");
        return std::nullopt;
    }
    QJsonObject o = doc.object();
    FeedEntry entry;
    entry.version = o.value("version").toString();
    entry.build = o.value("build").toString();
    entry.url = o.value("url").toString();
    entry.fileName = o.value("file").toString();
    entry.notes = o.value("notes").toString();
    QByteArray feedSignature = decodeSignature(o.value("feedSignature"));
    if (feedSignature.isEmpty()) {
        why = QStringLiteral("feed carries no valid feed signature");
        return std::nullopt;
    }
    if (!parseVersion(entry.version) || !parseBuild(entry.build) || entry.url.isEmpty()) {
        why = QStringLiteral("feed lacks a version, build or url");
        return std::nullopt;
    }
    if (!safeFileName(entry.fileName)) {
        why = QStringLiteral("feed names no usable package file name");
        return std::nullopt;
    }
    double size = o.value("size").toDouble(-1);
    if (size < 0 || size > static_cast<double>(maxPackageBytes) || std::floor(size) != size) {
        why = QStringLiteral("feed gives an impossible size");
        return std::nullopt;
    }
    entry.size = static_cast<qint64>(size);
    QString digest = o.value("sha256").toString();
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
    if (!hex.match(digest).hasMatch()) {
        why = QStringLiteral("feed gives no SHA-256 of the package");
        return std::nullopt;
    }
    entry.sha256 = QByteArray::fromHex(digest.toLatin1());
    entry.signature = decodeSignature(o.value("signature"));
    if (entry.signature.isEmpty()) {
        why = QStringLiteral("feed's package signature is not an Ed25519 signature");
        return std::nullopt;
    }
    if (!ed25519Valid(feedMessage(entry), feedSignature, publicKey)) {
        why = QStringLiteral("feed signature check failed");
        return std::nullopt;
    }
    return entry;
}

bool packageMatches(const QByteArray& data, const FeedEntry& entry, const QByteArray& publicKey,
                    QString& why) {
    if (data.size() != entry.size) {
        why = QStringLiteral("package size differs from the feed");
        return false;
    }
    if (sha256(data) != entry.sha256) {
        why = QStringLiteral("package SHA-256 differs from the feed");
        return false;
    }
    if (!ed25519Valid(data, entry.signature, publicKey)) {
        why = QStringLiteral("package signature check failed");
        return false;
    }
    return true;
}

bool isNewerThanRunning(const FeedEntry& entry, const QString& currentVersion,
                        const QString& currentBuild) {
    auto offered = parseVersion(entry.version);
    auto running = parseVersion(currentVersion);
    auto offeredBuild = parseBuild(entry.build);
    if (!offered || !offeredBuild) {
        return false;
    }
    int order = running ? compareVersions(*offered, *running) : 1;
    if (order < 0) {
        return false;
    }
    if (auto runningBuild = parseBuild(currentBuild)) {
        return *offeredBuild > *runningBuild;
    }
    return order > 0;
}

}  // namespace sleevora::linux_qt
