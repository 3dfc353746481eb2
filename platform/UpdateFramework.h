#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/Observed.h"

namespace sleevora::platform {

// The application's answers to the update framework's user driver: whether and how an
// update the framework found on its own schedule is shown. The framework calls these on the
// main thread.
class UpdateUserDriverDelegate {
public:
    virtual ~UpdateUserDriverDelegate() = default;
    // Whether the application offers its own gentle reminder for scheduled updates.
    virtual bool supportsGentleScheduledUpdateReminders() = 0;
    // Whether the framework should show a scheduled update itself now.
    virtual bool shouldShowScheduledUpdate(bool immediateFocus) = 0;
    // The framework is about to handle an update; frameworkShowsIt says whether it shows
    // its own window for it.
    virtual void willHandleShowingUpdate(bool frameworkShowsIt) = 0;
    // The user has looked at the update the framework shows.
    virtual void didReceiveUserAttention() = 0;
    // The framework's update cycle ends (installed, skipped, failed or nothing found).
    virtual void willFinishUpdateSession() = 0;
};

// A running updater of the update framework: it checks the feed on its own schedule and on
// request, and shows its own windows. Main thread only, except that the can-check observer
// may be called on any thread.
class UpdateController {
public:
    virtual ~UpdateController() = default;
    virtual bool canCheckForUpdates() const = 0;
    // observer runs after every change of canCheckForUpdates(), on any thread. The
    // observation lasts while the returned subscription is held.
    [[nodiscard]] virtual Subscription observeCanCheckForUpdates(std::function<void()> observer) = 0;
    virtual void checkForUpdates() = 0;
    virtual bool automaticallyChecksForUpdates() const = 0;
    virtual void setAutomaticallyChecksForUpdates(bool on) = 0;
};

// Where the updates come from: the feed's https address and the base64 Ed25519 key that
// signs the packages.
struct UpdateFeed {
    std::string url;
    std::string publicKey;
};

// Creates the framework's controller with its updater started at once. The controller
// keeps only a weak reference to the delegate.
using UpdateControllerFactory = std::function<std::unique_ptr<UpdateController>(
    const UpdateFeed& feed, std::weak_ptr<UpdateUserDriverDelegate> delegate)>;

}  // namespace sleevora::platform
