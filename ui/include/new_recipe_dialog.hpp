#pragma once

#include "modal_dialog.hpp"
#include "ui_services.hpp"

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace quendelin {

class ExchangeRunner;
class ServerSession;
struct Recipe;

// Where the user writes a new recipe and publishes it. Each opening is a new object, so no
// input of an earlier opening survives. Run it with exec(): the main window stays blocked
// until the dialog has closed.
class NewRecipeDialog : public ModalDialog {
    Q_OBJECT
public:
    NewRecipeDialog(const UiServices& services, ServerSession& session, QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    Recipe gather() const;
    void publish();

    const UiServices services_;
    ServerSession& session_;
    QLineEdit* titleField_ = nullptr;
    QLineEdit* authorField_ = nullptr;
    QPlainTextEdit* ingredientsField_ = nullptr;
    QPlainTextEdit* preparationField_ = nullptr;
    QPlainTextEdit* remarksField_ = nullptr;
    QPushButton* doneButton_ = nullptr;
    bool publishing_ = false;
    ExchangeRunner* runner_ = nullptr; // while publishing
};

} // namespace quendelin
