#pragma once

#include "exchange_progress.hpp"

#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;

namespace quendelin {

// Shows what an exchange with the server is doing: the step in words, the count of recipes
// while copying, and "Abbrechen" while the step can be ended. Standard widgets only, so that a
// screen reader reads every text.
class ProgressDialog : public QDialog {
    Q_OBJECT

public:
    explicit ProgressDialog(QWidget* front);

    // `cancellable`: whether "Abbrechen" is offered; not during a publication's upload.
    void showProgress(const ExchangeProgress& progress, bool cancellable);

signals:
    void cancelRequested();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void requestCancel();

    QLabel* label_;
    QProgressBar* bar_;
    QPushButton* cancel_;
    bool cancellable_ = false;
};

} // namespace quendelin
