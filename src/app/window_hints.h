#pragma once

#include <QWindow>

#include "recipe/catalogues.h"

namespace posella {

// The window-manager hints of the desktop panel that Qt does not set itself, written over xcb
// as the Extended Window Manager Hints say: on every workspace (_NET_WM_DESKTOP = 0xFFFFFFFF and
// _NET_WM_STATE_STICKY), out of the task bar and the pager, and the stacking state of the level
// (_NET_WM_STATE_BELOW for desktop, _NET_WM_STATE_ABOVE for floating, neither for normal).
// Before the window is mapped the properties are written directly; once mapped, the window
// manager is asked with client messages to the root window, since it owns the state then.
// Thread safety: main thread.
class WindowHints {
  public:
    // Whether the display is X11 (xcb); elsewhere (Wayland) the calls do nothing and stacking is
    // left to the compositor.
    static bool available();

    // Writes the hints for the level; call before showing and again after the window is shown.
    static void apply(QWindow* window, DesktopLevel level);
};

}  // namespace posella
