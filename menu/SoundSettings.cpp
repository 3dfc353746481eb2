/*
 * Picks a sound settings program for the running desktop and starts it. The desktop names are
 * turned into an ordered list of candidates, and the first one the finder locates wins. The finder
 * is passed in, so the choice itself touches neither the environment nor the disk.
 */
#include "menu/SoundSettings.h"

#include <QProcess>
#include <QStandardPaths>

#include <utility>
#include <vector>

namespace sleevora::menu {
namespace {

struct Candidate {
    const char* program;
    QStringList arguments;
};

// Expects a lower-case, trimmed name. The order is the order of trying; an unknown desktop adds
// nothing.
std::vector<Candidate> panelsOf(const QString& desktop) {
    if (desktop == "gnome" || desktop == "unity" || desktop == "budgie" || desktop == "pantheon") {
        return {{"gnome-control-center", {"sound"}}};
    }
    if (desktop == "kde") {
        return {{"kcmshell6", {"kcm_pulseaudio"}},
                {"kcmshell5", {"kcm_pulseaudio"}},
                {"systemsettings", {"kcm_pulseaudio"}}};
    }
    if (desktop == "x-cinnamon" || desktop == "cinnamon") {
        return {{"cinnamon-settings", {"sound"}}};
    }
    if (desktop == "mate") {
        return {{"mate-volume-control", {}}};
    }
    if (desktop == "lxqt") {
        return {{"pavucontrol-qt", {}}};
    }
    return {};
}

}  // namespace

std::optional<SoundSettings::Launch> SoundSettings::choose(const QString& currentDesktop,
                                                           const Finder& find) {
    std::vector<Candidate> candidates;
    // "ubuntu:GNOME" yields "ubuntu", which has no panel, then "gnome", which adds
    // gnome-control-center. An unset variable yields no names.
    for (const auto& name : currentDesktop.toLower().split(':', Qt::SkipEmptyParts)) {
        for (auto& c : panelsOf(name.trimmed())) {
            candidates.push_back(std::move(c));
        }
    }
    // Added last, so a desktop's own panel is preferred. LXQt lists pavucontrol-qt twice, which
    // merely repeats a failed lookup.
    candidates.push_back({"pavucontrol", {}});
    candidates.push_back({"pavucontrol-qt", {}});
    for (const auto& c : candidates) {
        QString path = find(QString::fromLatin1(c.program));
        if (!path.isEmpty()) {
            return Launch{path, c.arguments};
        }
    }
    return std::nullopt;
}

bool SoundSettings::open() {
    auto launch = choose(qEnvironmentVariable("XDG_CURRENT_DESKTOP"),
                         [](const QString& name) { return QStandardPaths::findExecutable(name); });
    return launch && QProcess::startDetached(launch->program, launch->arguments);
}

}  // namespace sleevora::menu
