// links: sleevora::linux Qt6::Core
#include "linux/QtSettings.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSettings>
#include <QSize>
#include <QString>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace sleevora::linux_qt {
namespace {

namespace fs = std::filesystem;

// Checks the settings store against real files in temporary folders, with QSettings as the
// reference for the file format. The form tests pass values both ways between QtSettings and
// QSettings; the safety tests put obstacles at the file's path and watch the stored values,
// keepsChanges and the log together. RecordingLog collects the log lines in memory, without their
// level, so a test can count them and search their text.
class RecordingLog final : public platform::SystemLog {
public:
    void write(platform::LogLevel, const std::string& category, const std::string& message) override {
        lines.push_back(category + ": " + message);
    }
    std::vector<std::string> lines;
};

// QCoreApplication keeps referring to argc and argv, so both are static and outlive this call. The
// first call creates the object, later ones return the same one, and it is never deleted.
QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "QtSettingsTest";
    static char* argv[] = {name, nullptr};
    static auto* app = new QCoreApplication(argc, argv);
    return *app;
}

QString qPath(const fs::path& path) {
    return QString::fromStdString(path.string());
}

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Files of earlier versions were written by QSettings, and a user may edit the file with
// anything that does: every text reads back the same either way.
TEST(SettingsFileForm, ReadsAndWritesTextsAsQSettingsDoes) {
    application();
    QTemporaryDir dir;
    // The literal with an explicit length holds the four bytes 01 61 00 31. It is split because
    // \x01a would be read as one hex escape, and the length keeps the zero byte from ending the
    // string.
    const std::string texts[] = {
        "display-HDMI-1", "a, b", " spaces around ", "semi;colon=equals", "quote\" back\\slash",
        "tab\tnew\nline", std::string("\x01" "a\0" "1", 4), "@at", "@@two", "Büro – 1×", "",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        const fs::path byQt = fs::path(dir.path().toStdString()) / "qt.conf";
        const fs::path byUs = fs::path(dir.path().toStdString()) / "ours.conf";
        // Both names are used again for each text, so leftovers of the previous round must go
        // first.
        fs::remove(byQt);
        fs::remove(byUs);
        {
            // The inner scope matters: QSettings writes its file at the latest when destroyed, so
            // the file is complete before QtSettings reads it.
            QSettings qt(qPath(byQt), QSettings::IniFormat);
            qt.setValue("display", QString::fromUtf8(text.data(), qsizetype(text.size())));
            qt.setValue("coverScale", 0.13);
            qt.setValue("motionPaused", true);
        }
        QtSettings ours(byQt);
        EXPECT_EQ(ours.text("display"), text);
        EXPECT_EQ(ours.number("coverScale"), 0.13);
        EXPECT_EQ(ours.boolean("motionPaused"), true);

        QtSettings written(byUs);
        written.setText("display", text);
        written.setNumber("coverScale", 0.13);
        written.setBoolean("motionPaused", false);
        // written is still alive here, so its set calls must have reached the disk by themselves,
        // not in a destructor.
        QSettings qt(qPath(byUs), QSettings::IniFormat);
        EXPECT_EQ(qt.value("display").toString().toStdString(), text) << contents(byUs);
        EXPECT_EQ(qt.value("coverScale").toDouble(), 0.13);
        EXPECT_EQ(qt.value("motionPaused").toBool(), false);
    }
}

TEST(SettingsFileForm, KeepsWhatItDoesNotKnow) {
    application();
    QTemporaryDir dir;
    const fs::path file = fs::path(dir.path().toStdString()) / "Sleevora.conf";
    {
        QSettings qt(qPath(file), QSettings::IniFormat);
        qt.setValue("coverSpeed", 0.5);
        qt.setValue("later", QStringList{"x", "y"});
        qt.setValue("Window/size", QSize(3, 4));
    }
    QtSettings ours(file);
    EXPECT_EQ(ours.text("later"), std::nullopt);  // a list is not one text
    EXPECT_EQ(ours.text("Window/size"), std::nullopt);
    // Changing one known key rewrites the file; the list and the key in the Window group must come
    // through still readable by QSettings.
    ours.setNumber("coverSpeed", 2.0);
    QSettings qt(qPath(file), QSettings::IniFormat);
    EXPECT_EQ(qt.value("coverSpeed").toDouble(), 2.0);
    EXPECT_EQ(qt.value("later").toStringList(), (QStringList{"x", "y"}));
    EXPECT_EQ(qt.value("Window/size").toSize(), QSize(3, 4));
}

