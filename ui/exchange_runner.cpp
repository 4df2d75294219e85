/*
 * Runs a piece of work on a worker thread while the window thread spins a local event loop and
 * blocks user input to every window that existed when run() began. The worker reports through
 * observe(), which stores the latest progress under a mutex and answers whether to go on. A 50 ms
 * timer copies that progress into a progress dialog, which appears only after half a second.
 * Cancelling comes from the dialog or from a close request on the close target; that request is
 * swallowed and recorded. onWindowThread() lets the work run a task on the window thread while the
 * dialog is hidden.
 */
#include "exchange_runner.hpp"

#include "progress_dialog.hpp"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <thread>

#if QUENDELIN_HAVE_XCB
#include <QtGui/qguiapplication_platform.h>
#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>
#endif

namespace quendelin {
namespace {

// A quick refresh shows no dialog at all, so nothing flickers.
constexpr int kShowAfterMs = 500;
constexpr int kTickMs = 50;

// The events swallowed for blocked windows. Paint, timer and all other events pass, so the windows
// still redraw and the loop keeps running.
bool isUserInput(QEvent::Type type) {
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        return true;
    default:
        return false;
    }
}

} // namespace

// While the modal dialog stands, Qt drops a window manager's close request for every window
// behind it before any code of ours sees it; but closing the main window must still end the
// program. On X11 the request is caught here first and handed to the window as a close().
class ExchangeRunner::CloseWatcher : public QAbstractNativeEventFilter {
public:
    // The filter is installed only on X11, with a live connection and a target. Otherwise
    // protocols_ stays none, and nativeEventFilter lets every event pass.
    explicit CloseWatcher(QWidget* target)
        : target_(target) {
#if QUENDELIN_HAVE_XCB
        auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
        if (QGuiApplication::platformName() != QLatin1String("xcb") || x11 == nullptr ||
            x11->connection() == nullptr || target == nullptr)
            return;
        connection_ = x11->connection();
        protocols_ = atom("WM_PROTOCOLS");
        deleteWindow_ = atom("WM_DELETE_WINDOW");
        window_ = static_cast<xcb_window_t>(target->winId());
        QCoreApplication::instance()->installNativeEventFilter(this);
#endif
    }

    ~CloseWatcher() override {
        if (QCoreApplication::instance() != nullptr)
            QCoreApplication::instance()->removeNativeEventFilter(this);
    }

    CloseWatcher(const CloseWatcher&) = delete;
    CloseWatcher& operator=(const CloseWatcher&) = delete;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
#if QUENDELIN_HAVE_XCB
        if (eventType != "xcb_generic_event_t" || protocols_ == XCB_ATOM_NONE)
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        // The top bit of response_type marks an event sent by another client, as a window
        // manager's close request is, so that bit is masked off before the type is compared.
        if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
            return false;
        const auto* client = static_cast<const xcb_client_message_event_t*>(message);
        if (client->format != 32 || client->window != window_ || client->type != protocols_ ||
            client->data.data32[0] != deleteWindow_ || target_ == nullptr)
            return false;
        // The close is queued, so it runs after this native event is handled. The QPointer skips
        // it if the target is gone by then, and returning true ends Qt's own handling of the
        // message.
        QMetaObject::invokeMethod(
            target_, [target = target_] { target->close(); }, Qt::QueuedConnection);
        return true;
#else
        (void)eventType;
        (void)message;
        return false;
#endif
    }

private:
#if QUENDELIN_HAVE_XCB
    // A failed reply gives XCB_ATOM_NONE. A none protocols_ atom makes the filter pass every
    // event.
    xcb_atom_t atom(const char* name) const {
        const xcb_intern_atom_cookie_t cookie =
            xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection_, cookie, nullptr);
        const xcb_atom_t found = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(reply);
        return found;
    }

    xcb_connection_t* connection_ = nullptr;
    xcb_atom_t protocols_ = XCB_ATOM_NONE;
    xcb_atom_t deleteWindow_ = XCB_ATOM_NONE;
    xcb_window_t window_ = 0;
#endif
    QPointer<QWidget> target_;
};

