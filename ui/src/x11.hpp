#pragma once

#include <QMargins>
#include <optional>

class QWidget;

// What the program asks of the X11 window system directly, where Qt has no answer of its own.
// Off X11 (offscreen, another platform) every function answers "nothing".
namespace quendelin::X11 {

// The frame the window manager put around a top-level window, as the window manager itself
// states it; nothing before it has framed the window.
std::optional<QMargins> frameExtents(QWidget& window);

} // namespace quendelin::X11
