#pragma once

#include <memory>

#include "players/ScriptValue.h"

namespace sleevora::players {

// The error delegate of every player handle: a failed request answers with no value instead
// of an error, so a failed read shows up as a missing field (the failure stays visible
// through the handle's last error). Stateless; one shared instance, usable on any thread.
class SilentErrors {
public:
    static const std::shared_ptr<const SilentErrors>& shared();

    // Called by a handle when a request failed: the value the request gives instead.
    ScriptValue eventDidFail() const { return std::monostate{}; }
};

}  // namespace sleevora::players
