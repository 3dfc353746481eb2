#pragma once

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <vector>

// Small helpers over Qt's own xcb connection, shared by the X11 desktop sources.
namespace sleevora::linux_qt::xcb {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
// An xcb reply (or error), freed when it goes.
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// Qt's connection to the X server, or null when Qt does not run on xcb.
xcb_connection_t* connection();
xcb_window_t rootWindow(xcb_connection_t* c);
xcb_atom_t atom(xcb_connection_t* c, const char* name);

// The windows between `window` and the root (the window manager's frames), innermost
// first; empty when the window is a direct child of the root.
std::vector<xcb_window_t> framesAround(xcb_connection_t* c, xcb_window_t window);

// Empties the input shape of each of these windows, so clicks pass through them.
void clearInputShapes(xcb_connection_t* c, const std::vector<xcb_window_t>& windows);

}  // namespace sleevora::linux_qt::xcb
