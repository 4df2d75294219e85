#include "progress_dialog.hpp"

#include "icon_loader.hpp"
#include "messages.hpp"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>

namespace quendelin {

ProgressDialog::ProgressDialog(QWidget* front)
    : QDialog(front, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("ProgressDialog"));
    setWindowTitle(QStringLiteral("Quendelin"));
    setWindowIcon(IconLoader::applicationIcon());
    // Not modal: the runner's filter drops the input to the windows behind it, while the
    // window manager's close request still reaches them. Its parent keeps it above the
    // window in front.
    setWindowModality(Qt::NonModal);

    label_ = new QLabel(this);
    label_->setObjectName(QStringLiteral("ProgressText"));
    label_->setTextFormat(Qt::PlainText);
    label_->setMinimumWidth(300);
    bar_ = new QProgressBar(this);
    bar_->setObjectName(QStringLiteral("ProgressBar"));
    bar_->setTextVisible(false);
    cancel_ = new QPushButton(QStringLiteral("Abbrechen"), this);
    cancel_->setObjectName(QStringLiteral("CancelButton"));
    cancel_->setAutoDefault(false);
    cancel_->hide();
    connect(cancel_, &QPushButton::clicked, this, &ProgressDialog::requestCancel);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label_);
    layout->addWidget(bar_);
    layout->addWidget(cancel_, 0, Qt::AlignRight);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void ProgressDialog::showProgress(const ExchangeProgress& progress, bool cancellable) {
    const QString text = Messages::progress(progress);
    if (label_->text() != text) {
        label_->setText(text);
        // Screen readers hear the dialog by its text, and a changed text as a change.
        setAccessibleDescription(text);
    }
    if (progress.step == ExchangeProgress::Step::Copying && progress.total > 0) {
        bar_->setRange(0, static_cast<int>(std::min<std::size_t>(progress.total, INT_MAX)));
        bar_->setValue(static_cast<int>(std::min<std::size_t>(progress.done, INT_MAX)));
    } else {
        bar_->setRange(0, 0); // busy, without a count
    }
    if (cancellable != cancellable_) {
        cancellable_ = cancellable;
        cancel_->setVisible(cancellable);
        if (cancellable)
            cancel_->setFocus(Qt::OtherFocusReason);
    }
}

void ProgressDialog::requestCancel() {
    if (!cancellable_)
        return;
    cancel_->setEnabled(false);
    emit cancelRequested();
}

void ProgressDialog::keyPressEvent(QKeyEvent* event) {
    // Escape ends the refresh like the button; nothing else closes this dialog.
    if (event->matches(QKeySequence::Cancel))
        requestCancel();
    event->accept();
}

void ProgressDialog::closeEvent(QCloseEvent* event) {
    // It goes when the work is over; a close request meanwhile is a request to cancel.
    requestCancel();
    event->ignore();
}

} // namespace quendelin
