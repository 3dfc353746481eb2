// links: sleevora::library sleevora::platform_testing
// labels: queue
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "library/CoverLibrary.h"
#include "platform/testing/ManualLoop.h"
#include "tests/library/LibraryFixture.h"

namespace sleevora::library {
namespace {

// The preparation on a real background thread, the rest on the (manual) main loop.
class CoverLibraryThreads : public testing::LibraryFixture {
protected:
    std::shared_ptr<CoverLibrary> openWithRealQueue() {
        platform::Context context = platform::makeDefaultContext(t.main);
        context.random = std::make_shared<platform::SeededRandom>(9);
        CoverLibrary::Options options;
        options.directory = folder;
        return CoverLibrary::make(context, codec, options);
    }

    // Runs the main loop until the preparation has posted its result, or gives up.
    bool runMainUntilPosted() {
        for (int i = 0; i < 2000; ++i) {
            if (t.main->runDue() > 0) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
};

TEST_F(CoverLibraryThreads, PreparedOffTheMainThreadAndStoredOnIt) {
    auto library = openWithRealQueue();
    for (int i = 0; i < 4; ++i) {
        library->add(artwork(static_cast<std::uint64_t>(i + 1)), "k" + std::to_string(i), "t",
                     "a", "b");
    }
    EXPECT_TRUE(library->covers().empty());
    std::size_t stored = 0;
    while (stored < 4 && runMainUntilPosted()) {
        stored = library->covers().size();
    }
    EXPECT_EQ(library->covers().size(), 4u);
    EXPECT_EQ(jpegFiles().size(), 4u);
}

TEST_F(CoverLibraryThreads, ALibraryReleasedDuringPreparationStoresNothing) {
    for (int round = 0; round < 10; ++round) {
        auto library = openWithRealQueue();
        library->add(artwork(static_cast<std::uint64_t>(round + 1)), "late", "t", "a", "b");
        if (round % 2 == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(round));
        }
        library.reset();  // joins the background thread
        t.main->runDue();
    }
    EXPECT_TRUE(jpegFiles().empty());
}

}  // namespace
}  // namespace sleevora::library
