/*
 * Creates the shared delegate on first use; the language guarantees a single construction across
 * threads.
 */
#include "players/SilentErrors.h"

namespace sleevora::players {

const std::shared_ptr<const SilentErrors>& SilentErrors::shared() {
    static const std::shared_ptr<const SilentErrors> instance = std::make_shared<SilentErrors>();
    return instance;
}

}  // namespace sleevora::players
