#include "modal_dialog.hpp"

#include "icon_loader.hpp"
#include "window_placement.hpp"

namespace quendelin {

ModalDialog::ModalDialog(QWidget* owner, const QString& title, QSize size,
                         Qt::WindowFlags extraHints)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowCloseButtonHint | extraHints) {
    setWindowTitle(title);
    setWindowIcon(IconLoader::applicationIcon());
    setModal(true);
    setFixedSize(size);
    // On the screen, not over the window that opened it.
    centreWhenShown(*this);
}

void ModalDialog::done(int result) {
    QDialog::done(result);
    // The user goes on in the window that opened the dialog, whichever window the platform
    // would pick on its own.
    if (QWidget* owner = parentWidget()) {
        owner->window()->raise();
        owner->window()->activateWindow();
    }
}

} // namespace quendelin
