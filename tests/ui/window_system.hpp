#pragma once

#include <QWidget>
#include <QWindow>
#include <qpa/qwindowsysteminterface.h>

namespace quendelin::testing {

// Asks `window` to close the way the window system does when the user presses its close
// button: through Qt's platform layer, which drops the request for a window that a modal one
// blocks. (QWidget::close() would reach the window whatever blocks it.)
inline bool requestClose(QWidget& window) {
    return window.windowHandle() != nullptr &&
           QWindowSystemInterface::handleCloseEvent<QWindowSystemInterface::SynchronousDelivery>(
               window.windowHandle());
}

} // namespace quendelin::testing
