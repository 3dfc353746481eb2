#pragma once

namespace sleevora::app {

// What the application model asks of the desktop window controller, which shows the snake
// on the chosen displays. Main thread only.
class DesktopHandle {
public:
    virtual ~DesktopHandle() = default;

    // Recreates the desktop panels for the current screens and display choice.
    virtual void rebuild() = 0;
    // Takes every panel off the screen and stops watching screen changes.
    virtual void teardown() = 0;
};

}  // namespace sleevora::app
