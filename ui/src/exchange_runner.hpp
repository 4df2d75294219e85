#pragma once

#include "exchange_progress.hpp"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class QWidget;

namespace quendelin {

class ProgressDialog;

// Runs one exchange with the server (a refresh or a publication) on a thread of its own, so
// that the windows keep painting however long the server takes. Meanwhile the windows that
// were open when it started take no input: clicks and keys aimed at them are dropped, not
// kept for later. After half a second a modal progress dialog over the window in front shows
// what is happening, with "Abbrechen" while the work may be ended (the exchange's progress
// says when).
class ExchangeRunner : public QObject {
    Q_OBJECT

public:
    // `front`: the window in front, which the dialog stands over. `closeTarget`: a window whose
    // close request, even while the dialog blocks it, cancels the work; closeRequested() then
    // says so, and the window closes itself once run() has returned.
    explicit ExchangeRunner(QWidget* front, QWidget* closeTarget = nullptr);
    ~ExchangeRunner() override;

    // Runs `work` on the worker thread and returns when it has ended. `work` gets the
    // observer to hand to the exchange.
    void run(const std::function<void(const ExchangeObserver&)>& work);

    void cancel();
    bool closeRequested() const { return closeRequested_; }

    // From the worker thread: runs `task` on the window thread (a message box, say) and waits
    // until it has returned.
    void onWindowThread(const std::function<void()>& task);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class CloseWatcher;

    bool observe(const ExchangeProgress& progress);
    void updateDialog();

    QPointer<QWidget> front_;
    QPointer<QWidget> closeTarget_;
    QSet<QObject*> blocked_;
    std::unique_ptr<ProgressDialog> dialog_;
    std::unique_ptr<CloseWatcher> closeWatcher_;
    QElapsedTimer sinceShown_;
    std::mutex mutex_;
    ExchangeProgress latest_; // guarded by mutex_
    std::atomic<bool> cancelled_ = false;
    std::atomic<bool> closeRequested_ = false;
    bool pausedForTask_ = false;
};

} // namespace quendelin
