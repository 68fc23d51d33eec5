#pragma once

#include <functional>
#include <string>

/** A plain X11 top-level window on a connection of its own, standing in for a
    host's plug-in window: the plug-in's editor is embedded into it as a child
    window, as hosts do. It records what it receives itself: key presses (with
    their key names), button presses on its own area and focus changes. A press
    on its own area takes the keyboard back, as a host's toolkit does when one
    clicks its own widgets. */
class HostXWindow
{
public:
    HostXWindow (int width, int height, const char* title);
    ~HostXWindow();

    unsigned long getHandle() const noexcept { return window; }

    /** Gives this window the X input focus (its focus proxy: see the constructor),
        as a window manager and the toolkit do for the active window. */
    void takeFocus();
    /** Resizes the window (the host following a resize request). */
    void resize (int width, int height);
    /** The window's size as the server has it. */
    void getSize (int& width, int& height) const;
    /** A description of the window that has the X input focus relative to this
        one: "host" (this window), "descendant", "none" or "elsewhere". */
    std::string focusOwner() const;

    /** Handles pending events; each one recorded is passed to `report` as a line:
        "key NAME", "press X Y", "focus in" or "focus out". */
    void dispatch (const std::function<void (const std::string&)>& report);

private:
    void* display = nullptr;
    unsigned long window = 0, focusProxy = 0;
};
