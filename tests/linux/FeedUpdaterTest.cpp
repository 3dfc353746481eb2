// links: sleevora::linux sleevora::updates sleevora::platform_testing Qt6::Core Qt6::Network
#include "linux/FeedUpdater.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>

#include "platform/testing/ManualLoop.h"
#include "platform/testing/RecordingLog.h"
#include "updates/Updater.h"

namespace sleevora::linux_qt {
namespace {

using platform::testing::RecordingLog;

// The framework's windows, recorded; an offer is answered at once with installOnOffer.
class RecordingDriver final : public FeedUpdaterUserDriver {
public:
    // The offer is copied into offers before anything else runs, and the reply is given before
    // this returns, so the updater gets its answer inside its own call. Declined offers are
    // recorded as well: a test reads offers to see what was shown and opened to see what was
    // installed.
    void showUpdateFound(const UpdateOffer& offer, std::function<void(bool)> reply) override {
        offers.push_back(offer);
        // Calling an empty std::function throws std::bad_function_call, so tests that set no hook
        // must skip this step.
        if (beforeReply) {
            beforeReply(offer);
        }
        reply(installOnOffer);
    }
    void showUpToDate() override { ++upToDate; }
    void showError(const QString& message) override { errors.push_back(message); }
    void openPackage(const QString& path) override { opened.push_back(path); }

    bool installOnOffer = true;
    std::function<void(const UpdateOffer&)> beforeReply;  // what happens while the offer shows
    std::vector<UpdateOffer> offers;
    int upToDate = 0;
    std::vector<QString> errors;
    std::vector<QString> opened;
};

class RecordingDelegate final : public platform::UpdateUserDriverDelegate {
public:
    bool supportsGentleScheduledUpdateReminders() override { return true; }
    // Echoes its argument, so the framework may show a scheduled update only when the application
    // is in focus. Out of focus the answer is false and the update is left to the reminder.
    bool shouldShowScheduledUpdate(bool immediateFocus) override {
        asked.push_back(immediateFocus);
        return immediateFocus;
    }
    void willHandleShowingUpdate(bool frameworkShowsIt) override {
        handled.push_back(frameworkShowsIt);
    }
    void didReceiveUserAttention() override { ++attention; }
    void willFinishUpdateSession() override { ++finished; }

