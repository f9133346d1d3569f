// SPDX-License-Identifier: GPL-3.0-or-later
// A pointer for a Wayland compositor that has no input device: adds a virtual pointer to the
// compositor's seat (the wlroots virtual-pointer protocol), moves it to X, Y of the output layout
// (WIDTH x HEIGHT, in the compositor's logical pixels), clicks BUTTON (left, right or middle), and
// keeps the device for HOLD_MS before it goes, so that what the click opened can be looked at.
//   virtual_pointer WIDTH HEIGHT BUTTON HOLD_MS X Y

#include <wayland-client.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

namespace {

// The protocol's two interfaces, written out as libwayland's scanner would: only the requests'
// order and signatures matter to the wire.
extern const wl_interface pointerInterface;
const wl_interface* createTypes[] = {&wl_seat_interface, &pointerInterface};
const wl_interface* noTypes[] = {nullptr, nullptr, nullptr, nullptr, nullptr};
const wl_message pointerRequests[] = {
    {"motion", "uff", noTypes},   {"motion_absolute", "uuuuu", noTypes},
    {"button", "uuu", noTypes},   {"axis", "uuf", noTypes},
    {"frame", "", noTypes},       {"axis_source", "u", noTypes},
    {"axis_stop", "uu", noTypes}, {"axis_discrete", "uufi", noTypes},
    {"destroy", "", noTypes},
};
const wl_interface pointerInterface = {"zwlr_virtual_pointer_v1", 1, 9,
                                       pointerRequests,           0, nullptr};
const wl_message managerRequests[] = {
    {"create_virtual_pointer", "?on", createTypes},
    {"destroy", "", noTypes},
};
const wl_interface managerInterface = {
    "zwlr_virtual_pointer_manager_v1", 1, 2, managerRequests, 0, nullptr};

enum : std::uint32_t { motionAbsolute = 1, button = 2, frame = 4, destroy = 8 };
enum : std::uint32_t { released = 0, pressed = 1 };

struct Globals {
    wl_seat* seat = nullptr;
    wl_proxy* manager = nullptr;
};

void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
            std::uint32_t) {
    auto* g = static_cast<Globals*>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && !g->seat)
        g->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    else if (std::strcmp(interface, managerInterface.name) == 0)
        g->manager = static_cast<wl_proxy*>(wl_registry_bind(registry, name, &managerInterface, 1));
}
void globalRemove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener registryListener = {global, globalRemove};

std::uint32_t nowMs() {
    using namespace std::chrono;
    return std::uint32_t(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void pause(wl_display* display, int ms) {
    wl_display_flush(display);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(stderr, "usage: virtual_pointer WIDTH HEIGHT left|right|middle HOLD_MS X Y\n");
        return 2;
    }
    const std::uint32_t w = std::uint32_t(std::atoi(argv[1])),
                        h = std::uint32_t(std::atoi(argv[2]));
    const std::string_view name = argv[3];
    const int holdMs = std::atoi(argv[4]);
    const std::uint32_t x = std::uint32_t(std::atoi(argv[5])),
                        y = std::uint32_t(std::atoi(argv[6]));
    // Linux input event codes BTN_LEFT, BTN_RIGHT, BTN_MIDDLE.
    const std::uint32_t code = name == "left" ? 0x110 : name == "right" ? 0x111 : 0x112;
    wl_display* display = wl_display_connect(nullptr);
    if (!display) {
        std::fprintf(stderr, "virtual_pointer: no Wayland compositor\n");
        return 1;
    }
    Globals g;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, &g);
    wl_display_roundtrip(display);
    if (!g.seat || !g.manager) {
        std::fprintf(stderr, "virtual_pointer: the compositor offers no virtual pointer\n");
        return 1;
    }
    wl_proxy* pointer =
        wl_proxy_marshal_constructor(g.manager, 0, &pointerInterface, g.seat, nullptr);
    wl_display_roundtrip(display);
    // Clients learn of the seat's new pointer and bind it before the first event is worth sending.
    pause(display, 300);
    wl_proxy_marshal(pointer, motionAbsolute, nowMs(), x, y, w, h);
    wl_proxy_marshal(pointer, frame);
    pause(display, 100);
    wl_proxy_marshal(pointer, button, nowMs(), code, std::uint32_t(pressed));
    wl_proxy_marshal(pointer, frame);
    pause(display, 50);
    wl_proxy_marshal(pointer, button, nowMs(), code, std::uint32_t(released));
    wl_proxy_marshal(pointer, frame);
    wl_display_roundtrip(display);
    pause(display, holdMs);
    wl_proxy_marshal(pointer, destroy);
    wl_proxy_destroy(pointer);
    wl_display_roundtrip(display);
    wl_display_disconnect(display);
    return 0;
}
