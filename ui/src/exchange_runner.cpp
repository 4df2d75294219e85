#include "exchange_runner.hpp"

#include "progress_dialog.hpp"
#include "x11.hpp"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <thread>

namespace quendelin {
namespace {

// A quick refresh shows no dialog at all, so nothing flickers.
constexpr int kShowAfterMs = 500;
constexpr int kTickMs = 50;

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
// program. The request is caught here first and handed to the window as a close().
class ExchangeRunner::CloseWatcher : public QAbstractNativeEventFilter {
public:
    explicit CloseWatcher(QWidget* target)
        : target_(target) {
        QCoreApplication::instance()->installNativeEventFilter(this);
    }

    ~CloseWatcher() override {
        if (QCoreApplication::instance() != nullptr)
            QCoreApplication::instance()->removeNativeEventFilter(this);
    }

    CloseWatcher(const CloseWatcher&) = delete;
    CloseWatcher& operator=(const CloseWatcher&) = delete;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        if (target_ == nullptr || !X11::isCloseRequest(eventType, message, *target_))
            return false;
        QMetaObject::invokeMethod(
            target_, [target = target_] { target->close(); }, Qt::QueuedConnection);
        return true;
    }

private:
    QPointer<QWidget> target_;
};

ExchangeRunner::ExchangeRunner(QWidget* front, QWidget* closeTarget)
    : front_(front)
    , closeTarget_(closeTarget) {}

ExchangeRunner::~ExchangeRunner() = default;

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
    if (!progress.cancellable) {
        // A press that came too late for the part that could be ended is dropped, so that it
        // does not end the refresh after the upload instead; a close request stands.
        if (!closeRequested_)
            cancelled_ = false;
        return true;
    }
    return !cancelled_;
}

void ExchangeRunner::updateDialog() {
    if (dialog_ == nullptr || pausedForTask_)
        return;
    ExchangeProgress progress;
    {
        const std::lock_guard lock(mutex_);
        progress = latest_;
    }
    dialog_->showProgress(progress, progress.cancellable);
    if (!dialog_->isVisible() && sinceShown_.elapsed() >= kShowAfterMs)
        dialog_->show();
}

void ExchangeRunner::cancel() {
    cancelled_ = true;
}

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
    if (!blocked_.contains(owner))
        return false;
    // Accepted, the key counts as taken by the widget, so no shortcut fires for it either.
    if (event->type() == QEvent::ShortcutOverride)
        event->accept();
    return true;
}

} // namespace quendelin
