// links: sleevora::linux sleevora::updates sleevora::platform_testing Qt6::Core Qt6::Network
#include "linux/FeedUpdater.h"

#include <QCoreApplication>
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
    void showUpdateFound(const UpdateOffer& offer, std::function<void(bool)> reply) override {
        offers.push_back(offer);
        reply(installOnOffer);
    }
    void showUpToDate() override { ++upToDate; }
    void showError(const QString& message) override { errors.push_back(message); }
    void openPackage(const QString& path) override { opened.push_back(path); }

    bool installOnOffer = true;
    std::vector<UpdateOffer> offers;
    int upToDate = 0;
    std::vector<QString> errors;
    std::vector<QString> opened;
};

class RecordingDelegate final : public platform::UpdateUserDriverDelegate {
public:
    bool supportsGentleScheduledUpdateReminders() override { return true; }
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
    int finished = 0;
};

QByteArray base64(const unsigned char* data, std::size_t n) {
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(n)).toBase64();
}

// One https server with a self-signed certificate for the whole suite, serving a folder the
// tests write feeds and packages into.
class FeedUpdaterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "FeedUpdaterTest";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) {
            new QCoreApplication(argc, argv);
        }
        ASSERT_GE(sodium_init(), 0);
        crypto_sign_keypair(publicKey, secretKey);
        dir = new QTemporaryDir();
        QDir(dir->path()).mkpath("www");
        QProcess openssl;
        openssl.start("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt",
                                  "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                                  dir->filePath("key.pem"), "-out", dir->filePath("cert.pem"),
                                  "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                                  "subjectAltName=IP:127.0.0.1"});
        ASSERT_TRUE(openssl.waitForFinished(30000));
        ASSERT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().toStdString();
        server = new QProcess();
        auto script = std::filesystem::path(__FILE__).parent_path() / "https_server.py";
        server->start("/usr/bin/python3", {QString::fromStdString(script.string()),
                                           dir->filePath("www"), dir->filePath("cert.pem"),
                                           dir->filePath("key.pem")});
        ASSERT_TRUE(server->waitForReadyRead(20000)) << server->readAllStandardError().toStdString();
        port = server->readLine().trimmed().toInt();
        ASSERT_GT(port, 0);
    }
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

    static QString url(const QString& file) {
        return QStringLiteral("https://127.0.0.1:%1/%2").arg(port).arg(file);
    }
    static void put(const QString& file, const QByteArray& data) {
        QFile f(dir->filePath("www/" + file));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }
    static QByteArray sign(const QByteArray& data, const unsigned char* key = secretKey) {
        unsigned char sig[crypto_sign_BYTES];
        crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(data.constData()),
                             static_cast<unsigned long long>(data.size()), key);
        return base64(sig, sizeof sig);
    }
    // Publishes a feed under feedName naming a package with the given signature.
    static void publish(const QString& feedName, QJsonObject feed) { put(feedName, QJsonDocument(feed).toJson()); }

    // Options for a controller the update model makes (it brings the feed and the key).
    FeedUpdaterOptions options(bool automatic) {
        static int n = 0;
        QString home = dir->filePath(QStringLiteral("model%1").arg(++n));
        FeedUpdaterOptions o;
        o.currentVersion = "0.1.0";
        o.currentBuild = "1";
        o.downloadFolder = home + "/downloads";
        o.settingsFile = home + "/updates.conf";
        o.caFile = dir->filePath("cert.pem");
        o.log = log;
        o.inImmediateFocus = [this] { return focused; };
        QSettings(o.settingsFile, QSettings::IniFormat).setValue("updates/automaticChecks", automatic);
        return o;
    }

    std::unique_ptr<FeedUpdater> makeUpdater(const QString& feedName, bool automatic = false,
                                             bool trustTestCa = true,
                                             std::optional<qint64> lastCheck = std::nullopt,
                                             QByteArray key = {}) {
        static int n = 0;
        QString home = dir->filePath(QStringLiteral("run%1").arg(++n));
        downloads = home + "/downloads";
        FeedUpdaterOptions o;
        o.feedUrl = QUrl(url(feedName));
        o.publicKeyBase64 = key.isNull() ? base64(publicKey, sizeof publicKey) : key;
        o.currentVersion = "0.1.0";
        o.currentBuild = "1";
        o.downloadFolder = downloads;
        o.settingsFile = home + "/updates.conf";
        o.caFile = trustTestCa ? dir->filePath("cert.pem") : QString();
        o.log = log;
        o.inImmediateFocus = [this] { return focused; };
        {
            QSettings settings(o.settingsFile, QSettings::IniFormat);
            settings.setValue("updates/automaticChecks", automatic);
            if (lastCheck) {
                settings.setValue("updates/lastCheck", *lastCheck);
            }
        }
        return std::make_unique<FeedUpdater>(o, driver, delegate);
    }

    // Runs the event loop until target update sessions have ended, or 20 s pass.
    void waitForSessions(int target) {
        waitUntil([&] { return delegate->finished >= target; });
    }
    void waitUntil(const std::function<bool()>& done) {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < 20000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
    }

    bool downloadsEmpty() const { return QDir(downloads).isEmpty(); }

    static inline unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    static inline unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
    static inline QTemporaryDir* dir = nullptr;
    static inline QProcess* server = nullptr;
    static inline int port = 0;

    std::shared_ptr<RecordingDriver> driver = std::make_shared<RecordingDriver>();
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::shared_ptr<RecordingLog> log = std::make_shared<RecordingLog>();
    QString downloads;
    bool focused = false;
};

