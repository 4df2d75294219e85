#include "new_recipe_dialog.hpp"

#include "controls.hpp"
#include "cp1252.hpp"
#include "exchange_runner.hpp"
#include "messages.hpp"
#include "recipe.hpp"
#include "recipe_publisher.hpp"
#include "server_session.hpp"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>
#include <QValidator>
#include <algorithm>

namespace quendelin {

namespace {

// `visibleWidth`: how much of the label shows left of the field beside it (the one-line
// fields start at x 130, over the end of their labels).
QLabel* addLabel(QWidget* parent, const QString& text, int x, int y, int width, int height,
                 int visibleWidth = -1) {
    auto* label = new QLabel(text, parent);
    label->setGeometry(x, y, width, height);
    // Text starts in the top-left corner and wraps at word boundaries, like a plain static
    // text; a QLabel would otherwise centre it vertically.
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setWordWrap(true);
    Controls::fitLabel(*label, visibleWidth);
    return label;
}

// A screen reader names a field by its label, which also hands the focus to the field.
void label(QLabel* label, QWidget* field, const char* name) {
    label->setBuddy(field);
    field->setAccessibleName(QString::fromUtf8(name));
}

bool isLineBreak(QChar c) {
    return c == u'\r' || c == u'\n' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
}

// Keeps a one-line field on one line. Qt's line edit takes line breaks from the clipboard or a
// drop as they come, but a title with a line break cannot name a file, and an author with one
// breaks the layout of the recipe file. The field never holds a break, so every break came
// with the text that was just put in, which ends at the cursor; like the system's one-line
// fields, keep what came before the first break and drop the rest of that text.
class OneLineValidator : public QValidator {
public:
    using QValidator::QValidator;

