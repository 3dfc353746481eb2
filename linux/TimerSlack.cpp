/*
 * Holds the calling thread's timer slack at 1 ns for the life of a token: the token reads the old
 * slack before replacing it, and its destructor puts the old value back.
 */
#include "linux/TimerSlack.h"

#include <sys/prctl.h>

namespace sleevora::linux_qt {

namespace {

class SlackToken final : public platform::ProcessActivity::Token {
public:
    SlackToken() : previous_(TimerSlack::current()) {
        prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    }
    ~SlackToken() override {
        // 0 would mean "the thread's default", which is what an unknown previous value is.
        prctl(PR_SET_TIMERSLACK, previous_ > 0 ? static_cast<unsigned long>(previous_) : 0UL,
              0UL, 0UL, 0UL);
    }
    // A copy would restore the slack a second time, so the token can be neither copied nor
    // assigned.
    SlackToken(const SlackToken&) = delete;
    SlackToken& operator=(const SlackToken&) = delete;

private:
    long previous_;
};

}  // namespace

std::unique_ptr<platform::ProcessActivity::Token> TimerSlack::begin(const std::string&) {
    return std::make_unique<SlackToken>();
}

long TimerSlack::current() {
    return static_cast<long>(prctl(PR_GET_TIMERSLACK, 0UL, 0UL, 0UL, 0UL));
}

}  // namespace sleevora::linux_qt
