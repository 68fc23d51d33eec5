// Kept apart from the JUCE sources: Xlib's macros clash with JUCE's names.
#include "PointerProbe.h"

#include <X11/Xlib.h>

// A separate connection makes the grab come from a new client, so another client's active grab
// shows as AlreadyGrabbed.
std::string probePointerGrab (unsigned long window)
{
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return "no display";

    // No confine window and no cursor are given; an unmapped `window` yields GrabNotViewable.
    const auto result = XGrabPointer (display, (Window) window, False, ButtonReleaseMask | Button1MotionMask,
                                      GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
    // Only a successful grab needs releasing, and it is released at once so the probe leaves the
    // pointer as it found it.
    if (result == GrabSuccess)
        XUngrabPointer (display, CurrentTime);
    XCloseDisplay (display);

    switch (result)
    {
        case GrabSuccess: return "GrabSuccess";
        case AlreadyGrabbed: return "AlreadyGrabbed";
        case GrabFrozen: return "GrabFrozen";
        case GrabInvalidTime: return "GrabInvalidTime";
        case GrabNotViewable: return "GrabNotViewable";
        default: return "unknown";
    }
}
