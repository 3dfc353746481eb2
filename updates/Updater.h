#pragma once

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/MainLoop.h"
#include "platform/Observed.h"
#include "platform/UpdateFramework.h"

namespace sleevora::updates {

class UpdaterModel;

// Forwards the update framework's user-driver questions to its model: the framework shows
// scheduled updates itself only when they would appear in immediate focus; otherwise the
// model raises updateAvailable and the menu shows its own gentle reminder. No state of its
// own. Main thread only.
class DriverDelegate final : public platform::UpdateUserDriverDelegate {
public:
    explicit DriverDelegate(std::weak_ptr<UpdaterModel> model) : model_(std::move(model)) {}

    bool supportsGentleScheduledUpdateReminders() override;
    bool shouldShowScheduledUpdate(bool immediateFocus) override;
    void willHandleShowingUpdate(bool frameworkShowsIt) override;
    void didReceiveUserAttention() override;
    void willFinishUpdateSession() override;

private:
    std::weak_ptr<UpdaterModel> model_;
};

// The program's one view of software updates: whether this build can update itself, whether
// a check may start now, whether an update waits for the user, and the automatic-check flag.
// Observable (canCheck, updateAvailable). Main thread only; the framework's can-check
// changes may arrive on any thread and are carried to the main thread.
//
//     auto& updater = UpdaterModel::shared();
//     updater.start();
//     if (updater.canCheck) updater.checkNow();
class UpdaterModel : public std::enable_shared_from_this<UpdaterModel> {
public:
    // The build-information entries that carry the feed address and the signing key.
    static constexpr const char* kFeedUrlKey = "UpdateFeedURL";
    static constexpr const char* kPublicKeyKey = "UpdatePublicEDKey";
    static constexpr const char* kShortVersionKey = "CFBundleShortVersionString";
    static constexpr const char* kBuildKey = "CFBundleVersion";

    // info is the build-information dictionary (a JSON object; anything else counts as
    // empty). main carries the framework's can-check changes to the main thread; factory
    // makes the framework's controller.
    static std::shared_ptr<UpdaterModel> make(nlohmann::json info,
                                              std::shared_ptr<platform::MainLoop> main,
                                              platform::UpdateControllerFactory factory);

    // Sets what the shared instance is built from. Call once, before the first shared().
    static void configureShared(std::shared_ptr<platform::MainLoop> main,
                                platform::UpdateControllerFactory factory);
    // The one instance, made on first call from this build's information.
    static UpdaterModel& shared();

    // Creates the framework's controller when configured and not yet created.
    void start();
    // Asks the updater to check now; the framework shows its own windows.
    void checkNow();
    bool automaticallyChecks() const;
    void setAutomaticallyChecks(bool on);
    // "short version (build)", each part "?" when missing.
    std::string versionString() const;

    bool hasController() const { return controller_ != nullptr; }

    platform::Observed<bool> canCheck{false};
    const bool isConfigured;
    platform::Observed<bool> updateAvailable{false};

private:
    struct Private {};

public:
    UpdaterModel(Private, nlohmann::json info, std::shared_ptr<platform::MainLoop> main,
                 platform::UpdateControllerFactory factory);

private:
    void mirrorCanCheck();

    nlohmann::json info_;
    std::shared_ptr<platform::MainLoop> main_;
    platform::UpdateControllerFactory factory_;
    std::unique_ptr<platform::UpdateController> controller_;
    std::optional<platform::Subscription> observation_;
    std::shared_ptr<DriverDelegate> driverDelegate_;
};

// The dictionary of this build's information (version, build number, feed, key) as
// configured in CMake; entries left empty there are absent.
nlohmann::json buildInformation();

}  // namespace sleevora::updates
