#pragma once

#include "exchange_progress.hpp"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class QWidget;

namespace quendelin {

class ProgressDialog;

// Runs one exchange with the server (a refresh or a publication) on a thread of its own, so
// that the windows keep painting however long the server takes. Meanwhile the windows that
// were open when it started take no input: clicks and keys aimed at them are dropped, not
// kept for later. After half a second a progress window over the window in front shows what
// is happening, with "Abbrechen" while the work may be ended (the exchange's progress says
// when). The progress window is not modal: Qt would then drop the window manager's close
// request for every window it blocks, and closing the main window must still end the program.
class ExchangeRunner : public QObject {
    Q_OBJECT

public:
    // `front`: the window in front, which the progress window stands over. `closeTarget`: a
    // window whose close request cancels the work; closeRequested() then says so, and the
    // window closes itself once run() has returned.
    explicit ExchangeRunner(QWidget* front, QWidget* closeTarget = nullptr);
    ~ExchangeRunner() override;

    // Runs `work` on the worker thread and returns when it has ended: when the worker says so,
    // or when the application's loop is ended meanwhile, in which case the work is cancelled
    // and the worker no longer waits for this thread.
    void run(const std::function<void(const ExchangeObserver&)>& work);

    void cancel();
    bool closeRequested() const { return closeRequested_; }

    // From the worker thread: runs `task` on the window thread (a message box, say) and waits
    // until it has returned; returns at once, without running it, once the program is ending.
    void onWindowThread(const std::function<void()>& task);

signals:
    // On the window thread, once the work has returned.
    void finished();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool observe(const ExchangeProgress& progress);
    void updateDialog();
    void runTask();

    QPointer<QWidget> front_;
    QPointer<QWidget> closeTarget_;
    QSet<QObject*> blocked_;
    std::unique_ptr<ProgressDialog> dialog_;
    QElapsedTimer sinceShown_;
    std::mutex mutex_;
    std::condition_variable changed_;
    ExchangeProgress latest_;                // guarded by mutex_
    const std::function<void()>* task_ = {}; // guarded by mutex_: handed over by the worker
    bool taskDone_ = false;                  // guarded by mutex_
    bool ending_ = false;                    // guarded by mutex_: no task runs any more
    std::atomic<bool> cancelled_ = false;
    std::atomic<bool> closeRequested_ = false;
    bool pausedForTask_ = false;
};

} // namespace quendelin
