#pragma once

#include "modal_dialog.hpp"
#include "ui_services.hpp"

class QPushButton;

namespace quendelin {

// The program's name, credits, thanks, a contact address and the version. Modal: the main
// window takes no input while it is open. It ends by "Ok" or a close request only.
class AboutDialog : public ModalDialog {
    Q_OBJECT

public:
    explicit AboutDialog(const UiServices& services, QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QPushButton* ok_ = nullptr;
};

} // namespace quendelin
