/*
 * Reads the _NET_FRAME_EXTENTS property of a window straight from the X server over Qt's XCB
 * connection. connection() yields null unless the platform is xcb, frameExtentsAtom() looks up the
 * property's atom once, and frameExtents() asks for four 32-bit cardinals and turns them into
 * QMargins. Built without XCB, frameExtents() returns nothing for every window.
 */
#include "x11.hpp"

#include <QByteArray>
#include <QGuiApplication>
#include <QWidget>

#if QUENDELIN_HAVE_XCB
#include <QtGui/qguiapplication_platform.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <xcb/xcb.h>
#endif

namespace quendelin::X11 {

#if QUENDELIN_HAVE_XCB
namespace {

xcb_connection_t* connection() {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    // The native interface can be missing, in which case there is no connection either.
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 != nullptr ? x11->connection() : nullptr;
}

xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
    return reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// The atom does not change while the program runs; it is asked for once.
xcb_atom_t frameExtentsAtom(xcb_connection_t* c) {
    // Set on the first call; a NONE answer is kept as well, so every later call also gets nothing.
    static const xcb_atom_t known = atom(c, "_NET_FRAME_EXTENTS");
    return known;
}

} // namespace

std::optional<QMargins> frameExtents(QWidget& window) {
    xcb_connection_t* c = connection();
    if (c == nullptr || frameExtentsAtom(c) == XCB_ATOM_NONE)
        return std::nullopt;
    const xcb_get_property_cookie_t cookie =
        xcb_get_property(c, 0, static_cast<xcb_window_t>(window.winId()), frameExtentsAtom(c),
                         XCB_ATOM_CARDINAL, 0, 4);
    const std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(c, cookie, nullptr), &std::free);
    // A window the window manager has not framed yet has no such property, and its length is 0
    // rather than 16.
    if (reply == nullptr || reply->format != 32 || xcb_get_property_value_length(reply.get()) != 16)
        return std::nullopt;
    // QMargins takes left, top, right, bottom, so the values are taken in the order 0, 2, 1, 3.
    const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    // left, right, top, bottom
    return QMargins(static_cast<int>(values[0]), static_cast<int>(values[2]),
                    static_cast<int>(values[1]), static_cast<int>(values[3]));
}

#else

std::optional<QMargins> frameExtents(QWidget&) {
    return std::nullopt;
}

#endif

} // namespace quendelin::X11