TEST_F(FeedUpdaterTest, OffersOnlyANewerVersionAndOpensTheVerifiedPackage) {
    struct Case {
        const char* name;
        const char* version;
        const char* build;
        bool offered;
    };
    const Case cases[] = {
        {"newer version", "0.2.0", "", true},
        {"same version, newer build", "0.1", "2", true},
        {"same version and build", "0.1.0", "1", false},
        {"older version, higher build", "0.0.9", "99", false},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        driver = std::make_shared<RecordingDriver>();
        delegate = std::make_shared<RecordingDelegate>();
        QByteArray package = QByteArray("package ") + c.version + QByteArray(4096, 'x');
        QString feedName = QStringLiteral("order%1.json").arg(++i);
        put(QStringLiteral("order%1.deb").arg(i), package);
        publish(feedName, {{"version", c.version}, {"build", c.build},
                           {"url", QStringLiteral("order%1.deb").arg(i)},
                           {"size", package.size()}, {"signature", QString(sign(package))}});
        auto updater = makeUpdater(feedName);
        std::vector<bool> canCheck;
        auto sub = updater->observeCanCheckForUpdates(
            [&] { canCheck.push_back(updater->canCheckForUpdates()); });
        updater->checkForUpdates();
        waitForSessions(1);
        ASSERT_EQ(delegate->finished, 1);
        EXPECT_TRUE(driver->errors.empty()) << driver->errors.front().toStdString();
        EXPECT_EQ(canCheck, (std::vector<bool>{false, true}));
        if (c.offered) {
            ASSERT_EQ(driver->offers.size(), 1u);
            EXPECT_EQ(driver->offers[0].version, c.version);
            EXPECT_EQ(delegate->handled, std::vector<bool>{true});
            EXPECT_EQ(delegate->attention, 1);
            ASSERT_EQ(driver->opened.size(), 1u);
            QFile kept(driver->opened[0]);
            ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
            EXPECT_EQ(kept.readAll(), package);
            EXPECT_EQ(driver->upToDate, 0);
        } else {
            EXPECT_TRUE(driver->offers.empty());
            EXPECT_EQ(driver->upToDate, 1);
            EXPECT_TRUE(downloadsEmpty());
        }
    }
}

