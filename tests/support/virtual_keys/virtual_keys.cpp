// A keyboard of its own on the Wayland seat (zwp_virtual_keyboard_v1 with the US PC keymap),
// for tests and benchmarks that press keys as a user does, on a compositor without input
// devices. Prints "ready" once the compositor has made it the seat's keyboard, then takes
// lines on its standard input:
//   press CODE / release CODE   an evdev key code goes down / up
// and answers each with "done <line> <ns>" once the compositor has handled it, <ns> being
// CLOCK_MONOTONIC when the key was sent. Unlike a one-shot tool it holds a key as long as
// it is told to.
#include "virtual-keyboard-unstable-v1-client-protocol.h"

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

namespace {

wl_seat *seat = nullptr;
zwp_virtual_keyboard_manager_v1 *manager = nullptr;

void global(void *, wl_registry *registry, uint32_t name, const char *interface, uint32_t)
{
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && !seat)
        seat = static_cast<wl_seat *>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0)
        manager = static_cast<zwp_virtual_keyboard_manager_v1 *>(
            wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
}

void globalRemove(void *, wl_registry *, uint32_t) {}

long long monotonicNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

uint32_t milliseconds()
{
    return uint32_t(monotonicNanoseconds() / 1000000);
}

int fail(const char *why)
{
    std::fprintf(stderr, "virtual_keys: %s\n", why);
    return 1;
}

} // namespace

int main()
{
    wl_display *display = wl_display_connect(nullptr);
    if (!display)
        return fail("no Wayland display");
    wl_registry *registry = wl_display_get_registry(display);
    static const wl_registry_listener listener{global, globalRemove};
    wl_registry_add_listener(registry, &listener, nullptr);
    wl_display_roundtrip(display);
    if (!seat || !manager)
        return fail("the compositor offers no virtual keyboard");
    zwp_virtual_keyboard_v1 *keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager, seat);

    xkb_context *context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    const xkb_rule_names names{"evdev", "pc105", "us", "", ""};
    xkb_keymap *keymap = context ? xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS) : nullptr;
    char *text = keymap ? xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1) : nullptr;
    if (!text)
        return fail("no US keymap");
    const size_t size = std::strlen(text) + 1;
    const int fd = memfd_create("virtual-keys-keymap", MFD_CLOEXEC);
    if (fd < 0 || ::write(fd, text, size) != ssize_t(size))
        return fail("cannot hand the keymap over");
    zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, uint32_t(size));
    ::close(fd);
    std::free(text);
    xkb_state *state = xkb_state_new(keymap);

    // Its first event makes it the seat's keyboard; clients bind to it in answer, and keys sent
    // before they did are lost.
    zwp_virtual_keyboard_v1_modifiers(keyboard, 0, 0, 0, 0);
    if (wl_display_roundtrip(display) < 0)
        return fail("the compositor refused the keyboard");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    wl_display_roundtrip(display);
    std::printf("ready\n");
    std::fflush(stdout);

    std::string line;
    while (std::getline(std::cin, line)) {
        const bool press = line.rfind("press ", 0) == 0;
        const bool release = line.rfind("release ", 0) == 0;
        if (!press && !release)
            continue;
        const uint32_t code = uint32_t(std::stoul(line.substr(line.find(' ') + 1)));
        const long long sent = monotonicNanoseconds();
        zwp_virtual_keyboard_v1_key(keyboard, milliseconds(), code,
                                    press ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
        xkb_state_update_key(state, code + 8, press ? XKB_KEY_DOWN : XKB_KEY_UP);
        zwp_virtual_keyboard_v1_modifiers(keyboard, xkb_state_serialize_mods(state, XKB_STATE_MODS_DEPRESSED),
                                          xkb_state_serialize_mods(state, XKB_STATE_MODS_LATCHED),
                                          xkb_state_serialize_mods(state, XKB_STATE_MODS_LOCKED),
                                          xkb_state_serialize_layout(state, XKB_STATE_LAYOUT_EFFECTIVE));
        if (wl_display_roundtrip(display) < 0)
            return fail("the compositor went away");
        std::printf("done %s %lld\n", line.c_str(), sent);
        std::fflush(stdout);
    }
    zwp_virtual_keyboard_v1_destroy(keyboard);
    wl_display_roundtrip(display);
    xkb_state_unref(state);
    xkb_keymap_unref(keymap);
    xkb_context_unref(context);
    wl_display_disconnect(display);
    return 0;
}