    State validate(QString& input, int& pos) const override {
        const auto first = std::find_if(input.cbegin(), input.cend(), isLineBreak);
        if (first == input.cend())
            return Acceptable;
        const auto last = std::find_if(input.crbegin(), input.crend(), isLineBreak).base();
        const int from = static_cast<int>(first - input.cbegin());
        const int to = std::max(pos, static_cast<int>(last - input.cbegin()));
        input.remove(from, to - from);
        pos = from;
        return Acceptable;
    }
};

QLineEdit* addLineField(QWidget* parent, const char* name, int x, int y) {
    auto* field = new QLineEdit(parent);
    field->setObjectName(QLatin1String(name));
    field->setGeometry(x, y, 200, 15);
    field->setValidator(new OneLineValidator(field));
    // Made for a smaller desktop font than Linux's usual one: at that font the frame cuts off
    // the dots of Ä, Ö and Ü, and "Öhler" reads as "Ohler".
    Controls::fitLine(*field);
    return field;
}

QPlainTextEdit* addTextField(QWidget* parent, const char* name, int x, int y, int height) {
    auto* field = new QPlainTextEdit(parent);
    field->setObjectName(QLatin1String(name));
    field->setGeometry(x, y, 250, height);
    // Lines stay as typed and scroll sideways; Tab is a character of the text.
    field->setLineWrapMode(QPlainTextEdit::NoWrap);
    field->setTabChangesFocus(false);
    return field;
}

// The document's raw text, not toPlainText(): that one turns no-break spaces into ordinary
// spaces, and the recipe must hold exactly what the user typed. Paragraphs (Enter) and line
// separators (Shift+Enter) both become the CR LF of the recipe file.
std::string multiLineText(const QPlainTextEdit* field) {
    QString text = field->document()->toRawText();
    text.replace(QChar(QChar::ParagraphSeparator), QStringLiteral("\r\n"));
    text.replace(QChar(QChar::LineSeparator), QStringLiteral("\r\n"));
    return text.toStdString();
}

// The characters that the recipe file cannot hold, each once, in the order in which the dialog
// shows its fields, top to bottom.
QStringList unsavableCharacters(const Recipe& recipe) {
    QStringList found;
    for (const std::string* text : {&recipe.title, &recipe.author, &recipe.ingredients,
                                    &recipe.preparation, &recipe.remarks}) {
        for (const std::string& character : Cp1252::unrepresentable(*text)) {
            const QString shown = QString::fromStdString(character);
            if (!found.contains(shown))
                found.append(shown);
        }
    }
    return found;
}

} // namespace

NewRecipeDialog::NewRecipeDialog(const UiServices& services, ServerSession& session,
                                 QWidget* parent)
    : ModalDialog(parent, QStringLiteral("Neues Rezept..."), QSize(500, 500))
    , services_(services)
    , session_(session) {
    setObjectName(QStringLiteral("NewRecipeDialog"));

    // Created in this order, which is also the order in which Tab walks through them.
    QLabel* titleLabel = addLabel(this, QStringLiteral("Rezept-Titel:"), 50, 10, 100, 15, 80);
    titleField_ = addLineField(this, "TitleField", 130, 8);
    QLabel* authorLabel = addLabel(this, QStringLiteral("Autor-Name:"), 50, 27, 100, 20, 80);
    authorField_ = addLineField(this, "AuthorField", 130, 25);
    QLabel* ingredientsLabel = addLabel(
        this, QStringLiteral("Zutaten (Zutat Menge):\n(Beispiel löschen!)"), 50, 50, 200, 30);
    ingredientsField_ = addTextField(this, "IngredientsField", 50, 80, 100);
    ingredientsField_->appendPlainText(QStringLiteral("Kartoffeln 30kg"));
    QLabel* preparationLabel = addLabel(this, QStringLiteral("Zubereitung:"), 50, 185, 200, 15);
    preparationField_ = addTextField(this, "PreparationField", 50, 200, 150);
    QLabel* remarksLabel = addLabel(this, QStringLiteral("Bemerkungen:"), 50, 360, 200, 20);
    remarksField_ = addTextField(this, "RemarksField", 50, 380, 100);
    label(titleLabel, titleField_, "Rezept-Titel");
    label(authorLabel, authorField_, "Autor-Name");
    label(ingredientsLabel, ingredientsField_, "Zutaten");
    label(preparationLabel, preparationField_, "Zubereitung");
    label(remarksLabel, remarksField_, "Bemerkungen");
    doneButton_ = new QPushButton(QStringLiteral("Fertig"), this);
    doneButton_->setObjectName(QStringLiteral("DoneButton"));
    doneButton_->setGeometry(350, 400, 100, 35);
    Controls::fitLine(*doneButton_);
    // No default button: Enter in a field must never publish a half-written recipe.
    doneButton_->setAutoDefault(false);
    doneButton_->setDefault(false);
    connect(doneButton_, &QPushButton::clicked, this, &NewRecipeDialog::publish);

    for (QPlainTextEdit* field : {ingredientsField_, preparationField_, remarksField_})
        field->installEventFilter(this);
}

void NewRecipeDialog::keyPressEvent(QKeyEvent* event) {
    // Escape is no close request here: it would throw the user's recipe away. Enter
    // arriving from a one-line field presses nothing.
    if (event->matches(QKeySequence::Cancel) || event->key() == Qt::Key_Return ||
        event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    ModalDialog::keyPressEvent(event);
}

bool NewRecipeDialog::eventFilter(QObject* watched, QEvent* event) {
    // The multi-line fields keep Tab as a character; Shift+Tab still leaves them backwards,
    // so the keyboard never gets stuck in a field.
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool backtab =
            key->key() == Qt::Key_Backtab ||
            (key->key() == Qt::Key_Tab && key->modifiers().testFlag(Qt::ShiftModifier));
        const bool plain = !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
        if (backtab && plain) {
            focusNextPrevChild(false);
            return true;
        }
    }
    return ModalDialog::eventFilter(watched, event);
}

Recipe NewRecipeDialog::gather() const {
    Recipe recipe;
    recipe.title = titleField_->text().toStdString();
    recipe.ingredients = multiLineText(ingredientsField_);
    recipe.preparation = multiLineText(preparationField_);
    recipe.remarks = multiLineText(remarksField_);
    recipe.author = authorField_->text().toStdString();
    return recipe;
}

void NewRecipeDialog::publish() {
    // The message boxes shown while publishing run event loops of their own; a second press
    // must not start a second publication inside the first.
    if (publishing_)
        return;
    // A character the recipe file cannot hold is never changed behind the user's back: the
    // user replaces it, before anything is written or sent.
    const Recipe recipe = gather();
    const QStringList unsavable = unsavableCharacters(recipe);
    if (!unsavable.isEmpty()) {
        services_.showMessage(this, Messages::charactersNotSaved(unsavable));
        return;
    }

    publishing_ = true;
    // "Abbrechen", Escape and the main window's close button end the publication while
    // nothing has been sent; its upload runs to its end.
    ExchangeRunner runner(this, parentWidget());
    RefreshReport refreshed;
    PublishOutcome outcome = PublishOutcome::NotConnected;
    runner.run([&](const ExchangeObserver& observer) {
        outcome = RecipePublisher::publish(
            session_, services_.account, services_.libraryDir, services_.workDir, recipe,
            [&] {
                // A program that is to close says nothing more: it ends once the upload has.
                if (!runner.closeRequested())
                    runner.onWindowThread(
                        [this] { services_.showMessage(this, Messages::recipeUploaded()); });
            },
            observer, &refreshed);
    });
    publishing_ = false;
    if (runner.closeRequested()) {
        reject();
        if (QWidget* main = parentWidget())
            QMetaObject::invokeMethod(main, &QWidget::close, Qt::QueuedConnection);
        return;
    }

    switch (outcome) {
    case PublishOutcome::NotConnected:
        services_.showMessage(this, Messages::noConnection());
        break;
    case PublishOutcome::NotSecure:
        services_.showMessage(this, Messages::notSecure());
        break;
    case PublishOutcome::NameTaken:
        services_.showMessage(this, Messages::nameTaken());
        break;
    case PublishOutcome::NotSaved:
        services_.showMessage(this, Messages::recipeNotSaved());
        break;
    case PublishOutcome::NotWritten:
        services_.showMessage(this, Messages::recipeNotWritten());
        break;
    case PublishOutcome::NotUploaded:
        services_.showMessage(this, Messages::recipeNotUploaded());
        break;
    case PublishOutcome::PublishedAndRefreshed:
        services_.showMessage(this, Messages::afterRefresh(refreshed));
        accept();
        break;
    case PublishOutcome::PublishedNotRefreshed:
        services_.showMessage(this, refreshed.cancelled
                                        ? Messages::refreshCancelled()
                                        : Messages::libraryNotRefreshedAfterPublishing());
        accept();
        break;
    }
}

void NewRecipeDialog::closeEvent(QCloseEvent* event) {
    // While the recipe goes out the dialog stays: its input is what is being published.
    if (publishing_) {
        event->ignore();
        return;
    }
    ModalDialog::closeEvent(event);
}

} // namespace quendelin
