// links: sleevora::linux Qt6::Core Qt6::Network
#include "linux/ArtworkFetch.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <unistd.h>

#include "linux/ArtworkFetchEmbedded.h"
#include "linux/QtMainLoop.h"
#include "tests/linux/TaggedFile.h"

namespace sleevora::linux_qt {
namespace {

const QByteArray kJpeg("\xFF\xD8\xFF\xE0picture", 11);

// Answers GET /<name> with the body registered for it, as HTTP/1.0, or with 404. A body
// of "BIG" stands for more than 16 MiB announced in Content-Length.
class TinyServer {
public:
    TinyServer() {
        server_.listen(QHostAddress::LocalHost);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                auto serve = [this, socket] {
                    QByteArray request = socket->readAll();
                    QByteArray path = request.split(' ').value(1).mid(1);
                    answer(socket, bodies.count(path.toStdString()) ? bodies[path.toStdString()]
                                                                    : QByteArray());
                };
                QObject::connect(socket, &QTcpSocket::readyRead, socket, serve);
                if (socket->bytesAvailable() > 0) {
                    serve();  // the request came before the connection was watched
                }
            }
        });
    }
    std::string url(const char* name) const {
        return "http://127.0.0.1:" + std::to_string(server_.serverPort()) + "/" + name;
    }
    std::map<std::string, QByteArray> bodies;

private:
    static void answer(QTcpSocket* socket, const QByteArray& body) {
        if (body == "BIG") {
            socket->write("HTTP/1.0 200 OK\r\nConnection: close\r\nContent-Length: 20000000\r\n\r\n");
            socket->write(QByteArray(64 * 1024, '\xFF'));
            return;  // the client is to give up, not us
        }
        QByteArray status = body.isEmpty() ? "404 Not Found" : "200 OK";
        socket->write("HTTP/1.0 " + status + "\r\nConnection: close\r\nContent-Length: " +
                      QByteArray::number(body.size()) + "\r\n\r\n" + body);
        socket->disconnectFromHost();
    }
    QTcpServer server_;
};

struct ArtworkFetchTest : ::testing::Test {
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "test";
        static char* argv[] = {name, nullptr};
        static QCoreApplication app(argc, argv);
    }
    // Fetches url and waits for the answer (at most 5 s).
    std::optional<std::optional<ArtworkFetch::Bytes>> fetchNow(const std::string& url) {
        std::optional<std::optional<ArtworkFetch::Bytes>> answer;
        QEventLoop loop;
        fetch->fetch(url, [&](std::optional<ArtworkFetch::Bytes> bytes) {
            answer = std::move(bytes);
            loop.quit();
        });
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        if (!answer) {
            loop.exec();
        }
        return answer;
    }
    std::shared_ptr<QtMainLoop> main = std::make_shared<QtMainLoop>();
    std::shared_ptr<ArtworkFetch> fetch = ArtworkFetch::make(main);
};

TEST_F(ArtworkFetchTest, HandsOnOnlyPictureBytesFromTheNetwork) {
    TinyServer server;
    server.bodies["cover.jpg"] = kJpeg;
    server.bodies["page.jpg"] = "<html>not a picture</html>";
    server.bodies["huge.jpg"] = "BIG";
    const ArtworkFetch::Bytes jpeg(kJpeg.begin(), kJpeg.end());

    EXPECT_EQ(fetchNow(server.url("cover.jpg")), std::optional(std::optional(jpeg)));
    struct Case {
        std::string url;
        const char* what;
    };
    const Case refused[] = {
        {server.url("page.jpg"), "not a picture"},
        {server.url("missing.jpg"), "an error page"},
        {server.url("huge.jpg"), "above the cap"},
        {"ftp://127.0.0.1/cover.jpg", "another scheme"},
        {"http:///cover.jpg", "no host"},
    };
    for (const auto& c : refused) {
        auto answer = fetchNow(c.url);
        ASSERT_TRUE(answer) << c.what << ": no answer";
        EXPECT_EQ(*answer, std::nullopt) << c.what;
    }
}

TEST_F(ArtworkFetchTest, ReadsLocalArtworkWithoutBlockingTheCaller) {
    auto path = std::filesystem::temp_directory_path() /
                ("sleevora-fetch-" + std::to_string(getpid()) + ".jpg");
    std::ofstream(path, std::ios::binary).write(kJpeg.data(), kJpeg.size());
    bool answeredAtOnce = false;
    fetch->fetch("file://" + path.string(), [&](auto) { answeredAtOnce = true; });
    EXPECT_FALSE(answeredAtOnce);
    auto answer = fetchNow("file://" + path.string());
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, (ArtworkFetch::Bytes(kJpeg.begin(), kJpeg.end())));
    std::filesystem::remove(path);
}

