#include "exchange_runner.hpp"

#include "progress_dialog.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QTimer>
#include <QWindow>
#include <QWidget>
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
    dialog_ = std::make_unique<ProgressDialog>(front_);
    connect(dialog_.get(), &ProgressDialog::cancelRequested, this, &ExchangeRunner::cancel);

    QEventLoop loop;
    bool done = false;
    const QMetaObject::Connection ended = connect(this, &ExchangeRunner::finished, &loop, [&] {
        done = true;
        loop.quit();
    });
    QTimer tick;
    tick.setInterval(kTickMs);
    connect(&tick, &QTimer::timeout, this, &ExchangeRunner::updateDialog);
    tick.start();
    sinceShown_.start();

    std::thread worker([&] {
        work([this](const ExchangeProgress& progress) { return observe(progress); });
        QMetaObject::invokeMethod(this, &ExchangeRunner::finished, Qt::QueuedConnection);
    });
    loop.exec();
    if (!done) {
        // The application's loop was ended (QCoreApplication::exit) while the work still
        // runs: the program is ending. The work is cancelled, and the worker, which may be
        // waiting for this thread right now, is let go and never waits for it again; only
        // then is it waited for.
        cancel();
        const std::lock_guard lock(mutex_);
        ending_ = true;
        changed_.notify_all();
    }
    worker.join();
    disconnect(ended);

    tick.stop();
    dialog_.reset();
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
    std::unique_lock lock(mutex_);
    if (ending_)
        return;
    task_ = &task;
    taskDone_ = false;
    QMetaObject::invokeMethod(this, &ExchangeRunner::runTask, Qt::QueuedConnection);
    changed_.wait(lock, [this] { return taskDone_ || ending_; });
    task_ = nullptr;
}

void ExchangeRunner::runTask() {
    const std::function<void()>* task = nullptr;
    {
        const std::lock_guard lock(mutex_);
        if (ending_ || task_ == nullptr)
            return;
        task = task_;
    }
    // The dialog steps aside while the task speaks to the user, and takes its half second
    // again afterwards.
    pausedForTask_ = true;
    if (dialog_ != nullptr)
        dialog_->hide();
    (*task)();
    pausedForTask_ = false;
    sinceShown_.restart();
    const std::lock_guard lock(mutex_);
    taskDone_ = true;
    changed_.notify_all();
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
