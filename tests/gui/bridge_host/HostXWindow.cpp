// Kept apart from the JUCE sources: Xlib's macros clash with JUCE's names.
#include "HostXWindow.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace
{
// The header keeps the connection as an untyped pointer so it needs no Xlib types; this casts it
// back to a Display.
Display* dpy (void* d) { return static_cast<Display*> (d); }

// Climbs parent links from `w` with XQueryTree and answers true on meeting `ancestor`, which
// includes `w` being `ancestor` itself; a failed query or reaching a top-level window (parent is
// the root) ends the climb with false.
bool isAncestorOf (Display* display, Window ancestor, Window w)
{
    // PointerRoot is a focus value rather than a real window, so it is never queried.
    while (w != 0 && w != PointerRoot)
    {
        if (w == ancestor)
            return true;

        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (XQueryTree (display, w, &root, &parent, &children, &count) == 0)
            return false;
        // XQueryTree allocates the child list on every step; only the parent is used, so the list
        // is freed at once.
        if (children != nullptr)
            XFree (children);
        if (parent == root)
            return false;
        w = parent;
    }
    return false;
}
} // namespace

HostXWindow::HostXWindow (int width, int height, const char* title)
{
    auto* d = XOpenDisplay (nullptr);
    display = d;
    // Without a server, `display` stays null and `window` stays 0, and the destructor then does
    // nothing.
    if (d == nullptr)
        return;

    const auto screen = DefaultScreen (d);
    XSetWindowAttributes attributes {};
    attributes.background_pixel = 0x2f4f4f; // dark slate grey: the host's own area
    // Only these event kinds reach dispatch; StructureNotify events are drained there but never
    // reported.
    attributes.event_mask = KeyPressMask | ButtonPressMask | FocusChangeMask | StructureNotifyMask;
    window = XCreateWindow (d, RootWindow (d, screen), 0, 0, (unsigned) width, (unsigned) height, 0,
                            CopyFromParent, InputOutput, nullptr, CWBackPixel | CWEventMask, &attributes);
    // The keyboard goes to a 1 px child of the window's own, as toolkits do
    // (GTK's focus window, JUCE's key proxy): then keys reach the host wherever
    // the pointer is, even over the plug-in's child window.
    XSetWindowAttributes proxyAttributes {};
    proxyAttributes.event_mask = KeyPressMask | FocusChangeMask;
    // An InputOnly 1×1 child placed at (-1, -1) draws nothing; because `focusOwner` also checks
    // for it, focus held here reads as "host".
    focusProxy = XCreateWindow (d, window, -1, -1, 1, 1, 0, 0, InputOnly, nullptr, CWEventMask, &proxyAttributes);
    XMapWindow (d, focusProxy);
    XStoreName (d, window, title);
    XMapRaised (d, window);
    // Syncing makes the windows exist on the server before the handle is used by another
    // connection, such as the plug-in embedding into it.
    XSync (d, False);
}

HostXWindow::~HostXWindow()
{
    if (display == nullptr)
        return;
    // Destroying the window also destroys its subwindows, the focus proxy included.
    if (window != 0)
        XDestroyWindow (dpy (display), window);
    XCloseDisplay (dpy (display));
}

void HostXWindow::takeFocus()
{
    // RevertToParent hands focus to `window` if the proxy becomes unviewable.
    XSetInputFocus (dpy (display), focusProxy, RevertToParent, CurrentTime);
    XSync (dpy (display), False);
}

void HostXWindow::resize (int width, int height)
{
    XResizeWindow (dpy (display), window, (unsigned) width, (unsigned) height);
    XSync (dpy (display), False);
}

void HostXWindow::getSize (int& width, int& height) const
{
    XWindowAttributes attributes {};
    XGetWindowAttributes (dpy (display), window, &attributes);
    width = attributes.width;
    height = attributes.height;
}

std::string HostXWindow::focusOwner() const
{
    Window focus = 0;
    int revert = 0;
    XGetInputFocus (dpy (display), &focus, &revert);
    if (focus == window || focus == focusProxy)
        return "host";
    if (focus == None)
        return "none";
    return isAncestorOf (dpy (display), window, focus) ? "descendant" : "elsewhere";
}

void HostXWindow::dispatch (const std::function<void (const std::string&)>& report)
{
    auto* d = dpy (display);
    // XPending flushes the output and counts the queued events, so the loop drains the queue
    // without blocking.
    while (XPending (d) > 0)
    {
        XEvent event;
        XNextEvent (d, &event);
        switch (event.type)
        {
            case KeyPress:
            {
                // Index 0 gives the unshifted keysym, so Shift+A reports "key a".
                const auto keysym = XLookupKeysym (&event.xkey, 0);
                const auto* name = XKeysymToString (keysym);
                report (std::string ("key ") + (name != nullptr ? name : "?"));
                break;
            }
            case ButtonPress:
                report ("press " + std::to_string (event.xbutton.x) + " " + std::to_string (event.xbutton.y));
                // A press on the host's own area pulls focus back to the proxy.
                takeFocus();
                break;
            case FocusIn:
                // NotifyPointer events only follow the pointer while focus is on the root or
                // PointerRoot, so they are skipped rather than recorded as focus changes.
                if (event.xfocus.detail != NotifyPointer)
                    report ("focus in");
                break;
            case FocusOut:
                if (event.xfocus.detail != NotifyPointer)
                    report ("focus out");
                break;
            default:
                break;
        }
    }
}
