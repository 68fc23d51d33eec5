#pragma once

#include <string>

/** Tries, from a connection of its own, to grab the pointer for `window` the way
    an X11 drag source must, and lets go at once. Returns the grab's outcome:
    "GrabSuccess", "AlreadyGrabbed", "GrabFrozen", "GrabInvalidTime",
    "GrabNotViewable" or "no display". */
std::string probePointerGrab (unsigned long window);
