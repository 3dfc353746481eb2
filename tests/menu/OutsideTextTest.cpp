// links: sleevora::menu sleevora::platform_testing Qt6::Quick Qt6::Test Qt6::Network Qt6::Widgets
// Titles, artists, albums, display names and the feed's texts come from players, tags and
// the network: the menu window, its tooltips and the update dialogs show them as typed. A
// picture named in them is never fetched, neither from a local web server nor from a fifo
// (whose open() would block the main thread for good).
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QQuickItem>
#include <QTcpServer>
#include <QTest>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "menu/UpdateDialogs.h"
#include "tests/menu/MenuHarness.h"

namespace sleevora::menu {
namespace {

using testing::MenuHarness;

// Watches a fifo for a reader: opening it for writing without blocking succeeds only while
// someone has it open for reading. Each time, it closes at once, which lets a reader stuck
// in open() go on (it reads nothing), so a fault shows as a failed check, not a hung test.
class FifoWatch {
public:
    explicit FifoWatch(std::string path) : path_(std::move(path)) {
        ::unlink(path_.c_str());
        ok_ = ::mkfifo(path_.c_str(), 0600) == 0;
        thread_ = std::thread([this] {
            while (!stop_) {
                int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) {
                    opened_ = true;
                    ::close(fd);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    ~FifoWatch() {
        stop_ = true;
        thread_.join();
        ::unlink(path_.c_str());
    }
    bool made() const { return ok_; }
    bool opened() const { return opened_; }
    QString url() const { return QStringLiteral("file://") + QString::fromStdString(path_); }

private:
    std::string path_;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<bool> opened_{false};
    std::thread thread_;
};

class OutsideTextTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "OutsideTextTest";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) {
            new QApplication(argc, argv);
        }
    }

    void SetUp() override {
        ASSERT_TRUE(web.listen(QHostAddress::LocalHost));
        QObject::connect(&web, &QTcpServer::newConnection, [this] {
            while (auto* c = web.nextPendingConnection()) {
                ++requests;
                c->deleteLater();
            }
        });
        ASSERT_TRUE(fifo.made());
    }

    // Markup that would fetch a picture from the local server, and one that would read the fifo.
    QString webMarkup() const {
        return QStringLiteral("<b>x</b><br><img src=\"http://127.0.0.1:%1/pixel.png\">")
            .arg(web.serverPort());
    }
    QString fifoMarkup() const { return QStringLiteral("<img src=\"%1\">").arg(fifo.url()); }

    // Gives the network and the image loaders time to act on anything they were asked for:
    // two seconds, where an unguarded title reaches the server within about one.
    void settle(const std::function<void()>& draw) {
        for (int i = 0; i < 40; ++i) {
            draw();
            QTest::qWait(50);
        }
    }

    void expectNothingFetched() {
        EXPECT_EQ(requests, 0) << "a request reached the web server named in the markup";
        EXPECT_FALSE(fifo.opened()) << "the fifo named in the markup was opened";
    }

    QTcpServer web;
    int requests = 0;
    FifoWatch fifo{(std::filesystem::temp_directory_path() /
                    ("sleevora-outside-" + std::to_string(::getpid()) + ".fifo"))
                       .string()};
};

void collect(QQuickItem* item, std::vector<QQuickItem*>& out) {
    out.push_back(item);
    for (QQuickItem* child : item->childItems()) {
        collect(child, out);
    }
}

// Every item of the window, popups included, that holds text containing needle.
std::vector<QQuickItem*> itemsShowing(QQuickWindow& window, const QString& needle) {
    std::vector<QQuickItem*> all;
    collect(window.contentItem(), all);
    std::vector<QQuickItem*> out;
    for (auto* i : all) {
        if (i->property("text").toString().contains(needle)) {
            out.push_back(i);
        }
    }
    return out;
}

QQuickItem* named(QQuickWindow& window, const QString& name) {
    std::vector<QQuickItem*> all;
    collect(window.contentItem(), all);
    for (auto* i : all) {
        if (i->objectName() == name) {
            return i;
        }
    }
    return nullptr;
}

// What draws text draws it as typed: a Text item in plain format, showing exactly it.
void expectShownAsTyped(QQuickWindow& window, const QString& typed, int atLeast) {
    auto shown = itemsShowing(window, typed);
    int texts = 0;
    for (auto* i : shown) {
        if (!i->inherits("QQuickText")) {
            continue;  // a control's own text property; its Text item is checked itself
        }
        ++texts;
        SCOPED_TRACE(i->objectName().toStdString());
        EXPECT_EQ(i->property("textFormat").toInt(), 0 /* Text.PlainText */);
        EXPECT_TRUE(i->isVisible());
    }
    EXPECT_GE(texts, atLeast) << typed.toStdString();
}

TEST_F(OutsideTextTest, MenuWindowShowsMarkupFromPlayersTagsAndDisplaysAsTyped) {
    MenuHarness h;
    const QString fetch = webMarkup();
    const QString file = fifoMarkup();
    // A stored album whose name and artist carry markup: its tile's tooltip.
    h.model->library().add(
        platform::testing::RawImageCodec::encode(MenuHarness::picture(1)),
        library::CoverLibrary::albumKey(file.toStdString(), fetch.toStdString(), "t"), "t",
        file.toStdString(), fetch.toStdString());
    h.t.settle();
    h.model->nowPlaying().title = fetch.toStdString();
    h.model->nowPlaying().artist = file.toStdString();
    h.model->nowPlaying().setIsPlaying(true);
    h.model->setDisplays({{"10", fetch.toStdString()}, {"11", file.toStdString()}});
    auto& w = h.open();
    settle([&] { w.grabWindow(); });

    // The title and the display name; the artist and the other display.
    expectShownAsTyped(w, fetch, 2);
    expectShownAsTyped(w, file, 2);
    expectNothingFetched();

    // The tile's tooltip, shown by focus.
    auto* tile = named(w, "crateTile");
    ASSERT_TRUE(tile);
    tile->forceActiveFocus();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            auto* tip = named(w, "crateTooltipText");
            return tip && tip->isVisible();
        },
        3000));
    settle([&] { w.grabWindow(); });
    auto* tip = named(w, "crateTooltipText");
    EXPECT_EQ(tip->property("text").toString(), fetch + QStringLiteral(" — ") + file);
    EXPECT_EQ(tip->property("textFormat").toInt(), 0 /* Text.PlainText */);
    expectNothingFetched();
}

