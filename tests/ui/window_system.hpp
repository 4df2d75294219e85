#pragma once

#include <QDialog>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <functional>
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

// Does `act` to the progress window of an exchange once it shows over `over`; the poll is a
// child of `over`, so it goes with it.
inline void whenProgressShows(QWidget& over, const std::function<void(QDialog&)>& act) {
    auto* poll = new QTimer(&over);
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [&over, act, poll] {
        auto* progress = over.findChild<QDialog*>(QStringLiteral("ProgressDialog"));
        if (progress == nullptr || !progress->isVisible())
            return;
        poll->stop();
        act(*progress);
    });
    poll->start();
}

} // namespace quendelin::testing
