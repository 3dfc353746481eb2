// links: sleevora::menu Qt6::Core
#include "menu/SoundSettings.h"

#include <gtest/gtest.h>

#include <set>

namespace sleevora::menu {
namespace {

TEST(SoundSettings, ChoosesTheDesktopsOwnPanelThenPavucontrol) {
    struct Case {
        // The desktop string follows the form of XDG_CURRENT_DESKTOP, which may list several names
        // separated by colons. "ubuntu:GNOME" must therefore give the same launch as plain
        // "GNOME".
        const char* desktop;
        std::set<QString> installed;
        // No value means that no program was found to launch, as for "openbox" with nothing
        // installed.
        std::optional<SoundSettings::Launch> expected;
    };
    const std::set<QString> everything{"gnome-control-center", "kcmshell6", "kcmshell5",
                                       "mate-volume-control", "pavucontrol", "pavucontrol-qt"};
    // The two KDE rows fix the preference: kcmshell6 wins while it is installed, and kcmshell5 is
    // taken only without it.
    const Case cases[] = {
        {"GNOME", everything, SoundSettings::Launch{"/usr/bin/gnome-control-center", {"sound"}}},
        {"ubuntu:GNOME", everything, SoundSettings::Launch{"/usr/bin/gnome-control-center", {"sound"}}},
        {"KDE", everything, SoundSettings::Launch{"/usr/bin/kcmshell6", {"kcm_pulseaudio"}}},
        {"KDE", {"kcmshell5", "pavucontrol"}, SoundSettings::Launch{"/usr/bin/kcmshell5", {"kcm_pulseaudio"}}},
        {"MATE", everything, SoundSettings::Launch{"/usr/bin/mate-volume-control", {}}},
        // XFCE has no panel of its own for this: pavucontrol.
        {"XFCE", everything, SoundSettings::Launch{"/usr/bin/pavucontrol", {}}},
        // The own panel is not installed; another desktop's panel is never picked.
        {"GNOME", {"kcmshell6", "pavucontrol-qt"}, SoundSettings::Launch{"/usr/bin/pavucontrol-qt", {}}},
        {"", {"gnome-control-center"}, std::nullopt},
        {"openbox", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.desktop);
        // This lookup stands in for a search of the real system, so the result doesn't depend on
        // the machine's programs. An empty string means not installed.
        auto launch = SoundSettings::choose(c.desktop, [&](const QString& name) {
            return c.installed.count(name) ? "/usr/bin/" + name : QString();
        });
        EXPECT_EQ(launch, c.expected);
    }
}

}  // namespace
}  // namespace sleevora::menu
