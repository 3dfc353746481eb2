#pragma once

#include <memory>
#include <string>

namespace sleevora::platform {

// Keeps the platform from throttling the main thread's timers while held; idle system sleep
// stays allowed. Main thread only.
//
//     auto token = activities.begin("Sleevora beat animation");
//     ...
//     token.reset();  // ends the activity
class ProcessActivity {
public:
    // An activity in force; destroying it ends the activity.
    class Token {
    public:
        virtual ~Token() = default;
    };

    virtual ~ProcessActivity() = default;
    virtual std::unique_ptr<Token> begin(const std::string& reason) = 0;
};

}  // namespace sleevora::platform
