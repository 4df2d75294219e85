#include "accessible_tool_button.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QKeySequence>
#include <QToolBar>
#include <QToolButton>

namespace quendelin::AccessibleToolButton {

namespace {

// A push button to assistive technology, as Qt presents a tool button, with the key binding
// taken from the action. The key is written the way Qt writes every key binding it reports
// ("Ctrl+N", "F5"), so a screen reader reads ours as it reads the others.
class Interface : public QAccessibleWidget {
public:
    explicit Interface(QToolButton* button)
        : QAccessibleWidget(button, QAccessible::PushButton) {}

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.pressed = button()->isDown();
        state.checkable = button()->isCheckable();
        state.checked = button()->isChecked();
        state.hotTracked = button()->autoRaise();
        return state;
    }

    QString text(QAccessible::Text kind) const override {
        switch (kind) {
        case QAccessible::Name: {
            // A button that shows only its picture is named by its accessible name.
            const QString name = button()->accessibleName();
            return name.isEmpty() ? QString(button()->text()).remove(QLatin1Char('&')) : name;
        }
        case QAccessible::Accelerator:
            return keys().value(0);
        default:
            return QAccessibleWidget::text(kind);
        }
    }

    QStringList actionNames() const override {
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& name) override {
        if (name != pressAction()) {
            QAccessibleWidget::doAction(name);
            return;
        }
        // As a click: the button shows itself pressed for a moment, then its action runs.
        if (button()->isEnabled())
            button()->animateClick();
    }

    QStringList keyBindingsForAction(const QString& name) const override {
        return name == pressAction() ? keys() : QAccessibleWidget::keyBindingsForAction(name);
    }

private:
    QToolButton* button() const { return static_cast<QToolButton*>(widget()); }

    QStringList keys() const {
        QStringList keys;
        if (const QAction* action = button()->defaultAction()) {
            for (const QKeySequence& shortcut : action->shortcuts())
                keys.append(shortcut.toString(QKeySequence::PortableText));
        }
        return keys;
    }
};

// Asked with each class name of an object, most derived first. Only the plain tool buttons
// a toolbar makes for its actions; a toolbar's own extension button, a button with a menu and
// every other widget keep Qt's interfaces. The answer is kept for the object's lifetime, so
// it must not depend on what may change later (the toolbar sets the button's action only
// after making it).
QAccessibleInterface* factory(const QString& className, QObject* object) {
    if (className != QLatin1String("QToolButton"))
        return nullptr;
    auto* button = qobject_cast<QToolButton*>(object);
    if (button == nullptr || button->metaObject() != &QToolButton::staticMetaObject ||
        qobject_cast<QToolBar*>(button->parent()) == nullptr || button->menu() != nullptr)
        return nullptr;
    return new Interface(button);
}

} // namespace

void install() {
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    (void)installed;
}

} // namespace quendelin::AccessibleToolButton
