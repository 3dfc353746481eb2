// links: sleevora::linux Qt6::Core
#include "linux/UpdateFeed.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>
#include <sodium.h>

#include <functional>

namespace sleevora::linux_qt {
namespace {

// A fresh signing key pair for each test, so no key is kept in the sources. The feed and the
// package are signed with the same pair, which is why only the signed message can tell the two
// kinds apart.
struct Keys {
    QByteArray publicKey = QByteArray(crypto_sign_PUBLICKEYBYTES, '\0');
    QByteArray secretKey = QByteArray(crypto_sign_SECRETKEYBYTES, '\0');
    Keys() {
        // sodium_init gives 0 the first time, 1 when it has already run and -1 on failure, so a
        // second Keys in the same process passes too.
        EXPECT_GE(sodium_init(), 0);
        // libsodium writes straight into these buffers, so both must already have their full
        // length.
        crypto_sign_keypair(reinterpret_cast<unsigned char*>(publicKey.data()),
                            reinterpret_cast<unsigned char*>(secretKey.data()));
    }
    QByteArray sign(const QByteArray& message) const {
        QByteArray signature(crypto_sign_BYTES, '\0');
        // The length output may be null because a detached signature has the fixed length
        // crypto_sign_BYTES.
        crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                             reinterpret_cast<const unsigned char*>(message.constData()),
                             static_cast<unsigned long long>(message.size()),
                             reinterpret_cast<const unsigned char*>(secretKey.constData()));
        return signature;
    }
};

// Starts like a Debian archive: 22 bytes of header text and 300 of filler, 322 in all.
const QByteArray kPackage = QByteArray("!<arch>\ndebian-binary ") + QByteArray(300, 'd');

// An entry whose size, hash and signature all belong to kPackage. The values are positional, so
// they must follow the order of FeedEntry's fields. The hash is kept as raw bytes here and turned
// into hex only in signedJson.
FeedEntry goodEntry(const Keys& keys) {
    return FeedEntry{"0.2.0", "58", "https://example.org/sleevora_0.2.0_amd64.deb",
                     "sleevora_0.2.0_amd64.deb", kPackage.size(),
                     QCryptographicHash::hash(kPackage, QCryptographicHash::Sha256),
                     "2027-01-18T12:00:00Z", 0, "notes\nmay hold newlines",
                     keys.sign(packageMessage(kPackage))};
}

// The feed's JSON for entry, with a valid feed signature over whatever entry holds: only the
// format checks can refuse it.
QByteArray signedJson(const FeedEntry& entry, const Keys& keys) {
    // The feed signature is made from the entry as it is now, so an edit must come before this
    // call. Hash and signatures travel as text: hex for the hash, base64 for the two signatures.
    QJsonObject o{{"version", entry.version}, {"build", entry.build}, {"url", entry.url},
                  {"file", entry.fileName}, {"size", entry.size},
                  {"sha256", QString::fromLatin1(entry.sha256.toHex())},
                  {"expires", entry.expires}, {"notes", entry.notes},
                  {"signature", QString::fromLatin1(entry.signature.toBase64())},
                  {"feedSignature", QString::fromLatin1(keys.sign(feedMessage(entry)).toBase64())}};
    return QJsonDocument(o).toJson();
}

TEST(UpdateFeedTest, RefusesEveryValueTheFormatDoesNotAllowEvenWhenSigned) {
    Keys keys;
    // Each case changes one field of a good entry and names a part of the expected message, so a
    // refusal for some other reason fails the test.
    struct Case {
        const char* name;
        std::function<void(FeedEntry&)> edit;
        const char* reason;  // empty: accepted
    };
    // The final newlines matter because a pattern ending in $ can match just before one. The name
    // lengths sit on both sides of the limit: 117 + 4 characters make 121 and are refused, 116 + 4
    // make 120 and pass.
    const Case cases[] = {
        {"the documented form", [](FeedEntry&) {}, ""},
        {"version with a final newline", [](FeedEntry& e) { e.version = "0.2.0\n"; }, "version, build or url"},
        {"build with a final newline", [](FeedEntry& e) { e.build = "58\n"; }, "version, build or url"},
        {"build with a sign", [](FeedEntry& e) { e.build = "+58"; }, "version, build or url"},
        {"url with a final newline", [](FeedEntry& e) { e.url += "\n"; }, "version, build or url"},
        {"url with a space", [](FeedEntry& e) { e.url = "https://example.org/a b.deb"; }, "version, build or url"},
        {"file with a final newline", [](FeedEntry& e) { e.fileName = "x.deb\n"; }, "file name"},
        {"a desktop entry as the file", [](FeedEntry& e) { e.fileName = "sleevora.desktop"; }, "file name"},
        {"a script behind a .deb", [](FeedEntry& e) { e.fileName = "x.deb.sh"; }, "file name"},
        {"a hidden file", [](FeedEntry& e) { e.fileName = ".x.deb"; }, "file name"},
        {"a file name of 121", [](FeedEntry& e) { e.fileName = QString(117, 'a') + ".deb"; }, "file name"},
        {"a file name of 120", [](FeedEntry& e) { e.fileName = QString(116, 'a') + ".deb"; }, ""},
        {"expiry with a final newline", [](FeedEntry& e) { e.expires += "\n"; }, "expiry"},
        {"expiry with an offset", [](FeedEntry& e) { e.expires = "2027-01-18T12:00:00+01:00"; }, "expiry"},
        {"expiry on no day", [](FeedEntry& e) { e.expires = "2027-02-30T12:00:00Z"; }, "expiry"},
        {"no expiry", [](FeedEntry& e) { e.expires = ""; }, "expiry"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, so one edit can't leak into the next.
        FeedEntry entry = goodEntry(keys);
        c.edit(entry);
        QString why;
        auto read = readSignedFeed(signedJson(entry, keys), keys.publicKey, qint64{512} << 20, why);
        if (std::string(c.reason).empty()) {
            // Must be an ASSERT: the lines below read through the result, which is empty after a
            // refusal.
            ASSERT_TRUE(read) << why.toStdString();
            EXPECT_EQ(read->fileName, entry.fileName);
            EXPECT_EQ(read->expiresAt, 1800273600);  // 2027-01-18T12:00:00Z
        } else {
            EXPECT_FALSE(read);
            // Looks for a part of the message only, so the rest of its wording may change.
            EXPECT_NE(why.toStdString().find(c.reason), std::string::npos) << why.toStdString();
        }
    }
}

TEST(UpdateFeedTest, ASignatureMadeForOneKindNeverPassesForTheOther) {
    Keys keys;
    FeedEntry entry = goodEntry(keys);
    QString why;
    // The control: the untouched entry passes, so the refusal below can come only from the swapped
    // signature.
    ASSERT_TRUE(packageMatches(kPackage, entry, keys.publicKey, why)) << why.toStdString();

    // The package's bytes signed bare, with no label: not a package signature.
    FeedEntry bare = entry;
    // Size and hash still fit the package, which leaves the signature as the only thing to refuse.
    bare.signature = keys.sign(kPackage);
    EXPECT_FALSE(packageMatches(kPackage, bare, keys.publicKey, why));
    EXPECT_EQ(why, "package signature check failed");

    // A package whose bytes are a feed message, signed as a package: its signature is no
    // feed signature for that message.
    QByteArray message = feedMessage(entry);
    QJsonObject feed = QJsonDocument::fromJson(signedJson(entry, keys)).object();
    // Only this field is replaced after signing. The key and the message are the right ones, but
    // the signature covers packageMessage(message) instead of the message itself.
    feed["feedSignature"] = QString::fromLatin1(keys.sign(packageMessage(message)).toBase64());
    EXPECT_FALSE(readSignedFeed(QJsonDocument(feed).toJson(), keys.publicKey, qint64{512} << 20, why));
    EXPECT_EQ(why, "feed signature check failed");
}

}  // namespace
}  // namespace sleevora::linux_qt
