#pragma once

#include <QDialog>

namespace quendelin {

// What the program's two dialogs share: a fixed size, the program's icon, a title bar with a
// close button only, modal over the whole program, opened with its frame centred on the screen,
// and on every way out the window that opened it is active again. Run it with exec().
class ModalDialog : public QDialog {
    Q_OBJECT

public:
    ModalDialog(QWidget* owner, const QString& title, QSize size,
                Qt::WindowFlags extraHints = Qt::WindowFlags());

    void done(int result) override;
};

} // namespace quendelin