    std::vector<bool> asked;
    std::vector<bool> handled;
    int attention = 0;
    // Counts ended sessions over the life of this delegate. waitForSessions polls it, so a test
    // that runs several sessions without reset must wait for a running total.
    int finished = 0;
};

// Built from __FILE__, so the source tree has to be present where it was compiled: the server
// script and the signing tool are run from there.
std::filesystem::path sourceDir() {
    return std::filesystem::path(__FILE__).parent_path();
}

// Runs a program to its end; its standard output, or nothing when it failed.
std::optional<QByteArray> run(const QString& program, const QStringList& args) {
    // Callers must look at the result: ADD_FAILURE below marks the test as failed but lets it run
    // on, so a null result can reach code that expects output.
    QProcess p;
    p.start(program, args);
    // waitForFinished is false both after 30 s and when the program never started. The exit status
    // is tested before the exit code because the code means nothing after a crash.
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << " failed: " << p.readAllStandardError().toStdString();
        return std::nullopt;
    }
    return p.readAllStandardOutput();
}

QString signingTool() {
    return QString::fromStdString((sourceDir() / "../../tools/sleevora-sign-update").string());
}

// One https server with a self-signed certificate for the whole suite, serving a folder the
// tests write feeds and packages into; feeds are signed with the repository's signing tool
// and a key made by openssl.
class FeedUpdaterTest : public ::testing::Test {
protected:
    // The steps depend on each other: the folder comes first, then the certificate and the signing
    // key in it, then the public key read back from that key, and last the server, which needs the
    // certificate. Only www is handed to the server as its folder; the private keys lie beside it.
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "FeedUpdaterTest";
        static char* argv[] = {name, nullptr};
        // Qt keeps references to argc and argv for as long as the application object lives, hence
        // the statics above. An application that already exists is used as it is, since a process
        // may have only one.
        if (!QCoreApplication::instance()) {
            new QCoreApplication(argc, argv);
        }
        ASSERT_GE(sodium_init(), 0);
        dir = new QTemporaryDir();
        QDir(dir->path()).mkpath("www");
        ASSERT_TRUE(run("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt",
                                    "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                                    dir->filePath("key.pem"), "-out", dir->filePath("cert.pem"),
                                    "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                                    "subjectAltName=IP:127.0.0.1"}));
        ASSERT_TRUE(run("openssl", {"genpkey", "-algorithm", "ed25519", "-out", signingKey()}));
        auto key = run("python3", {signingTool(), "pubkey", signingKey()});
        ASSERT_TRUE(key);
        publicKey = key->trimmed();
        server = new QProcess();
        server->start("/usr/bin/python3", {QString::fromStdString((sourceDir() / "https_server.py").string()),
                                           dir->filePath("www"), dir->filePath("cert.pem"),
                                           dir->filePath("key.pem")});
        // The server's first line of output is its port, so waiting for output also waits until
        // there is a port to connect to. Any text that is not a number becomes 0 in toInt and
        // fails the check on port below.
        ASSERT_TRUE(server->waitForReadyRead(20000)) << server->readAllStandardError().toStdString();
        port = server->readLine().trimmed().toInt();
        ASSERT_GT(port, 0);
    }
    // Also runs after a set-up that stopped half way, when server may still be null. The process
    // is ended before deleting dir removes the folder it serves.
    static void TearDownTestSuite() {
        if (server) {
            server->kill();
            server->waitForFinished();
            delete server;
            server = nullptr;
        }
        delete dir;
        dir = nullptr;
    }

    // Used as a default argument of signedFeed, which is evaluated at each call, so it sees dir as
    // set by SetUpTestSuite.
    static QString signingKey() { return dir->filePath("signing.pem"); }
    static QString url(const QString& file) {
        return QStringLiteral("https://127.0.0.1:%1/%2").arg(port).arg(file);
    }
    // WriteOnly truncates, so putting a name again replaces what the server hands out under it;
    // several tests rely on this. The file is closed, and so flushed, on return. A failed ASSERT
    // leaves only this helper, not the test that called it.
    static void put(const QString& file, const QByteArray& data) {
        QFile f(dir->filePath("www/" + file));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }
    // A feed the signing tool signs for the package served as packageFile.
    static QJsonObject signedFeed(const QString& packageFile, const QString& version,
                                  const QString& build, const QString& packageUrl = {},
                                  const QString& key = signingKey(), const QString& notes = {},
                                  const QStringList& extra = {}) {
        // The tool reads the package from the served folder, so put has to come first, and the
        // feed describes the bytes that are there at this moment. Without packageUrl the url is
        // the bare file name, which resolves next to the feed.
        auto out = run("python3", QStringList{signingTool(), "feed", key,
                                              dir->filePath("www/" + packageFile), "--version",
                                              version, "--build", build, "--url",
                                              packageUrl.isEmpty() ? packageFile : packageUrl,
                                              "--notes", notes} + extra);
        return out ? QJsonDocument::fromJson(*out).object() : QJsonObject();
    }
    // The signing tool's package signature of a file.
    static QJsonValue packageSignature(const QString& file) {
        // Signs the file's bytes as a package, which is a different kind of signature from the one
        // signedFeed asks for. The refusal test puts such a signature where a feed signature
        // belongs.
        auto out = run("python3", {signingTool(), "package", signingKey(), file});
        return out ? QJsonValue(QString::fromLatin1(out->trimmed())) : QJsonValue();
    }
    static void publish(const QString& feedName, const QJsonObject& feed) {
        put(feedName, QJsonDocument(feed).toJson());
    }

    // Options for a controller the update model makes (it brings the feed and the key).
    FeedUpdaterOptions options(bool automatic) {
        // A number for each call gives each controller its own settings and downloads, so no stamp
        // or kept package carries over from another test.
        static int n = 0;
        QString home = dir->filePath(QStringLiteral("model%1").arg(++n));
        FeedUpdaterOptions o;
        o.currentVersion = "0.1.0";
        o.currentBuild = "1";
        o.downloadFolder = home + "/downloads";
        o.settingsFile = home + "/updates.conf";
        o.caFile = dir->filePath("cert.pem");
        o.log = log;
        // Reads focused through the fixture at each question, so a test may change it after the
        // updater is made, and the fixture must outlive the updater.
        o.inImmediateFocus = [this] { return focused; };
        // The temporary QSettings writes its file when it is destroyed at the end of this
        // statement, so the flag is on disk before a controller opens the same file.
        QSettings(o.settingsFile, QSettings::IniFormat).setValue("updates/automaticChecks", automatic);
        return o;
    }

    struct Setup {
        bool automatic = false;
        bool trustTestCa = true;
        std::optional<qint64> lastCheck;
        // Tested with isNull, not isEmpty: a key that is empty but not null would be passed on as
        // given.
        QByteArray key;  // the suite's signing key when null
        QString home;    // a fresh folder when empty
        std::chrono::milliseconds feedDeadline = std::chrono::minutes(2);
        std::chrono::milliseconds packageDeadline = std::chrono::minutes(30);
    };

    // An updater of feedName; adjust changes the setup from its defaults.
    std::unique_ptr<FeedUpdater> makeUpdater(const QString& feedName,
                                             const std::function<void(Setup&)>& adjust = {}) {
        Setup setup;
        if (adjust) {
            adjust(setup);
        }
        // Counts only updaters without a home of their own. Passing the same home twice is how a
        // test lets a second updater find the settings and packages of the first.
        static int n = 0;
        QString home = setup.home.isEmpty() ? dir->filePath(QStringLiteral("run%1").arg(++n)) : setup.home;
        // These two members follow the latest updater made, so downloadsEmpty, downloaded and
        // lastCheck look into that one's folder and settings, not an earlier one's.
        downloads = home + "/downloads";
        settingsFile = home + "/updates.conf";
        FeedUpdaterOptions o;
        o.feedUrl = QUrl(url(feedName));
        o.publicKeyBase64 = setup.key.isNull() ? publicKey : setup.key;
        o.currentVersion = "0.1.0";
        o.currentBuild = "1";
        o.downloadFolder = downloads;
        o.settingsFile = settingsFile;
        o.caFile = setup.trustTestCa ? dir->filePath("cert.pem") : QString();
        o.log = log;
        o.inImmediateFocus = [this] { return focused; };
        o.feedDeadline = setup.feedDeadline;
        o.packageDeadline = setup.packageDeadline;
        {
            // The inner scope matters: QSettings saves when it is destroyed, which has to happen
            // before the updater below reads the file. Without a lastCheck the key stays absent,
            // which stands for never checked and is not the same as 0.
            QSettings settings(o.settingsFile, QSettings::IniFormat);
            settings.setValue("updates/automaticChecks", setup.automatic);
            if (setup.lastCheck) {
                settings.setValue("updates/lastCheck", *setup.lastCheck);
            }
        }
        // Hands over the driver and delegate of this moment, so reset has to be called before
        // makeUpdater; the other way round, the test would look at recorders nobody writes to.
        return std::make_unique<FeedUpdater>(o, driver, delegate);
    }

    // Runs the event loop until target update sessions have ended, or 20 s pass.
    void waitForSessions(int target) {
        // Running out of time is not reported here, so tests check finished, or what the session
        // should have left behind, after the wait.
        waitUntil([&] { return delegate->finished >= target; });
    }
    // The condition is tested before any event is processed, so one that already holds returns at
    // once. The 50 ms limit one round of event handling; the 20 s limit the whole wait.
    void waitUntil(const std::function<bool()>& done) {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < 20000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
    }
    // Replaces the recorders rather than clearing them, so counts start at zero for the next case.
    // It leaves focused, downloads and settingsFile alone.
    void reset() {
        driver = std::make_shared<RecordingDriver>();
        delegate = std::make_shared<RecordingDelegate>();
        log = std::make_shared<RecordingLog>();
    }

    bool downloadsEmpty() const { return QDir(downloads).isEmpty(); }
    // Hidden files are listed too, so an unfinished save under a name with a leading dot shows up
    // in a comparison.
    QStringList downloaded() const { return QDir(downloads).entryList(QDir::Files | QDir::Hidden); }
    // Opens the settings anew at each call and keeps a missing stamp (null) apart from a stored 0,
    // so a test can tell "never stamped" from "stamped long ago".
    std::optional<qint64> lastCheck() const {
        QVariant v = QSettings(settingsFile, QSettings::IniFormat).value("updates/lastCheck");
        return v.isValid() ? std::optional(v.toLongLong()) : std::nullopt;
    }
    std::string logText() const {
        std::string text;
        for (const auto& line : log->lines()) {
            text += line.message + "\n";
        }
        return text;
    }

    static inline QByteArray publicKey;
    static inline QTemporaryDir* dir = nullptr;
    static inline QProcess* server = nullptr;
    static inline int port = 0;

    std::shared_ptr<RecordingDriver> driver = std::make_shared<RecordingDriver>();
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::shared_ptr<RecordingLog> log = std::make_shared<RecordingLog>();
    QString downloads;
    QString settingsFile;
    bool focused = false;
};

TEST_F(FeedUpdaterTest, TheSigningToolReadsKeysThatOpensslMakes) {
    // The DER form of an Ed25519 public key is 44 bytes, a fixed 12-byte header and then the 32
    // bytes of the key, so the last 32 are what the tool must print in base64.
    auto der = run("openssl", {"pkey", "-in", signingKey(), "-pubout", "-outform", "DER"});
    ASSERT_TRUE(der);
    EXPECT_EQ(publicKey, der->right(32).toBase64());
}

TEST_F(FeedUpdaterTest, OffersOnlyANewerSignedBuildAndOpensTheVerifiedPackage) {
    // An offer needs a higher build and a version that is not lower. Against 0.1.0 (1), 0.0.9 (99)
    // fails on the version and 0.2.0 (0) on the build, while 0.1 (2) passes because 0.1 and 0.1.0
    // count as equal.
    struct Case {
        const char* name;
        const char* version;
        const char* build;
        bool offered;
    };
    // The running build is 0.1.0 (1).
    const Case cases[] = {
        {"newer version and build", "0.2.0", "2", true},
        {"same version, newer build", "0.1", "2", true},
        {"the running build's own feed", "0.1.0", "1", false},
        {"an older signed feed replayed", "0.0.9", "0", false},
        {"older version, higher build", "0.0.9", "99", false},
        {"newer version on an older build", "0.2.0", "0", false},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        QByteArray package = QByteArray("package ") + c.version + QByteArray(4096, 'x');
        QString feedName = QStringLiteral("order%1.json").arg(++i);
        QString packageName = QStringLiteral("order%1.deb").arg(i);
        put(packageName, package);
        // The notes carry markup, an ampersand, quotes and a line break, to show that they come
        // through the tool, the JSON and the offer unchanged.
        publish(feedName, signedFeed(packageName, c.version, c.build, {}, signingKey(),
                                     "<b>Faster</b> & \"smaller\"\nsecond line"));
        auto updater = makeUpdater(feedName);
        std::vector<bool> canCheck;
        auto sub = updater->observeCanCheckForUpdates(
            [&] { canCheck.push_back(updater->canCheckForUpdates()); });
        updater->checkForUpdates();
        waitForSessions(1);
        ASSERT_EQ(delegate->finished, 1);
        EXPECT_TRUE(driver->errors.empty()) << logText();
        // Exactly two calls: false as the check starts and true as it ends. Subscribing alone must
        // not call the observer, or a third entry would come first.
        EXPECT_EQ(canCheck, (std::vector<bool>{false, true}));
        if (c.offered) {
            ASSERT_EQ(driver->offers.size(), 1u);
            EXPECT_EQ(driver->offers[0].version, c.version);
            EXPECT_EQ(driver->offers[0].build, c.build);
            EXPECT_EQ(driver->offers[0].notes, "<b>Faster</b> & \"smaller\"\nsecond line");
            EXPECT_EQ(delegate->handled, std::vector<bool>{true});
            EXPECT_EQ(delegate->attention, 1);
            ASSERT_EQ(driver->opened.size(), 1u);
            EXPECT_EQ(QFileInfo(driver->opened[0]).fileName(), packageName);
            QFile kept(driver->opened[0]);
            ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
            EXPECT_EQ(kept.readAll(), package);
            EXPECT_EQ(driver->upToDate, 0);
        } else {
            // The user asked for this check, so being up to date is said once; a background check
            // stays silent about it.
            EXPECT_TRUE(driver->offers.empty());
            EXPECT_EQ(driver->upToDate, 1);
            EXPECT_TRUE(downloadsEmpty());
        }
    }
}

TEST_F(FeedUpdaterTest, RefusesFeedsAndPackagesThatDoNotVerify) {
    QString otherKey = dir->filePath("other.pem");
    ASSERT_TRUE(run("python3", {signingTool(), "keygen", otherKey}));
    // An older release, genuinely signed, and the new one its feed names.
    QByteArray older = QByteArray("release 0.0.9 ") + QByteArray(2048, 'o');
    QByteArray package = QByteArray("release 0.2.0 ") + QByteArray(2048, 'p');
    put("older.deb", older);
    put("real.deb", package);
    QJsonObject olderFeed = signedFeed("older.deb", "0.0.9", "0");
    QJsonObject feed = signedFeed("real.deb", "0.2.0", "2");
    // Changes one field of a genuine feed and keeps its signatures, so a refusal is due to that
    // field alone.
    auto edited = [&](const char* field, const QJsonValue& value) {
        QJsonObject copy = feed;
        copy[field] = value;
        return copy;
    };
    // The feed an attacker holding only package signatures makes: they have the signing
    // tool's package signature of their package, and of a file holding a feed message.
    QByteArray evil = QByteArray("attacker's 9.9.9 ") + QByteArray(1024, 'e');
    put("evil.deb", evil);
    FeedEntry evilEntry{"9.9.9", "999", "evil.deb", "evil.deb", evil.size(),
                        QCryptographicHash::hash(evil, QCryptographicHash::Sha256),
                        "2099-01-01T00:00:00Z", 0, "", {}};
    // This file holds the very message a feed signature covers, so its package signature is made
    // from the same content by the right key. The case passes only if the two kinds of signature
    // can't stand in for each other.
    put("evil-feed-message.bin", feedMessage(evilEntry));
    QJsonObject forged{{"version", evilEntry.version}, {"build", evilEntry.build},
                       {"url", evilEntry.url}, {"file", evilEntry.fileName},
                       {"size", evilEntry.size}, {"sha256", QString(evilEntry.sha256.toHex())},
                       {"expires", evilEntry.expires}, {"notes", ""},
                       {"signature", packageSignature(dir->filePath("www/evil.deb"))},
                       {"feedSignature", packageSignature(dir->filePath("www/evil-feed-message.bin"))}};

    struct Case {
        const char* name;
        QJsonObject feed;
        const char* reason;  // in the log line
    };
    // The expired feed and the plain http one are properly signed, so only their own rule can
    // refuse them. The edited file name that leaves the folder expects the file name reason, not a
    // failed signature, so the name has to be judged before the signature. The edited size is 2063
    // where the package has 14 + 2048 = 2062 bytes.
    const Case cases[] = {
        {"signed by another key", signedFeed("real.deb", "0.2.0", "2", {}, otherKey),
         "feed signature check failed"},
        {"a package signature of a feed message", forged, "feed signature check failed"},
        {"past its expiry",
         signedFeed("real.deb", "0.2.0", "2", {}, signingKey(), {}, {"--expires", "2020-01-01T00:00:00Z"}),
         "feed expired at 2020-01-01T00:00:00Z"},
        {"expiry edited", edited("expires", "2099-01-01T00:00:00Z"), "feed signature check failed"},
        {"an unsigned feed naming an older signed package as new",
         {{"version", "9.0"}, {"build", "99"}, {"url", "older.deb"}, {"size", older.size()},
          {"signature", olderFeed["signature"]}},
         "no valid feed signature"},
        {"version edited", edited("version", "9.0"), "feed signature check failed"},
        {"build edited", edited("build", "99"), "feed signature check failed"},
        {"url edited to the older package", edited("url", "older.deb"), "feed signature check failed"},
        {"file name edited", edited("file", "other.deb"), "feed signature check failed"},
        {"file name that leaves the download folder", edited("file", "../../.profile"),
         "no usable .deb package file name"},
        {"size edited", edited("size", package.size() + 1), "feed signature check failed"},
        {"digest edited", edited("sha256", olderFeed["sha256"]), "feed signature check failed"},
        {"notes edited", edited("notes", "Install <a href=\"x\">this</a>"), "feed signature check failed"},
        {"package over plain http",
         signedFeed("real.deb", "0.2.0", "2", QStringLiteral("http://127.0.0.1:%1/real.deb").arg(port)),
         "not https"},
        {"feed is not JSON", {}, "not a JSON object"},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        QString feedName = QStringLiteral("refuse%1.json").arg(++i);
        // The empty object marks the case without JSON. Publishing it would serve an empty but
        // valid JSON object, which would test a different reason.
        if (c.feed.isEmpty()) {
            put(feedName, "<html>moved</html>");
        } else {
            publish(feedName, c.feed);
        }
        auto updater = makeUpdater(feedName);
        updater->checkForUpdates();
        waitForSessions(1);
        ASSERT_EQ(delegate->finished, 1);
        EXPECT_TRUE(driver->offers.empty());
        EXPECT_TRUE(driver->opened.empty());
        EXPECT_EQ(driver->errors.size(), 1u);
        // One refusal gives one log line. The check is an ASSERT because the lines below index the
        // first entry.
        ASSERT_EQ(log->lines().size(), 1u);
        EXPECT_EQ(log->lines()[0].category, "updates");
        EXPECT_NE(log->lines()[0].message.find(c.reason), std::string::npos) << log->lines()[0].message;
        EXPECT_TRUE(downloadsEmpty());
        EXPECT_TRUE(updater->canCheckForUpdates());
    }
}

TEST_F(FeedUpdaterTest, APackageOtherThanTheSignedOneIsRefused) {
    // The feed is genuine; what the server hands out under its address is not.
    QByteArray package = QByteArray("release 0.2.0 ") + QByteArray(2048, 'p');
    QByteArray older = QByteArray("release 0.0.9 ") + QByteArray(2048, 'o');
    QByteArray longer = package + "!";
    // Both are 14 + 2048 = 2062 bytes. With unequal lengths the size check could refuse the older
    // release, and the digest check would go untested.
    ASSERT_EQ(older.size(), package.size());
    struct Case {
        const char* name;
        QByteArray served;
        const char* reason;
    };
    const Case cases[] = {
        {"an older release of the same length with its own valid signature", older, "SHA-256 differs"},
        {"a byte appended", longer, "larger than"},
        {"cut short", package.left(100), "size differs"},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        QString name = QStringLiteral("swapped%1.deb").arg(++i);
        // The order of put, sign and put again makes the case: the feed is signed for the real
        // package, and only then are the bytes under that name exchanged.
        put(name, package);
        QJsonObject feed = signedFeed(name, "0.2.0", "2");
        put(name, c.served);
        publish(QStringLiteral("swapped%1.json").arg(i), feed);
        auto updater = makeUpdater(QStringLiteral("swapped%1.json").arg(i));
        updater->checkForUpdates();
        waitForSessions(1);
        EXPECT_TRUE(driver->offers.empty());
        EXPECT_EQ(driver->errors.size(), 1u);
        EXPECT_NE(logText().find(c.reason), std::string::npos) << logText();
        EXPECT_TRUE(downloadsEmpty());
    }
}

TEST_F(FeedUpdaterTest, InstallingRefusesAKeptPackageChangedSinceItsCheck) {
    QByteArray package = QByteArray("kept package ") + QByteArray(1024, 'k');
    put("changed.deb", package);
    publish("changed.json", signedFeed("changed.deb", "0.2.0", "2"));
    // Runs after the download was verified and before the driver answers yes. The text before the
    // run of k is 13 bytes long, so offset 20 turns one k into X and the length stays 1037; only
    // the digest can tell. ReadWrite keeps the rest of the file, where WriteOnly would empty it.
    driver->beforeReply = [](const UpdateOffer& offer) {
        QFile file(offer.packagePath);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.seek(20);
        file.write("X");
    };
    auto updater = makeUpdater("changed.json");
    updater->checkForUpdates();
    waitForSessions(1);
    ASSERT_EQ(driver->offers.size(), 1u);
    EXPECT_TRUE(driver->opened.empty());
    EXPECT_EQ(driver->errors.size(), 1u);
    EXPECT_NE(logText().find("changed on disk: package SHA-256 differs"), std::string::npos) << logText();
    EXPECT_TRUE(downloadsEmpty()) << downloaded().join(' ').toStdString();
}

// The updaters here share one home, which is how the highest verified build outlives the updater
// that saw it. After build 5, feeds for 3 and 1 are refused although 3 is newer than the running
// build, and 5 itself is accepted again because equal is not below.
TEST_F(FeedUpdaterTest, AFeedBelowTheHighestBuildVerifiedChangesNothing) {
    QString home = dir->filePath("replay");
    driver->installOnOffer = false;
    put("replay5.deb", QByteArray("release 0.5.0 ") + QByteArray(700, '5'));
    put("replay3.deb", QByteArray("release 0.3.0 ") + QByteArray(700, '3'));
    put("replay1.deb", QByteArray("release 0.1.0 ") + QByteArray(700, '1'));
    QJsonObject newest = signedFeed("replay5.deb", "0.5.0", "5");
    // Build 5 is found and waits, declined for now, in the updates folder.
    publish("replay.json", newest);
    auto first = makeUpdater("replay.json", [&](Setup& s) { s.home = home; });
    first->checkForUpdates();
    waitForSessions(1);
    ASSERT_EQ(driver->offers.size(), 1u) << logText();
    ASSERT_EQ(downloaded(), QStringList{"replay5.deb"});
    // A missing stamp becomes -1, which no later lastCheck equals, not even a missing one, so the
    // comparison in the loop can't pass by both being absent.
    const qint64 checked = lastCheck().value_or(-1);
    // Ends the first updater before others work on the same settings and downloads. This is the
    // pointer's reset, not the fixture's, so the recorders stay.
    first.reset();

    struct Case {
        const char* name;
        QJsonObject feed;
    };
    // Both genuinely signed, both still fresh: one still newer than the running build 1, one
    // the running build's own.
    const Case cases[] = {
        {"an older update", signedFeed("replay3.deb", "0.3.0", "3")},
        {"the running build's feed", signedFeed("replay1.deb", "0.1.0", "1")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        driver->installOnOffer = false;
        publish("replay.json", c.feed);
        auto updater = makeUpdater("replay.json", [&](Setup& s) { s.home = home; });
        updater->checkForUpdates();
        waitForSessions(1);
        EXPECT_TRUE(driver->offers.empty());
        EXPECT_EQ(driver->upToDate, 0);
        // For the feed of build 1 the usual answer would be "up to date", as that is the running
        // build. Having seen build 5, the updater must report an error instead and leave the kept
        // package and the stamp as they were.
        EXPECT_EQ(driver->errors, std::vector<QString>{"The update feed is older than one seen before."});
        EXPECT_NE(logText().find("below build 5 verified before"), std::string::npos) << logText();
        EXPECT_EQ(downloaded(), QStringList{"replay5.deb"});
        EXPECT_EQ(lastCheck(), checked);
    }

    // The newest feed, served again, is still good.
    reset();
    publish("replay.json", newest);
    auto again = makeUpdater("replay.json", [&](Setup& s) { s.home = home; });
    again->checkForUpdates();
    waitForSessions(1);
    EXPECT_EQ(driver->offers.size(), 1u) << logText();
}

// The limit is 1048576 bytes. A million bytes of notes and a few hundred of other fields stay
// below it, while 2 MiB (2097152) and more go over.
TEST_F(FeedUpdaterTest, AFeedLargerThanItsLimitIsStoppedWhetherOrNotItsLengthIsAnnounced) {
    QByteArray package = QByteArray("small package ") + QByteArray(100, 's');
    put("sized.deb", package);
    struct Case {
        qint64 notesBytes;
        bool accepted;
    };
    // Signed feeds: just under the limit, and 2, 4 and 8 MiB of notes.
    const Case cases[] = {
        {1000 * 1000, true}, {qint64{2} << 20, false}, {qint64{4} << 20, false}, {qint64{8} << 20, false}};
    for (const auto& c : cases) {
        QString name = QStringLiteral("sized%1.json").arg(c.notesBytes);
        // Notes of this size go through a file, since Linux allows a single command-line argument
        // no more than 128 KiB. It must be closed before the tool runs, or buffered bytes would be
        // missing.
        QFile notes(dir->filePath("notes.txt"));
        ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
        notes.write(QByteArray(c.notesBytes, 'n'));
        notes.close();
        // The url ../sized.deb suits both places the feed is served from: below unsized/ it goes
        // up one folder, and at the root the two dots have nothing to remove, so both lead to
        // /sized.deb.
        QJsonObject feed = signedFeed("sized.deb", "0.2.0", "2", "../sized.deb", signingKey(), {},
                                      {"--notes-file", notes.fileName()});
        // An empty object means the tool failed; going on would test the refusal of a feed without
        // fields instead of the size limit.
        ASSERT_FALSE(feed.isEmpty());
        // Compact: the served body is the notes and a few hundred bytes.
        put(name, QJsonDocument(feed).toJson(QJsonDocument::Compact));
        for (const char* path : {"", "unsized/"}) {
            SCOPED_TRACE(std::to_string(c.notesBytes) + " bytes of notes, served at /" + path);
            reset();
            driver->installOnOffer = false;
            auto updater = makeUpdater(path + name);
            updater->checkForUpdates();
            waitForSessions(1);
            ASSERT_EQ(delegate->finished, 1);
            if (c.accepted) {
                EXPECT_EQ(driver->offers.size(), 1u) << logText();
                EXPECT_TRUE(driver->errors.empty());
            } else {
                EXPECT_TRUE(driver->offers.empty());
                EXPECT_EQ(driver->errors, std::vector<QString>{"The update feed could not be loaded."});
                EXPECT_NE(logText().find("larger than 1048576 bytes"), std::string::npos) << logText();
            }
        }
    }
}

TEST_F(FeedUpdaterTest, ATricklingTransferEndsAtItsDeadline) {
    using std::chrono::milliseconds;
    QByteArray package = QByteArray("slow package ") + QByteArray(2000, 's');
    put("slow.deb", package);
    publish("slow-feed.json", signedFeed("slow.deb", "0.2.0", "2", "trickle/slow.deb"));
    // Served a byte every 100 ms: the feed alone would take minutes, and never stalls long
    // enough for the no-data time-out.
    put("fast-feed.json", QJsonDocument(signedFeed("slow.deb", "0.2.0", "2", "trickle/slow.deb")).toJson());
    struct Case {
        const char* name;
        QString feed;
        milliseconds feedDeadline;
        milliseconds packageDeadline;
        const char* message;
    };
    // Each case shortens one deadline to 1.5 s and leaves the other at minutes, so an early end
    // can come only from the deadline under test. The message shows which of the two transfers it
    // stopped.
    const Case cases[] = {
        {"the feed trickles", "trickle/slow-feed.json", milliseconds(1500), std::chrono::minutes(30),
         "The update feed could not be loaded."},
        {"the package trickles", "fast-feed.json", std::chrono::minutes(2), milliseconds(1500),
         "The update could not be downloaded."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        auto updater = makeUpdater(c.feed, [&](Setup& s) { s.feedDeadline = c.feedDeadline; s.packageDeadline = c.packageDeadline; });
        QElapsedTimer t;
        t.start();
        updater->checkForUpdates();
        // The check has only begun here: no events have run since the call, and a second check
        // must already be barred.
        EXPECT_FALSE(updater->canCheckForUpdates());
        waitForSessions(1);
        qint64 elapsed = t.elapsed();
        ASSERT_EQ(delegate->finished, 1);
        EXPECT_GE(elapsed, 1400);  // coarse timers may fire a little early
        // Well under the 20 s after which waitForSessions gives up, so a session that never ended
        // can't pass for one that met its deadline.
        EXPECT_LT(elapsed, 6000);
        EXPECT_EQ(driver->errors, std::vector<QString>{c.message});
        EXPECT_NE(logText().find("took longer than 1.5 s"), std::string::npos) << logText();
        EXPECT_TRUE(updater->canCheckForUpdates());
        EXPECT_TRUE(downloadsEmpty());
        // No lastCheck was set up, so a check that failed must leave the key absent.
        EXPECT_EQ(lastCheck(), std::nullopt);
    }
}

TEST_F(FeedUpdaterTest, StampsTheLastCheckOnlyWhenACheckCompletes) {
    QByteArray package = QByteArray("stamped") + QByteArray(300, 't');
    put("stamp.deb", package);
    publish("stamp-new.json", signedFeed("stamp.deb", "0.2.0", "2"));
    publish("stamp-current.json", signedFeed("stamp.deb", "0.1.0", "1"));
    // 25 hours back, 90000 s, so the old stamp can't be confused with a new one. Automatic checks
    // are off by default in makeUpdater, so the only check is the one the test asks for.
    qint64 earlier = QDateTime::currentSecsSinceEpoch() - 25 * 3600;
    struct Case {
        const char* name;
        QString feed;
        bool stamped;
    };
    const Case cases[] = {
        {"up to date", "stamp-current.json", true},
        {"an update found and kept", "stamp-new.json", true},
        {"the feed is missing", "missing.json", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        driver->installOnOffer = false;
        auto updater = makeUpdater(c.feed, [&](Setup& s) { s.lastCheck = earlier; });
        // Taken before the check starts, so a new stamp must lie between this and the time of the
        // comparison. Seconds are compared, hence bounds that include equality.
        qint64 before = QDateTime::currentSecsSinceEpoch();
        updater->checkForUpdates();
        // Not stamped as the check starts.
        EXPECT_EQ(lastCheck(), earlier);
        waitForSessions(1);
        ASSERT_EQ(delegate->finished, 1);
        if (c.stamped) {
            EXPECT_GE(lastCheck().value_or(0), before);
            EXPECT_LE(lastCheck().value_or(0), QDateTime::currentSecsSinceEpoch());
        } else {
            // A failed check leaves the earlier stamp: the next hourly look tries again.
            EXPECT_EQ(lastCheck(), earlier);
        }
    }
}

TEST_F(FeedUpdaterTest, KeepsOnlyTheNewestVerifiedPackage) {
    QString home = dir->filePath("keep-one");
    // No updater has run in this home yet, so the folder has to be made here for the leftover to
    // be created.
    QDir().mkpath(home + "/downloads");
    // Left by an interrupted save.
    QFile leftover(home + "/downloads/.sleevora_0.2.0_amd64.deb.aB3dE");
    ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
    leftover.close();
    driver->installOnOffer = false;
    const std::pair<const char*, const char*> releases[] = {{"0.2.0", "2"}, {"0.3.0", "3"}};
    for (const auto& [version, build] : releases) {
        SCOPED_TRACE(version);
        QString name = QStringLiteral("sleevora_%1_amd64.deb").arg(version);
        put(name, QByteArray("release ") + version + QByteArray(500, 'k'));
        publish("keep.json", signedFeed(name, version, build));
        // The delegate is not reset between the two releases, so finished goes on counting: the
        // first round waits for 1, the second for 2.
        int sessions = delegate->finished;
        auto updater = makeUpdater("keep.json", [&](Setup& s) { s.home = home; });
        updater->checkForUpdates();
        waitForSessions(sessions + 1);
        // The first round shows that the leftover is gone, the second that 0.3.0 took the place of
        // 0.2.0. Both packages were declined, so keeping them does not depend on installing.
        EXPECT_EQ(downloaded(), QStringList{name});
    }
}

TEST_F(FeedUpdaterTest, AServerOutsideTheTrustedCertificatesIsRefused) {
    QByteArray package("pkg");
    put("untrusted.deb", package);
    publish("untrusted.json", signedFeed("untrusted.deb", "9.0", "9"));
    // The feed is signed by the suite's key and is newer than the running build, so the unknown
    // certificate is the only thing left to refuse.
    auto updater = makeUpdater("untrusted.json", [&](Setup& s) { s.trustTestCa = false; });
    updater->checkForUpdates();
    waitForSessions(1);
    EXPECT_TRUE(driver->offers.empty());
    EXPECT_EQ(driver->errors.size(), 1u);
    EXPECT_EQ(log->lines().size(), 1u);
}

TEST_F(FeedUpdaterTest, AScheduledUpdateOutOfFocusWaitsForTheMenuReminder) {
    QByteArray package = QByteArray("scheduled") + QByteArray(512, 's');
    put("scheduled.deb", package);
    publish("scheduled.json", signedFeed("scheduled.deb", "0.3.0", "3"));
    // Automatic checks on and never checked before: the updater looks as soon as it starts.
    auto updater = makeUpdater("scheduled.json", [&](Setup& s) { s.automatic = true; });
    // Waits for the handling decision and not for an ended session, because the update found is
    // held back for the reminder. Out of focus the delegate is asked with false, answers false,
    // and no offer appears.
    waitUntil([&] { return !delegate->handled.empty(); });
    EXPECT_EQ(delegate->asked, std::vector<bool>{false});
    EXPECT_EQ(delegate->handled, std::vector<bool>{false});
    EXPECT_TRUE(driver->offers.empty());
    EXPECT_TRUE(updater->canCheckForUpdates());

    // The reminder's button: the waiting update shows without another download.
    driver->installOnOffer = false;
    // No events are processed between this call and the checks below, so the offer has to be shown
    // within the call, from the package already kept.
    updater->checkForUpdates();
    ASSERT_EQ(driver->offers.size(), 1u);
    EXPECT_EQ(driver->offers[0].version, "0.3.0");
    EXPECT_EQ(delegate->handled, (std::vector<bool>{false, true}));
    EXPECT_EQ(delegate->attention, 1);
    // The scheduled find and its later showing belong to one session, so the count is 1 and not 2.
    EXPECT_EQ(delegate->finished, 1);
    EXPECT_TRUE(driver->opened.empty());
}

TEST_F(FeedUpdaterTest, AScheduledCheckShowsNothingWhenUpToDateAndKeepsTheFlag) {
    put("x.deb", "x");
    publish("current.json", signedFeed("x.deb", "0.1.0", "1"));
    auto updater = makeUpdater("current.json");
    EXPECT_FALSE(updater->automaticallyChecksForUpdates());
    updater->setAutomaticallyChecksForUpdates(true);
    EXPECT_TRUE(updater->automaticallyChecksForUpdates());
    // Takes the background route: the feed names the running build, and unlike checkForUpdates
    // this must not tell the user so.
    updater->checkInBackground();
    waitForSessions(1);
    EXPECT_EQ(delegate->finished, 1);
    EXPECT_EQ(driver->upToDate, 0);
    EXPECT_TRUE(driver->errors.empty());
}

TEST_F(FeedUpdaterTest, ChecksOnItsOwnOnlyWhenADayHasPassed) {
    QByteArray package = QByteArray("daily") + QByteArray(256, 'd');
    put("daily.deb", package);
    publish("daily.json", signedFeed("daily.deb", "0.4.0", "4"));
    // Set on the fixture, which reset does not touch, so it holds for all cases: the delegate
    // answers true and the driver sees the offer.
    focused = true;
    qint64 now = QDateTime::currentSecsSinceEpoch();
    struct Case {
        const char* name;
        bool automatic;
        qint64 lastCheck;
        bool checks;
    };
    // The limit lies between 3600 s and 90000 s. In the last case the stamp of 0 is written to the
    // settings as a very old check, so one would be overdue and only the switch holds it back.
    const Case cases[] = {
        {"checked an hour ago", true, now - 3600, false},
        {"checked 25 hours ago", true, now - 25 * 3600, true},
        {"automatic checks off", false, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        auto updater = makeUpdater("daily.json", [&](Setup& s) { s.automatic = c.automatic; s.lastCheck = c.lastCheck; });
        // Long enough for a local check to run its course several times over.
        QElapsedTimer t;
        t.start();
        // Where a check is due, the loop ends at the first offer and 20 s is only the upper limit.
        // Where none is due, it runs the full 1.5 s, since an absence can be shown only by
        // waiting.
        while (t.elapsed() < (c.checks ? 20000 : 1500) && driver->offers.empty()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        EXPECT_EQ(driver->offers.size(), c.checks ? 1u : 0u);
        // In focus, the framework shows the scheduled update itself.
        EXPECT_EQ(delegate->handled, c.checks ? std::vector<bool>{true} : std::vector<bool>{});
    }
}

TEST_F(FeedUpdaterTest, AKeyThatIsNotAnEd25519KeyRefusesEveryCheck) {
    put("x.deb", "x");
    publish("anykey.json", signedFeed("x.deb", "9.0", "9"));
    // Eight base64 characters hold at most six bytes, while an Ed25519 public key has 32. The feed
    // itself is genuine and newer, so the refusal must come from the key.
    auto updater = makeUpdater("anykey.json", [&](Setup& s) { s.key = QByteArray("c2hvcnQ="); });
    updater->checkForUpdates();
    waitForSessions(1);
    EXPECT_TRUE(driver->offers.empty());
    EXPECT_EQ(driver->errors.size(), 1u);
}

TEST_F(FeedUpdaterTest, DrivesTheUpdateModelFromCheckToReminderToInstall) {
    QByteArray package = QByteArray("through the model") + QByteArray(300, 'm');
    put("model.deb", package);
    publish("model.json", signedFeed("model.deb", "0.5.0", "5"));
    // The model's tasks run on this manual loop, only when runDue is called, while the downloads
    // run on Qt's event loop. The test has to drive both.
    auto clock = std::make_shared<platform::testing::FakeClock>();
    auto main = std::make_shared<platform::testing::ManualLoop>(clock);
    nlohmann::json info = {{"UpdateFeedURL", url("model.json").toStdString()},
                           {"UpdatePublicEDKey", publicKey.toStdString()},
                           {"CFBundleShortVersionString", "0.1.0"},
                           {"CFBundleVersion", "1"}};
    // The feed address and the public key reach the controller through info; the options bring
    // what info lacks, such as the certificate, the folders and the automatic flag checked below.
    auto model = updates::UpdaterModel::make(info, main,
                                             feedUpdaterFactory(options(true), driver));
    ASSERT_TRUE(model->isConfigured);
    model->start();
    ASSERT_TRUE(model->hasController());
    EXPECT_TRUE(model->automaticallyChecks());

    // The first scheduled look finds the update while the application is not in front.
    driver->installOnOffer = true;
    // waitUntil processes Qt's events, and the condition itself runs the model's queue. Without
    // runDue here the find would stay queued and updateAvailable would never turn true.
    waitUntil([&] {
        main->runDue();
        return model->updateAvailable.get();
    });
    EXPECT_TRUE(model->updateAvailable);
    EXPECT_TRUE(driver->offers.empty());
    main->runDue();
    EXPECT_TRUE(model->canCheck);

    // The reminder's "Install…" shows the update; installing hands the package over.
    model->checkNow();
    // As in the scheduled test, the waiting update shows within the call, and the driver's
    // immediate yes also opens the package before checkNow returns. canCheck still needs the
    // runDue below to catch up.
    ASSERT_EQ(driver->offers.size(), 1u);
    EXPECT_FALSE(model->updateAvailable);
    ASSERT_EQ(driver->opened.size(), 1u);
    main->runDue();
    EXPECT_TRUE(model->canCheck);
}

}  // namespace
}  // namespace sleevora::linux_qt