std::vector<QMessageBox*> openBoxes() {
    std::vector<QMessageBox*> out;
    for (auto* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
            out.push_back(box);
        }
    }
    return out;
}

TEST_F(OutsideTextTest, UpdateDialogsShowTheFeedsTextsAsTyped) {
    UpdateDialogs dialogs;
    linux_qt::UpdateOffer offer;
    offer.version = QStringLiteral("9.0");
    offer.build = webMarkup();
    offer.notes = QStringLiteral("<a href=\"https://example.org\">Read more</a> ") + fifoMarkup();
    bool replied = false;
    dialogs.showUpdateFound(offer, [&](bool) { replied = true; });
    dialogs.showError(QStringLiteral("The feed said: ") + webMarkup());

    auto boxes = openBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    settle([&] {
        for (auto* box : boxes) {
            box->grab();
        }
    });
    QStringList shown;
    for (auto* box : boxes) {
        for (auto* label : box->findChildren<QLabel*>()) {
            if (label->text().isEmpty() || !label->pixmap().isNull()) {
                continue;  // the icon
            }
            SCOPED_TRACE(label->text().toStdString());
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
            EXPECT_FALSE(label->openExternalLinks());
            shown << label->text();
        }
    }
    EXPECT_TRUE(shown.contains(QStringLiteral("Sleevora 9.0 (%1) is available. Install it now?")
                                   .arg(webMarkup())));
    EXPECT_TRUE(shown.contains(offer.notes));
    EXPECT_TRUE(shown.contains(QStringLiteral("The feed said: ") + webMarkup()));
    expectNothingFetched();

    for (auto* box : boxes) {
        box->close();
    }
    QCoreApplication::processEvents();
    EXPECT_TRUE(replied);
}

}  // namespace
}  // namespace sleevora::menu
