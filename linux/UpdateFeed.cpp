/*
 * Turns a downloaded feed into a checked FeedEntry, matches a package against that entry and
 * decides whether it beats the running build. readSignedFeed checks the form of the fields first,
 * rebuilds the signed bytes with feedMessage and hands out the entry only when the signature over
 * them holds. packageMatches and isNewerThanRunning take the entry as given, so readSignedFeed has
 * to come first. The expiry time is parsed here but not compared with the clock.
 */
#include "linux/UpdateFeed.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringList>
#include <sodium.h>

#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

namespace sleevora::linux_qt {
namespace {

// The first line of each kind of signed message: a signature made for one kind never
// verifies as the other.
constexpr const char* kFeedLabel = "sleevora-update-feed-2\n";
constexpr const char* kPackageLabel = "sleevora-update-package-1\n";

// Whether the whole of text is of the form pattern: nothing before, nothing after, not even
// a final newline (which "$" alone lets through).
bool whole(const QString& pattern, const QString& text) {
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern)).match(text).hasMatch();
}

// Dotted numeric versions; nothing for anything else ("1.2.x", "", "1..2").
std::optional<std::vector<qulonglong>> parseVersion(const QString& text) {
    if (!whole(QStringLiteral("[0-9]+(\\.[0-9]+)*"), text)) {
        return std::nullopt;
    }
    // The pattern sets no limit on digits, so a part can still overflow: 18446744073709551616 is
    // one more than 64 bits hold, and the whole version is then refused rather than cut short.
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
    // Parts compare as numbers, not as text: for 1.10 against 1.9 the first parts are equal, then
    // 10 beats 9 and the result is 1.
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        qulonglong x = i < a.size() ? a[i] : 0;
        qulonglong y = i < b.size() ? b[i] : 0;
        if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    return 0;
}

// A Debian package's name the download folder can hold as it is: never hidden, never a
// path, and nothing the desktop would open as anything but a package.
bool safeFileName(const QString& name) {
    // One leading character, up to 115 more and the four of ".deb" keep a name within 120
    // characters. The first character class leaves out the dot.
    return whole(QStringLiteral("[A-Za-z0-9_-][A-Za-z0-9._-]{0,115}\\.deb"), name);
}

// A UTC time written as 2027-01-18T12:00:00Z, in seconds since the epoch.
std::optional<qint64> parseUtcTime(const QString& text) {
    if (!whole(QStringLiteral("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z"), text)) {
        return std::nullopt;
    }
    QDateTime time = QDateTime::fromString(text, Qt::ISODate);
    // Text that parses but is written differently on the way back is refused, so each accepted
    // instant has a single spelling.
    if (!time.isValid() || time.toString(Qt::ISODate) != text) {
        return std::nullopt;
    }
    return time.toSecsSinceEpoch();
}

// The digest is 32 raw bytes, not hex, the same form FeedEntry::sha256 holds, so the two compare
// directly.
QByteArray sha256(const QByteArray& data) {
    QByteArray digest(crypto_hash_sha256_BYTES, '\0');
    crypto_hash_sha256(reinterpret_cast<unsigned char*>(digest.data()),
                       reinterpret_cast<const unsigned char*>(data.constData()),
                       static_cast<unsigned long long>(data.size()));
    return digest;
}

// A missing value, broken Base64 and a wrong length all come out as an empty array, so callers
// need only test isEmpty().
QByteArray decodeSignature(const QJsonValue& value) {
    QByteArray raw = QByteArray::fromBase64(value.toString().toLatin1(),
                                            QByteArray::AbortOnBase64DecodingErrors);
    return raw.size() == crypto_sign_BYTES ? raw : QByteArray();
}

}  // namespace

std::optional<qulonglong> buildNumber(const QString& text) {
    bool ok = false;
    qulonglong n = text.toULongLong(&ok);
    // Both tests are needed: toULongLong skips spaces around a number, which the pattern refuses,
    // while the pattern lets through numbers too large for 64 bits, which ok catches.
    return ok && whole(QStringLiteral("[0-9]+"), text) ? std::optional(n) : std::nullopt;
}

// The names, their order and the separators are part of what was signed: changing any of them
// makes existing feed signatures fail.
QByteArray feedMessage(const FeedEntry& entry) {
    const std::pair<const char*, QByteArray> fields[] = {
        {"version", entry.version.toUtf8()},
        {"build", entry.build.toUtf8()},
        {"url", entry.url.toUtf8()},
        {"file", entry.fileName.toUtf8()},
        {"size", QByteArray::number(entry.size)},
        {"sha256", entry.sha256.toHex()},
        {"expires", entry.expires.toUtf8()},
        {"notes", entry.notes.toUtf8()},
    };
    // Each value with its length in front: no value can pass for the end of another.
    QByteArray message(kFeedLabel);
    // Build "58" becomes the line "build:2:58". The length counts UTF-8 bytes, not characters, so
    // notes with accented letters give a larger number than their character count.
    for (const auto& [name, value] : fields) {
        message += name;
        message += ':' + QByteArray::number(value.size()) + ':' + value + '\n';
    }
    return message;
}

