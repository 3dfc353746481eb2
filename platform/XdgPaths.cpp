/*
 * Picks each base folder from its environment variable when that holds an absolute path, and
 * otherwise joins a fixed relative folder to the home folder.
 */
#include "platform/XdgPaths.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace sleevora::platform {

namespace {

std::filesystem::path home() {
    if (const char* h = std::getenv("HOME"); h && *h) {
        return h;
    }
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) {
        return pw->pw_dir;
    }
    return "/tmp";
}

std::filesystem::path fromEnv(const char* name, const char* fallback) {
    // An unset, empty or relative value falls through: with XDG_DATA_HOME=data and HOME=/home/u
    // the result is /home/u/.local/share.
    if (const char* v = std::getenv(name); v && *v == '/') {
        return v;
    }
    return home() / fallback;
}

}  // namespace

std::filesystem::path dataHome() {
    return fromEnv("XDG_DATA_HOME", ".local/share");
}

std::filesystem::path stateHome() {
    return fromEnv("XDG_STATE_HOME", ".local/state");
}

std::filesystem::path configHome() {
    return fromEnv("XDG_CONFIG_HOME", ".config");
}

}  // namespace sleevora::platform
