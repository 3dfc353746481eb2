/*
 * Decides from the build information whether updates are possible, creates the framework's update
 * controller on request and mirrors its state into observable flags. The build information passes
 * through make() into the model, and start() hands the feed and key to the factory. From then on
 * the model forwards checks and settings to the controller, while the delegate turns the
 * framework's session callbacks into updateAvailable. configureShared() has to run before the
 * first shared(), which reads the setup once.
 */
#include "updates/Updater.h"

#include <utility>

#include "platform/BindWeak.h"
#include "updates/BuildConfig.h"

namespace sleevora::updates {
namespace {

// The string entry at key, or nothing when it is absent or not a string.
std::optional<std::string> stringEntry(const nlohmann::json& info, const char* key) {
    if (!info.is_object()) {
        return std::nullopt;
    }
    auto it = info.find(key);
    // The type is tested first because get<std::string>() throws on a value that is not a string.
    if (it == info.end() || !it->is_string()) {
        return std::nullopt;
    }
    return it->get<std::string>();
}

// A URL parses when it has a scheme (a letter, then letters, digits, "+", "-" or ".")
// followed by "://" and a host. Returns the scheme, unchanged in case.
std::optional<std::string> urlScheme(const std::string& url) {
    auto colon = url.find("://");
    if (colon == std::string::npos || colon == 0) {
        return std::nullopt;
    }
    auto isAlpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    auto isSchemeChar = [&](char c) {
        return isAlpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    };
    if (!isAlpha(url[0])) {
        return std::nullopt;
    }
    for (std::size_t i = 1; i < colon; ++i) {
        if (!isSchemeChar(url[i])) {
            return std::nullopt;
        }
    }
    auto hostStart = colon + 3;
    auto hostEnd = url.find_first_of("/?#", hostStart);
    std::string authority = url.substr(hostStart, hostEnd - hostStart);
    if (authority.empty() || authority.find_first_of(" \t\r\n") != std::string::npos) {
        return std::nullopt;
    }
    return url.substr(0, colon);
}

bool configured(const nlohmann::json& info) {
    auto feed = stringEntry(info, UpdaterModel::kFeedUrlKey);
    auto key = stringEntry(info, UpdaterModel::kPublicKeyKey).value_or("");
    if (!feed) {
        return false;
    }
    auto scheme = urlScheme(*feed);
    return scheme && *scheme == "https" && !key.empty();
}

struct SharedSetup {
    std::shared_ptr<platform::MainLoop> main;
    platform::UpdateControllerFactory factory;
};

// The function-local static is built on first use, so callers don't depend on the initialisation
// order of globals.
SharedSetup& sharedSetup() {
    static SharedSetup setup;
    return setup;
}

}  // namespace

bool DriverDelegate::supportsGentleScheduledUpdateReminders() {
    return true;
}

bool DriverDelegate::shouldShowScheduledUpdate(bool immediateFocus) {
    return immediateFocus;
}

void DriverDelegate::willHandleShowingUpdate(bool frameworkShowsIt) {
    if (frameworkShowsIt) {
        return;
    }
    if (auto model = model_.lock()) {
        model->updateAvailable = true;
    }
}

void DriverDelegate::didReceiveUserAttention() {
    if (auto model = model_.lock()) {
        model->updateAvailable = false;
    }
}

// Clears the flag even if the user never attended to the update, so the reminder does not outlast
// its session.
void DriverDelegate::willFinishUpdateSession() {
    if (auto model = model_.lock()) {
        model->updateAvailable = false;
    }
}

// isConfigured is declared before info_ and so is initialised first: configured() reads info
// before it is moved from. Keep that declaration order.
UpdaterModel::UpdaterModel(Private, nlohmann::json info, std::shared_ptr<platform::MainLoop> main,
                           platform::UpdateControllerFactory factory)
    : isConfigured(configured(info)),
      info_(info.is_object() ? std::move(info) : nlohmann::json::object()),
      main_(std::move(main)),
      factory_(std::move(factory)) {}

std::shared_ptr<UpdaterModel> UpdaterModel::make(nlohmann::json info,
                                                 std::shared_ptr<platform::MainLoop> main,
                                                 platform::UpdateControllerFactory factory) {
    auto model =
        std::make_shared<UpdaterModel>(Private{}, std::move(info), std::move(main), std::move(factory));
    // The delegate needs a weak pointer to the model, which exists only once make_shared has
    // returned. The model owns the delegate, so a strong pointer back would keep both alive
    // forever.
    model->driverDelegate_ = std::make_shared<DriverDelegate>(model);
    return model;
}

void UpdaterModel::configureShared(std::shared_ptr<platform::MainLoop> main,
                                   platform::UpdateControllerFactory factory) {
    // A call after the first shared() changes only this setup, not the instance already built.
    sharedSetup() = SharedSetup{std::move(main), std::move(factory)};
}

UpdaterModel& UpdaterModel::shared() {
    // Never released: the model lives for the whole run.
    static auto* instance = new std::shared_ptr<UpdaterModel>(
        make(buildInformation(), sharedSetup().main, sharedSetup().factory));
    return **instance;
}

void UpdaterModel::start() {
    // A repeated call keeps the existing controller. If the factory returned null, controller_ is
    // still empty and a later call tries again.
    if (!isConfigured || controller_ || !factory_) {
        return;
    }
    platform::UpdateFeed feed{stringEntry(info_, kFeedUrlKey).value_or(""),
                              stringEntry(info_, kPublicKeyKey).value_or("")};
    controller_ = factory_(feed, driverDelegate_);
    if (!controller_) {
        return;
    }
    canCheck = controller_->canCheckForUpdates();
    // The framework may report from its own thread: only the main thread touches canCheck.
    std::weak_ptr<UpdaterModel> weak = weak_from_this();
    std::shared_ptr<platform::MainLoop> main = main_;
    // Captures copies instead of this, so the callback neither extends the model's life nor reads
    // its members off the main thread. Without a main loop the change is dropped.
    observation_ = controller_->observeCanCheckForUpdates([weak, main] {
        auto task = platform::bindWeak(weak, [](UpdaterModel& self) { self.mirrorCanCheck(); });
        if (main) {
            main->post(task);
        }
    });
}

void UpdaterModel::mirrorCanCheck() {
    if (controller_) {
        // Reads the value when the task runs, not when the change was reported, so several queued
        // tasks all settle on the current state.
        canCheck = controller_->canCheckForUpdates();
    }
}

void UpdaterModel::checkNow() {
    if (controller_) {
        controller_->checkForUpdates();
    }
}

bool UpdaterModel::automaticallyChecks() const {
    return controller_ ? controller_->automaticallyChecksForUpdates() : false;
}

void UpdaterModel::setAutomaticallyChecks(bool on) {
    // Before a controller exists the choice is discarded, not stored for start().
    if (controller_) {
        controller_->setAutomaticallyChecksForUpdates(on);
    }
}

std::string UpdaterModel::versionString() const {
    // With version "1.2" and no build entry this gives "1.2 (?)".
    return stringEntry(info_, kShortVersionKey).value_or("?") + " (" +
           stringEntry(info_, kBuildKey).value_or("?") + ")";
}

nlohmann::json buildInformation() {
    auto info = nlohmann::json::object();
    auto put = [&](const char* key, const char* value) {
        if (value[0] != '\0') {
            info[key] = value;
        }
    };
    put(UpdaterModel::kShortVersionKey, build_config::kVersion);
    put(UpdaterModel::kBuildKey, build_config::kBuildNumber);
    put(UpdaterModel::kFeedUrlKey, build_config::kUpdateFeed);
    put(UpdaterModel::kPublicKeyKey, build_config::kUpdateKey);
    return info;
}

}  // namespace sleevora::updates