QByteArray packageMessage(const QByteArray& package) {
    QByteArray message;
    // Reserving the full length first means the package's bytes are copied once, without the
    // buffer growing on the way.
    message.reserve(qsizetype(std::strlen(kPackageLabel)) + package.size());
    message += kPackageLabel;
    message += package;
    return message;
}

bool ed25519Valid(const QByteArray& data, const QByteArray& signature, const QByteArray& publicKey) {
    // libsodium gets bare pointers and reads a fixed number of bytes from the key and the
    // signature, so both lengths must be tested before the call; the && order guarantees that.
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
    // A missing field, or one that is not a string, turns into an empty string here and is left to
    // the checks below. The notes have no check of their own, as they may be empty.
    entry.version = o.value("version").toString();
    entry.build = o.value("build").toString();
    entry.url = o.value("url").toString();
    entry.fileName = o.value("file").toString();
    entry.expires = o.value("expires").toString();
    entry.notes = o.value("notes").toString();
    QByteArray feedSignature = decodeSignature(o.value("feedSignature"));
    if (feedSignature.isEmpty()) {
        why = QStringLiteral("feed carries no valid feed signature");
        return std::nullopt;
    }
    // An address holds no spaces or control characters.
    if (!parseVersion(entry.version) || !buildNumber(entry.build) ||
        !whole(QStringLiteral("[^\\x00-\\x20\\x7f]+"), entry.url)) {
        why = QStringLiteral("feed lacks a version, build or url");
        return std::nullopt;
    }
    if (!safeFileName(entry.fileName)) {
        why = QStringLiteral("feed names no usable .deb package file name");
        return std::nullopt;
    }
    auto expiresAt = parseUtcTime(entry.expires);
    if (!expiresAt) {
        why = QStringLiteral("feed gives no expiry time");
        return std::nullopt;
    }
    entry.expiresAt = *expiresAt;
    // A missing or non-numeric size becomes -1 and fails the range test; 1.5 fails the floor test;
    // 0 passes. The upper bound is tested before the cast to an integer.
    double size = o.value("size").toDouble(-1);
    if (size < 0 || size > static_cast<double>(maxPackageBytes) || std::floor(size) != size) {
        why = QStringLiteral("feed gives an impossible size");
        return std::nullopt;
    }
    entry.size = static_cast<qint64>(size);
    QString digest = o.value("sha256").toString();
    // Only lowercase digits pass, which matches feedMessage: it writes the digest back with toHex,
    // also in lowercase.
    if (!whole(QStringLiteral("[0-9a-f]{64}"), digest)) {
        why = QStringLiteral("feed gives no SHA-256 of the package");
        return std::nullopt;
    }
    entry.sha256 = QByteArray::fromHex(digest.toLatin1());
    entry.signature = decodeSignature(o.value("signature"));
    if (entry.signature.isEmpty()) {
        why = QStringLiteral("feed's package signature is not an Ed25519 signature");
        return std::nullopt;
    }
    // This comes last because feedMessage needs the size and digest filled in above. The message
    // is built from the parsed values, not from the body's bytes, so spacing and key order in the
    // JSON do not matter, and a size written as 5e3 is checked as 5000.
    if (!ed25519Valid(feedMessage(entry), feedSignature, publicKey)) {
        why = QStringLiteral("feed signature check failed");
        return std::nullopt;
    }
    return entry;
}

bool packageMatches(const QByteArray& data, const FeedEntry& entry, const QByteArray& publicKey,
                    QString& why) {
    // The checks run from cheap to costly: a download cut short is refused by its length before
    // anything is hashed, and the signature check, which copies the whole package, comes last.
    if (data.size() != entry.size) {
        why = QStringLiteral("package size differs from the feed");
        return false;
    }
    if (sha256(data) != entry.sha256) {
        why = QStringLiteral("package SHA-256 differs from the feed");
        return false;
    }
    if (!ed25519Valid(packageMessage(data), entry.signature, publicKey)) {
        why = QStringLiteral("package signature check failed");
        return false;
    }
    return true;
}

bool isNewerThanRunning(const FeedEntry& entry, const QString& currentVersion,
                        const QString& currentBuild) {
    auto offered = parseVersion(entry.version);
    auto running = parseVersion(currentVersion);
    auto offeredBuild = buildNumber(entry.build);
    if (!offered || !offeredBuild) {
        return false;
    }
    // A running version that cannot be parsed counts as older than the offer, which leaves the
    // decision to the build numbers where there is one to compare.
    int order = running ? compareVersions(*offered, *running) : 1;
    if (order < 0) {
        return false;
    }
    // Once the offered version is not older, a known running build decides alone: 0.2.0 build 58
    // replaces 0.2.0 build 57, but 0.3.0 build 57 does not.
    if (auto runningBuild = buildNumber(currentBuild)) {
        return *offeredBuild > *runningBuild;
    }
    return order > 0;
}

}  // namespace sleevora::linux_qt