// A player skipping through tracks whose files are sparse terabytes named .mp3: only the
// newest request is read, the ones still waiting answer none unread, so the picture of the
// track it stops on comes after at most one more read budget, not one per track.
TEST_F(ArtworkFetchTest, OnlyTheNewestEmbeddedPictureIsRead) {
    auto dir = std::filesystem::temp_directory_path() /
               ("sleevora-embedded-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::vector<std::string> tracks;
    for (int i = 0; i < 5; ++i) {
        tracks.push_back((dir / ("broken" + std::to_string(i) + ".mp3")).string());
        std::ofstream(tracks.back()).close();
        std::filesystem::resize_file(tracks.back(), std::uintmax_t{1} << 40);
    }
    const ArtworkFetch::Bytes jpeg(kJpeg.begin(), kJpeg.end());
    auto tag = testing::id3WithPicture(jpeg);
    tracks.push_back((dir / "real.mp3").string());
    std::ofstream(tracks.back(), std::ios::binary)
        .write(reinterpret_cast<const char*>(tag.data()), static_cast<std::streamsize>(tag.size()));

    std::vector<std::optional<ArtworkFetch::Bytes>> answers;
    QEventLoop loop;
    auto start = std::chrono::steady_clock::now();
    for (const auto& track : tracks) {
        fetch->fetchEmbedded("file://" + track, [&](std::optional<ArtworkFetch::Bytes> bytes) {
            answers.push_back(std::move(bytes));
            if (answers.size() == tracks.size()) {
                loop.quit();
            }
        });
    }
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    loop.exec();
    auto took = std::chrono::steady_clock::now() - start;
    std::filesystem::remove_all(dir);
    ASSERT_EQ(answers.size(), tracks.size());
    EXPECT_EQ(answers.back(), jpeg);
    for (std::size_t i = 0; i + 1 < answers.size(); ++i) {
        EXPECT_EQ(answers[i], std::nullopt) << i;
    }
    // One budget for the read already running, and room for a busy machine; five budgets
    // in a row would take longer.
    EXPECT_LT(took, artwork::kTagReadBudget * 4);
}

// A host that sends one byte a second keeps every byte-less time-out from firing. Each request
// still ends at its deadline, counted from the fetch (so also for those still waiting for one
// of Qt's six connections to the host), and the connections are free again afterwards.
TEST_F(ArtworkFetchTest, ADownloadEndsAtItsDeadlineHoweverSlowlyTheBytesCome) {
    QProcess server;
    auto script = std::filesystem::path(__FILE__).parent_path() / "trickle_server.py";
    server.start("/usr/bin/python3", {QString::fromStdString(script.string())});
    ASSERT_TRUE(server.waitForReadyRead(20000)) << server.readAllStandardError().toStdString();
    std::string host = "http://127.0.0.1:" + server.readLine().trimmed().toStdString();

    constexpr auto kDeadline = std::chrono::milliseconds(1500);
    auto slowFetch = ArtworkFetch::make(main, kDeadline);
    constexpr int kRequests = 8;  // more than Qt's six connections per host
    int answered = 0;
    int withBytes = 0;
    QElapsedTimer clock;
    clock.start();
    qint64 lastAnswerMs = 0;
    for (int i = 0; i < kRequests; ++i) {
        slowFetch->fetch(host + "/trickle", [&](std::optional<ArtworkFetch::Bytes> bytes) {
            ++answered;
            withBytes += bytes ? 1 : 0;
            lastAnswerMs = clock.elapsed();
        });
    }
    while (answered < kRequests && clock.elapsed() < kDeadline.count() + 3000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    EXPECT_EQ(answered, kRequests);
    EXPECT_EQ(withBytes, 0);
    EXPECT_GE(lastAnswerMs, kDeadline.count() - 100);
    EXPECT_LT(lastAnswerMs, kDeadline.count() + 1000);

    std::optional<std::optional<ArtworkFetch::Bytes>> picture;
    slowFetch->fetch(host + "/cover.jpg", [&](auto bytes) { picture = std::move(bytes); });
    clock.restart();
    while (!picture && clock.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    ASSERT_TRUE(picture) << "no answer from the host after the slow requests";
    EXPECT_EQ(*picture, (ArtworkFetch::Bytes(kJpeg.begin(), kJpeg.end())));
    server.kill();
    server.waitForFinished();
}

}  // namespace
}  // namespace sleevora::linux_qt
