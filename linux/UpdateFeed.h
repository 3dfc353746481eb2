#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace sleevora::linux_qt {

// The one update a feed describes, every field covered by the feed's signature. The format
// is described in docs/update-feed.md; tools/sleevora-sign-update writes it.
struct FeedEntry {
    QString version;           // dotted numbers, "0.2.0"
    QString build;             // decimal digits, "58"
    QString url;               // as written in the feed: absolute, or relative to the feed
    QString fileName;          // the name the package is kept under, "sleevora_0.2.0_amd64.deb"
    qint64 size = 0;           // the package's length in bytes
    QByteArray sha256;         // the package's digest, 32 raw bytes
    QString expires;           // as written in the feed, "2027-01-18T12:00:00Z"
    qint64 expiresAt = 0;      // the same, in seconds since the epoch
    QString notes;             // plain text, may be empty
    QByteArray signature;      // Ed25519 signature of the labelled package, 64 raw bytes
};

// Reads a feed and checks its feed signature against publicKey (32 raw bytes) before it
// returns anything. On failure, why says what was wrong.
std::optional<FeedEntry> readSignedFeed(const QByteArray& body, const QByteArray& publicKey,
                                        qint64 maxPackageBytes, QString& why);

// The bytes the feed signature covers: the feed's label line, then each signed field.
QByteArray feedMessage(const FeedEntry& entry);

// The bytes a package signature covers: the package label line, then the package's bytes.
// Neither kind of signed message can be read as the other.
QByteArray packageMessage(const QByteArray& package);

// Whether data is the package entry names: its size, its digest and its own signature.
bool packageMatches(const QByteArray& data, const FeedEntry& entry, const QByteArray& publicKey,
                    QString& why);

bool ed25519Valid(const QByteArray& data, const QByteArray& signature, const QByteArray& publicKey);

// A build number as the feed writes it (decimal digits only), or nothing.
std::optional<qulonglong> buildNumber(const QString& text);

// Whether entry is an update for the running build: never an older version, and a build
// number above the running one (build numbers only rise, so a replayed older feed is never
// newer). Without a running build number, a newer version is enough.
bool isNewerThanRunning(const FeedEntry& entry, const QString& currentVersion,
                        const QString& currentBuild);

}  // namespace sleevora::linux_qt
