#include "window_placement.hpp"

#include "x11.hpp"

#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <optional>

namespace quendelin {
namespace {

// Window managers frame a new window within a moment; a window that has no frame by then gets
// none (or there is no window manager), and a later change is not ours to undo.
constexpr qint64 kFrameWaitMs = 2000;
constexpr int kLookEveryMs = 15;

// No event tells a window that its frame has arrived: Qt learns the frame's size when it asks
// for it. And a window manager that is still busy framing the window may place it after our
// request and undo it. So for a moment after showing, the window looks, places itself again
// while its frame is not where it belongs, and stops once it sees it there.
class Centring : public QObject {
public:
    explicit Centring(QWidget& window)
        : QObject(&window)
        , window_(window) {
        window.installEventFilter(this);
        look_.setInterval(kLookEveryMs);
        connect(&look_, &QTimer::timeout, this, [this] {
            const bool framed = frameMargins().has_value();
            if (framed && centred())
                look_.stop();
            else if (framed || sinceShown_.elapsed() > kFrameWaitMs)
                centre();
            if (sinceShown_.elapsed() > kFrameWaitMs)
                look_.stop();
        });
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Show && !event->spontaneous()) {
            sinceShown_.start();
            centre();
            look_.start();
        } else if (event->type() == QEvent::Hide) {
            look_.stop();
        }
        return false;
    }

private:
    // The frame as the window manager states it; Qt's own idea of it can lag behind.
    std::optional<QMargins> frameMargins() const {
        if (const std::optional<QMargins> extents = X11::frameExtents(window_))
            return extents;
        const QRect frame = window_.frameGeometry();
        const QRect inner = window_.geometry();
        const QMargins qt(inner.left() - frame.left(), inner.top() - frame.top(),
                          frame.right() - inner.right(), frame.bottom() - inner.bottom());
        return qt.isNull() ? std::nullopt : std::optional<QMargins>(qt);
    }

    // Where the window's inner area goes so that its frame stands in the middle of the work
    // area; without a frame yet, the inner area itself goes there.
    QPoint centredPosition() const {
        QScreen* screen = window_.screen();
        if (screen == nullptr)
            screen = QGuiApplication::primaryScreen();
        if (screen == nullptr)
            return window_.geometry().topLeft();
        const QMargins margins = frameMargins().value_or(QMargins());
        QRect frame(QPoint(0, 0), window_.size().grownBy(margins));
        frame.moveCenter(screen->availableGeometry().center());
        return frame.topLeft() + QPoint(margins.left(), margins.top());
    }

    bool centred() const { return window_.geometry().topLeft() == centredPosition(); }

    // Before the window is on the screen, Qt takes its position from the widget, by what Qt
    // knows of the frame; once it is, the inner area's position, which does not depend on that.
    void centre() {
        QWindow* handle = window_.windowHandle();
        if (handle != nullptr && handle->isVisible()) {
            handle->setPosition(centredPosition());
        } else {
            // move() places the frame as Qt knows it.
            const QPoint frameToInner =
                window_.geometry().topLeft() - window_.frameGeometry().topLeft();
            window_.move(centredPosition() - frameToInner);
        }
    }

    QWidget& window_;
    QTimer look_;
    QElapsedTimer sinceShown_;
};

} // namespace

void centreWhenShown(QWidget& window) {
    new Centring(window);
}

} // namespace quendelin