TEST_F(FeedUpdaterTest, RefusesAndReportsPackagesThatDoNotVerify) {
    unsigned char otherPublic[crypto_sign_PUBLICKEYBYTES];
    unsigned char otherSecret[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(otherPublic, otherSecret);
    QByteArray package = QByteArray("the real package") + QByteArray(2048, 'p');
    QByteArray tampered = package;
    tampered[100] = 'q';
    put("real.deb", package);
    put("tampered.deb", tampered);

    struct Case {
        const char* name;
        QJsonObject feed;
        const char* reason;  // in the log line
    };
    const Case cases[] = {
        {"signed by another key",
         {{"version", "0.2.0"}, {"url", "real.deb"}, {"signature", QString(sign(package, otherSecret))}},
         "signature check failed"},
        {"tampered after signing",
         {{"version", "0.2.0"}, {"url", "tampered.deb"}, {"signature", QString(sign(package))}},
         "signature check failed"},
        {"signature not base64",
         {{"version", "0.2.0"}, {"url", "real.deb"}, {"signature", "not a signature!"}},
         "not an Ed25519 signature"},
        {"size differs from the feed",
         {{"version", "0.2.0"}, {"url", "real.deb"}, {"size", package.size() - 1},
          {"signature", QString(sign(package))}},
         "size differs"},
        {"package over plain http",
         {{"version", "0.2.0"}, {"url", QStringLiteral("http://127.0.0.1:%1/real.deb").arg(port)},
          {"signature", QString(sign(package))}},
         "not https"},
        {"feed is not JSON", {}, "not a JSON object"},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        driver = std::make_shared<RecordingDriver>();
        delegate = std::make_shared<RecordingDelegate>();
        log = std::make_shared<RecordingLog>();
        QString feedName = QStringLiteral("refuse%1.json").arg(++i);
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
        ASSERT_EQ(log->lines().size(), 1u);
        EXPECT_EQ(log->lines()[0].category, "updates");
        EXPECT_NE(log->lines()[0].message.find(c.reason), std::string::npos) << log->lines()[0].message;
        EXPECT_TRUE(downloadsEmpty());
        EXPECT_TRUE(updater->canCheckForUpdates());
    }
}

TEST_F(FeedUpdaterTest, AServerOutsideTheTrustedCertificatesIsRefused) {
    QByteArray package("pkg");
    put("untrusted.deb", package);
    publish("untrusted.json", {{"version", "9.0"}, {"url", "untrusted.deb"}, {"signature", QString(sign(package))}});
    auto updater = makeUpdater("untrusted.json", false, /*trustTestCa=*/false);
    updater->checkForUpdates();
    waitForSessions(1);
    EXPECT_TRUE(driver->offers.empty());
    EXPECT_EQ(driver->errors.size(), 1u);
    EXPECT_EQ(log->lines().size(), 1u);
}

TEST_F(FeedUpdaterTest, AScheduledUpdateOutOfFocusWaitsForTheMenuReminder) {
    QByteArray package = QByteArray("scheduled") + QByteArray(512, 's');
    put("scheduled.deb", package);
    publish("scheduled.json", {{"version", "0.3.0"}, {"url", "scheduled.deb"}, {"signature", QString(sign(package))}});
    // Automatic checks on and never checked before: the updater looks as soon as it starts.
    auto updater = makeUpdater("scheduled.json", /*automatic=*/true);
    waitUntil([&] { return !delegate->handled.empty(); });
    EXPECT_EQ(delegate->asked, std::vector<bool>{false});
    EXPECT_EQ(delegate->handled, std::vector<bool>{false});
    EXPECT_TRUE(driver->offers.empty());
    EXPECT_TRUE(updater->canCheckForUpdates());

    // The reminder's button: the waiting update shows without another download.
    driver->installOnOffer = false;
    updater->checkForUpdates();
    ASSERT_EQ(driver->offers.size(), 1u);
    EXPECT_EQ(driver->offers[0].version, "0.3.0");
    EXPECT_EQ(delegate->handled, (std::vector<bool>{false, true}));
    EXPECT_EQ(delegate->attention, 1);
    EXPECT_EQ(delegate->finished, 1);
    EXPECT_TRUE(driver->opened.empty());
}

TEST_F(FeedUpdaterTest, AScheduledCheckShowsNothingWhenUpToDateAndKeepsTheFlag) {
    publish("current.json", {{"version", "0.1.0"}, {"url", "x.deb"}, {"signature", QString(sign("x"))}});
    auto updater = makeUpdater("current.json", /*automatic=*/false);
    EXPECT_FALSE(updater->automaticallyChecksForUpdates());
    updater->setAutomaticallyChecksForUpdates(true);
    EXPECT_TRUE(updater->automaticallyChecksForUpdates());
    updater->checkInBackground();
    waitForSessions(1);
    EXPECT_EQ(delegate->finished, 1);
    EXPECT_EQ(driver->upToDate, 0);
    EXPECT_TRUE(driver->errors.empty());
}

TEST_F(FeedUpdaterTest, ChecksOnItsOwnOnlyWhenADayHasPassed) {
    QByteArray package = QByteArray("daily") + QByteArray(256, 'd');
    put("daily.deb", package);
    publish("daily.json", {{"version", "0.4.0"}, {"url", "daily.deb"}, {"signature", QString(sign(package))}});
    focused = true;
    qint64 now = QDateTime::currentSecsSinceEpoch();
    struct Case {
        const char* name;
        bool automatic;
        qint64 lastCheck;
        bool checks;
    };
    const Case cases[] = {
        {"checked an hour ago", true, now - 3600, false},
        {"checked 25 hours ago", true, now - 25 * 3600, true},
        {"automatic checks off", false, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        driver = std::make_shared<RecordingDriver>();
        delegate = std::make_shared<RecordingDelegate>();
        auto updater = makeUpdater("daily.json", c.automatic, true, c.lastCheck);
        // Long enough for a local check to run its course several times over.
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < (c.checks ? 20000 : 1500) && driver->offers.empty()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        EXPECT_EQ(driver->offers.size(), c.checks ? 1u : 0u);
        // In focus, the framework shows the scheduled update itself.
        EXPECT_EQ(delegate->handled, c.checks ? std::vector<bool>{true} : std::vector<bool>{});
    }
}

TEST_F(FeedUpdaterTest, AKeyThatIsNotAnEd25519KeyRefusesEveryCheck) {
    publish("anykey.json", {{"version", "9.0"}, {"url", "x.deb"}, {"signature", QString(sign("x"))}});
    auto updater = makeUpdater("anykey.json", false, true, std::nullopt, QByteArray("c2hvcnQ="));
    updater->checkForUpdates();
    waitForSessions(1);
    EXPECT_TRUE(driver->offers.empty());
    EXPECT_EQ(driver->errors.size(), 1u);
}

TEST_F(FeedUpdaterTest, DrivesTheUpdateModelFromCheckToReminderToInstall) {
    QByteArray package = QByteArray("through the model") + QByteArray(300, 'm');
    put("model.deb", package);
    publish("model.json", {{"version", "0.5.0"}, {"url", "model.deb"}, {"signature", QString(sign(package))}});
    auto clock = std::make_shared<platform::testing::FakeClock>();
    auto main = std::make_shared<platform::testing::ManualLoop>(clock);
    nlohmann::json info = {{"UpdateFeedURL", url("model.json").toStdString()},
                           {"UpdatePublicEDKey", base64(publicKey, sizeof publicKey).toStdString()},
                           {"CFBundleShortVersionString", "0.1.0"},
                           {"CFBundleVersion", "1"}};
    auto model = updates::UpdaterModel::make(info, main,
                                             feedUpdaterFactory(options(true), driver));
    ASSERT_TRUE(model->isConfigured);
    model->start();
    ASSERT_TRUE(model->hasController());
    EXPECT_TRUE(model->automaticallyChecks());

    // The first scheduled look finds the update while the application is not in front.
    driver->installOnOffer = true;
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
    ASSERT_EQ(driver->offers.size(), 1u);
    EXPECT_FALSE(model->updateAvailable);
    ASSERT_EQ(driver->opened.size(), 1u);
    main->runDue();
    EXPECT_TRUE(model->canCheck);
}

}  // namespace
}  // namespace sleevora::linux_qt