// What is found at the file's place and is not a regular file is never read to its end,
// never waited on, and never replaced; the defaults hold and one line says why.
TEST(SettingsFileSafety, LeavesWhatIsNotARegularFileAlone) {
    QTemporaryDir dir;
    const fs::path root = dir.path().toStdString();
    // make creates the object at the given path, and why is the text the log line must carry right
    // after that path.
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
        const char* why;
    };
    const Case cases[] = {
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         "is not a regular file"},
        {"a link to a device", [](const fs::path& p) { fs::create_symlink("/dev/null", p); },
         "is not a regular file"},
        {"a folder", [](const fs::path& p) { fs::create_directory(p); }, "is not a regular file"},
        {"a huge sparse file",
         [](const fs::path& p) {
             std::ofstream(p) << "[General]\ncoverSpeed=0.5\n";
             // 1 << 40 bytes is 1 TiB, nearly all of it a hole that takes no disk space. The file
             // starts with a valid coverSpeed, so finding no value later shows that not even its
             // beginning was used.
             fs::resize_file(p, 1ull << 40);
         },
         "is larger than 65536 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = root / c.what / "Sleevora.conf";
        fs::create_directories(file.parent_path());
        c.make(file);
        struct stat before {};
        // lstat looks at the link itself, where stat would describe the device behind it.
        ASSERT_EQ(::lstat(file.c_str(), &before), 0);
        // Should the FIFO be opened to read, a writer comes after 3 s so the test ends.
        std::atomic<bool> constructed{false};
        // Opening a FIFO to read blocks until a writer appears. The loop waits 300 times 10 ms,
        // and for other kinds of file it ends at once. O_NONBLOCK makes the open fail when nobody
        // is reading, so this thread cannot hang either.
        std::thread rescue([&file, &constructed, fifo = S_ISFIFO(before.st_mode)] {
            for (int i = 0; i < 300 && fifo && !constructed; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (fifo && !constructed) {
                int fd = ::open(file.c_str(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) {
                    ::close(fd);
                }
            }
        });
        auto log = std::make_shared<RecordingLog>();
        auto start = std::chrono::steady_clock::now();
        QtSettings settings(file, log);
        constructed = true;
        // The limit lies well below the 3 s of the rescue, so a constructor that was blocked and
        // then freed still fails here.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        rescue.join();

        EXPECT_EQ(settings.number("coverSpeed"), std::nullopt);
        EXPECT_FALSE(settings.keepsChanges());
        settings.setNumber("coverSpeed", 1.0);
        settings.setText("display", "all");
        EXPECT_FALSE(settings.keepsChanges());
        EXPECT_EQ(settings.number("coverSpeed"), 1.0);  // the run goes on with the change

        struct stat after {};
        ASSERT_EQ(::lstat(file.c_str(), &after), 0);
        // A file put in its place by a rename would have another inode number, even with equal
        // mode and size.
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_size, before.st_size);
        // One line covers the constructor and both set calls after it.
        ASSERT_EQ(log->lines.size(), 1u);
        EXPECT_NE(log->lines[0].find(file.string() + " " + c.why), std::string::npos)
            << log->lines[0];
    }
    struct stat null {};
    ASSERT_EQ(::stat("/dev/null", &null), 0);
    EXPECT_TRUE(S_ISCHR(null.st_mode));
}

TEST(SettingsFileSafety, SaysOnceWhenChangesCannotBeKeptAndRecovers) {
    QTemporaryDir dir;
    const fs::path root = dir.path().toStdString();
    const fs::path file = root / "Sleevora" / "Sleevora.conf";
    // A regular file in the folder's place makes creating the path fail whatever rights the test
    // runs with, which removing write permission would not do for root.
    std::ofstream(root / "Sleevora") << "a file where the folder should be";
    auto log = std::make_shared<RecordingLog>();
    QtSettings settings(file, log);
    EXPECT_TRUE(settings.keepsChanges());  // nothing stored yet, nothing lost
    settings.setNumber("coverScale", 0.5);
    EXPECT_FALSE(settings.keepsChanges());
    settings.setBoolean("motionPaused", true);
    EXPECT_FALSE(settings.keepsChanges());
    EXPECT_EQ(log->lines.size(), 1u);

    fs::remove(root / "Sleevora");
    // The next change tries the save again and writes every value held, including the two that
    // failed before. A second QtSettings then proves it from the disk.
    settings.setText("display", "all");
    EXPECT_TRUE(settings.keepsChanges());
    QtSettings reread(file);
    EXPECT_EQ(reread.number("coverScale"), 0.5);
    EXPECT_EQ(reread.boolean("motionPaused"), true);
    EXPECT_EQ(reread.text("display"), "all");

    fs::remove_all(root / "Sleevora");
    std::ofstream(root / "Sleevora") << "in the way again";
    settings.setNumber("coverScale", 0.25);
    EXPECT_FALSE(settings.keepsChanges());
    // The successful save in between ends the silence, so a new failure is logged again: one line
    // before, two now.
    EXPECT_EQ(log->lines.size(), 2u);
}

TEST(SettingsFileSafety, WritesThroughALinkToARegularFile) {
    QTemporaryDir dir;
    const fs::path root = dir.path().toStdString();
    const fs::path real = root / "dotfiles" / "sleevora.conf";
    const fs::path file = root / "config" / "Sleevora.conf";
    fs::create_directories(real.parent_path());
    fs::create_directories(file.parent_path());
    std::ofstream(real) << "[General]\ncoverSpeed=0.5\n";
    fs::create_symlink(real, file);
    QtSettings settings(file);
    EXPECT_EQ(settings.number("coverSpeed"), 0.5);
    settings.setNumber("coverSpeed", 1.0);
    EXPECT_TRUE(settings.keepsChanges());
    // Replacing the file at the link's own path would leave a regular file here and the old 0.5 in
    // the target.
    EXPECT_TRUE(fs::is_symlink(file));
    EXPECT_EQ(contents(real), "[General]\ncoverSpeed=1\n");
}

}  // namespace
}  // namespace sleevora::linux_qt
