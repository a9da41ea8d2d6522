/*
 * Sets the Extended Window Manager Hints state of a window over the X11 connection Qt already
 * holds. apply interns the atoms it needs and rewrites _NET_WM_STATE and _NET_WM_DESKTOP on the
 * window itself. When the window is already visible, it also sends matching client messages to the
 * root window, then flushes. Each helper makes one round trip and frees its reply; apply does
 * nothing without an xcb connection or a window.
 */
#include "app/window_hints.h"

#include <QtGui/qguiapplication_platform.h>
#include <QGuiApplication>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace posella {
namespace {

constexpr xcb_atom_t noAtom = XCB_ATOM_NONE;

xcb_connection_t* connection() {
    // Null when there is no application yet or the platform is not X11, which is how available and
    // apply tell that the session is not X11.
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    const auto cookie = xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
    // A failed intern gives XCB_ATOM_NONE, which the property loop in apply skips when adding
    // states.
    const xcb_atom_t value = reply ? reply->atom : noAtom;
    std::free(reply);
    return value;
}

xcb_window_t rootOf(xcb_connection_t* c, xcb_window_t window) {
    const auto cookie = xcb_get_geometry(c, window);
    xcb_get_geometry_reply_t* reply = xcb_get_geometry_reply(c, cookie, nullptr);
    const xcb_window_t root =
        reply ? reply->root : xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    std::free(reply);
    return root;
}

std::vector<xcb_atom_t> stateProperty(xcb_connection_t* c, xcb_window_t window,
                                      xcb_atom_t netWmState) {
    std::vector<xcb_atom_t> atoms;
    // Reads at most 64 32-bit units. The value length is in bytes, hence the division by 4 to
    // count atoms.
    const auto cookie = xcb_get_property(c, 0, window, netWmState, XCB_ATOM_ATOM, 0, 64);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, nullptr);
    if (reply && reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
        const auto* data = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        atoms.assign(data, data + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return atoms;
}

// Asks the window manager to change a state of a managed window (1 adds, 0 removes).
void requestState(xcb_connection_t* c, xcb_window_t root, xcb_window_t window,
                  xcb_atom_t netWmState, uint32_t action, xcb_atom_t first, xcb_atom_t second) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = netWmState;
    event.data.data32[0] = action;
    event.data.data32[1] = first;
    event.data.data32[2] = second;
    event.data.data32[3] = 1;  // a normal application is asking
    xcb_send_event(c, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
}

}  // namespace

bool WindowHints::available() {
    return connection() != nullptr;
}

void WindowHints::apply(QWindow* window, DesktopLevel level) {
    xcb_connection_t* c = connection();
    if (!c || !window) return;
    const auto id = xcb_window_t(window->winId());
    const xcb_atom_t netWmState = atom(c, "_NET_WM_STATE");
    const xcb_atom_t below = atom(c, "_NET_WM_STATE_BELOW");
    const xcb_atom_t above = atom(c, "_NET_WM_STATE_ABOVE");
    const xcb_atom_t sticky = atom(c, "_NET_WM_STATE_STICKY");
    const xcb_atom_t skipTaskbar = atom(c, "_NET_WM_STATE_SKIP_TASKBAR");
    const xcb_atom_t skipPager = atom(c, "_NET_WM_STATE_SKIP_PAGER");
    const xcb_atom_t netWmDesktop = atom(c, "_NET_WM_DESKTOP");
    const xcb_atom_t wanted = level == DesktopLevel::desktop    ? below
                              : level == DesktopLevel::floating ? above
                                                                : noAtom;

    // The property, for a window manager that has not taken the window yet: whatever else is
    // there (Qt's own states) stays.
    std::vector<xcb_atom_t> atoms = stateProperty(c, id, netWmState);
    // Both stacking states are dropped first, so switching level never leaves the old one behind.
    // Other states the window already had are kept, and no atom is added twice.
    std::erase_if(atoms, [&](xcb_atom_t a) { return a == below || a == above; });
    for (xcb_atom_t a : {wanted, sticky, skipTaskbar, skipPager})
        if (a != XCB_ATOM_NONE && std::find(atoms.begin(), atoms.end(), a) == atoms.end())
            atoms.push_back(a);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, netWmState, XCB_ATOM_ATOM, 32,
                        uint32_t(atoms.size()), atoms.data());
    // 0xFFFFFFFF is the EWMH desktop number meaning every desktop.
    const uint32_t allDesktops = 0xFFFFFFFF;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, netWmDesktop, XCB_ATOM_CARDINAL, 32, 1,
                        &allDesktops);

    // Once mapped, the window manager owns the state and only acts on requests.
    if (window->isVisible()) {
        const xcb_window_t root = rootOf(c, id);
        const xcb_atom_t unwanted = level == DesktopLevel::desktop    ? above
                                    : level == DesktopLevel::floating ? below
                                                                      : noAtom;
        // Example: for normal, both stacking states are unwanted, so one message removes above and
        // below together. For desktop, only above is removed, and below is then added.
        if (unwanted != XCB_ATOM_NONE)
            requestState(c, root, id, netWmState, 0, unwanted, XCB_ATOM_NONE);
        else
            requestState(c, root, id, netWmState, 0, above, below);
        if (wanted != XCB_ATOM_NONE)
            requestState(c, root, id, netWmState, 1, wanted, XCB_ATOM_NONE);
        requestState(c, root, id, netWmState, 1, sticky, XCB_ATOM_NONE);
        // One request can carry two states, so the two skip states travel together.
        requestState(c, root, id, netWmState, 1, skipTaskbar, skipPager);
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = id;
        event.type = netWmDesktop;
        event.data.data32[0] = allDesktops;
        // The second field is again the source indication for a normal application.
        event.data.data32[1] = 1;
        xcb_send_event(c, 0, root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
    }
    // xcb only buffers the property changes and sent events until this flush.
    xcb_flush(c);
}

}  // namespace posella
