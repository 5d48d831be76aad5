// Preloaded into the program: raises SIGTERM inside it at one step of its first paste, so that
// the program is asked to end at the same point in every run. SIGTERM_IN_PASTE names the step:
// "clipboard" when the text is put on a selection (the paste chord still to come), "key" when
// the chord's first key goes down (the rest of it still goes down). The call itself goes on
// unchanged. The variables are dropped so that nothing the program starts loads this.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <xcb/xcb.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

namespace {

enum class Step { Never, Clipboard, Key };

Step g_step = Step::Never;
std::atomic<bool> g_raised{false};

void raiseOnce(Step step)
{
    if (step == g_step && !g_raised.exchange(true))
        std::raise(SIGTERM);
}

template<typename Function>
Function *real(const char *name)
{
    return reinterpret_cast<Function *>(dlsym(RTLD_NEXT, name));
}

__attribute__((constructor)) void readStep()
{
    const char *step = std::getenv("SIGTERM_IN_PASTE");
    if (step && std::strcmp(step, "clipboard") == 0)
        g_step = Step::Clipboard;
    else if (step && std::strcmp(step, "key") == 0)
        g_step = Step::Key;
    unsetenv("SIGTERM_IN_PASTE");
    unsetenv("LD_PRELOAD");
}

} // namespace

extern "C" xcb_void_cookie_t xcb_set_selection_owner(xcb_connection_t *connection, xcb_window_t owner,
                                                     xcb_atom_t selection, xcb_timestamp_t time)
{
    static auto *const call = real<decltype(xcb_set_selection_owner)>("xcb_set_selection_owner");
    const xcb_void_cookie_t cookie = call(connection, owner, selection, time);
    if (owner != XCB_NONE)
        raiseOnce(Step::Clipboard);
    return cookie;
}

extern "C" int XTestFakeKeyEvent(Display *display, unsigned int keycode, Bool isPress, unsigned long delay)
{
    static auto *const call = real<decltype(XTestFakeKeyEvent)>("XTestFakeKeyEvent");
    const int result = call(display, keycode, isPress, delay);
    if (isPress)
        raiseOnce(Step::Key);
    return result;
}