ExchangeRunner::ExchangeRunner(QWidget* front, QWidget* closeTarget)
    : front_(front)
    , closeTarget_(closeTarget) {}

ExchangeRunner::~ExchangeRunner() = default;

// The windows are collected before the progress dialog is made, so the dialog stays usable while
// every earlier top-level widget and its QWindow are blocked.
void ExchangeRunner::run(const std::function<void(const ExchangeObserver&)>& work) {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        blocked_.insert(window);
        if (window->windowHandle() != nullptr)
            blocked_.insert(window->windowHandle());
    }
    qApp->installEventFilter(this);
    if (closeTarget_ != nullptr)
        closeWatcher_ = std::make_unique<CloseWatcher>(closeTarget_);
    dialog_ = std::make_unique<ProgressDialog>(front_);
    connect(dialog_.get(), &ProgressDialog::cancelRequested, this, &ExchangeRunner::cancel);

    QEventLoop loop;
    QTimer tick;
    tick.setInterval(kTickMs);
    connect(&tick, &QTimer::timeout, this, &ExchangeRunner::updateDialog);
    tick.start();
    sinceShown_.start();

    // Capturing loop and this by reference holds because exec() returns only after the worker
    // queues quit(), and join() follows before either goes out of scope.
    std::thread worker([&] {
        work([this](const ExchangeProgress& progress) { return observe(progress); });
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();

    tick.stop();
    dialog_.reset();
    closeWatcher_.reset();
    qApp->removeEventFilter(this);
    blocked_.clear();
}

bool ExchangeRunner::observe(const ExchangeProgress& progress) {
    const std::lock_guard lock(mutex_);
    latest_ = progress;
    // Stops the work only when a cancel was asked for and the work currently allows one. A cancel
    // made while not cancellable stays pending until setCancellable(true).
    return !(cancelled_ && cancellable_);
}

void ExchangeRunner::updateDialog() {
    if (dialog_ == nullptr || pausedForTask_)
        return;
    ExchangeProgress progress;
    {
        const std::lock_guard lock(mutex_);
        progress = latest_;
    }
    dialog_->showProgress(progress, cancellable_);
    // sinceShown_ starts with the run and restarts after each window-thread task. The dialog
    // therefore shows only once 500 ms pass without one, and work that ends sooner never shows it.
    if (!dialog_->isVisible() && sinceShown_.elapsed() >= kShowAfterMs)
        dialog_->show();
}

void ExchangeRunner::setCancellable(bool cancellable) {
    cancellable_ = cancellable;
}

void ExchangeRunner::cancel() {
    cancelled_ = true;
}

// The blocking connection makes the caller wait until the task has run, which is why capturing
// task by reference holds. It must be called from a thread other than the window thread.
void ExchangeRunner::onWindowThread(const std::function<void()>& task) {
    QMetaObject::invokeMethod(
        this,
        [&] {
            // The dialog steps aside while the task speaks to the user, and takes its half
            // second again afterwards.
            pausedForTask_ = true;
            if (dialog_ != nullptr)
                dialog_->hide();
            task();
            pausedForTask_ = false;
            sinceShown_.restart();
        },
        Qt::BlockingQueuedConnection);
}

bool ExchangeRunner::eventFilter(QObject* watched, QEvent* event) {
    // A close of the close target cancels the work and is ignored, so the window stays open;
    // closeRequested_ records that a close was asked for.
    if (event->type() == QEvent::Close && watched == closeTarget_) {
        closeRequested_ = true;
        cancel();
        event->ignore();
        return true;
    }
    if (!isUserInput(event->type()))
        return false;
    // A shortcut would reach its action whichever window it belongs to; none runs meanwhile.
    if (event->type() == QEvent::Shortcut)
        return true;
    QObject* owner = watched;
    if (auto* widget = qobject_cast<QWidget*>(watched))
        owner = widget->window();
    // Widgets are mapped to their top-level window. Only windows present when run() began are
    // blocked, so the progress dialog and any window a task opens still take input.
    if (!blocked_.contains(owner))
        return false;
    // Accepted, the key counts as taken by the widget, so no shortcut fires for it either.
    if (event->type() == QEvent::ShortcutOverride)
        event->accept();
    return true;
}

} // namespace quendelin
