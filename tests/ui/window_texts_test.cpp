// What the screen reader and the eye get from the three windows: every control a user can
// reach has a German name, and every text the windows place in a fixed frame stays readable in
// it, at the usual desktop font and at larger ones. ctest runs this once more with the desktop
// font at 144 dpi and once at twice the scale (tests/ui/CMakeLists.txt).

#include "about_dialog.hpp"
#include "main_window.hpp"
#include "new_recipe_dialog.hpp"
#include "server_session.hpp"
#include "ui_fixture.hpp"

#include <QAccessible>
#include <QAbstractButton>
#include <QAccessibleInterface>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QToolBar>
#include <QToolButton>
#include <memory>

using namespace quendelin;
using namespace quendelin::testing;

namespace {

QString accessibleName(QWidget* widget) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
    return accessible != nullptr ? accessible->text(QAccessible::Name) : QString();
}

QString nameOf(const QWidget* widget) {
    return widget->objectName().isEmpty() ? QString::fromLatin1(widget->metaObject()->className())
                                          : widget->objectName();
}

// The names of every control of a window that a user can reach: by Tab, or (the toolbar's
// buttons) by the mouse and their keys; an unnamed one shows as "".
QMap<QString, QString> reachableNames(QWidget& window) {
    QMap<QString, QString> names;
    for (QWidget* widget : window.findChildren<QWidget*>()) {
        const bool reachable =
            (widget->focusPolicy() & Qt::TabFocus) || qobject_cast<QAbstractButton*>(widget);
        if (reachable && widget->window() == &window &&
            !widget->objectName().startsWith(QLatin1String("qt_")))
            names[nameOf(widget)] = accessibleName(widget);
    }
    return names;
}

// A main window showing a recipe, so that every control exists and is visible.
struct Browser {
    UiFixture fixture;
    ServerSession session;
    std::unique_ptr<MainWindow> window;

    Browser() {
        writeIcons(fixture.iconDir());
        writeBytes(fixture.library / "Suppe.rezept",
                   "Suppe\r\n%\r\nWasser\r\n%\r\nKochen.\r\n%\r\n\r\n%\r\nOma\r\n%\r\n");
        window = std::make_unique<MainWindow>(fixture.services(), session);
        window->show();
        QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("LibraryToggle")),
                          Qt::LeftButton);
        auto* list = window->findChild<QListWidget*>(QStringLiteral("RecipeList"));
        list->setCurrentRow(0);
        QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("ViewToggle")),
                          Qt::LeftButton);
    }
};

// The text of a label, wrapped at word boundaries, inside the part of the label's frame that
// no other control of the window covers.
bool fitsItsFrame(const QLabel& label) {
    int width = label.width();
    for (const QWidget* other : label.parentWidget()->findChildren<QWidget*>(
             QString(), Qt::FindDirectChildrenOnly)) {
        if (other != &label && other->isVisibleTo(label.parentWidget()) &&
            other->geometry().intersects(label.geometry()) && other->x() > label.x())
            width = std::min(width, other->x() - label.x());
    }
    const QRect needed =
        QFontMetrics(label.font())
            .boundingRect(QRect(0, 0, width, 100000),
                          Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, label.text());
    return needed.width() <= width && needed.height() <= label.height();
}

bool readable(const QWidget& widget) {
    return QFontInfo(widget.font()).pixelSize() >= 8;
}

} // namespace

class WindowTextsTest : public QObject {
    Q_OBJECT

private slots:
    void everyReachableControlHasAGermanName() {
        Browser browser;
        // The toolbar's buttons are named by their tooltips; the toggles by what they do.
        const QMap<QString, QString> main{
            {"NewRecipeButton", "Neues Rezept erstellen"},
            {"RefreshButton", "Rezept-Bibliothek aktuallisieren"},
            {"AboutButton", "Über Quendelin"},
            {"LibraryToggle", "Rezept-Bibliothek"},
            {"SearchField", "Suche"},
            {"RecipeList", "Rezepte"},
            {"ViewToggle", "Rezept anzeigen"},
            {"RecipeText", "Rezept"},
            {"AuthorLine", "Autor"},
        };
        QCOMPARE(reachableNames(*browser.window), main);

        NewRecipeDialog dialog(browser.fixture.services(), browser.session);
        const QMap<QString, QString> fields{
            {"TitleField", "Rezept-Titel"}, {"AuthorField", "Autor-Name"},
            {"IngredientsField", "Zutaten"}, {"PreparationField", "Zubereitung"},
            {"RemarksField", "Bemerkungen"}, {"DoneButton", "Fertig"},
        };
        QCOMPARE(reachableNames(dialog), fields);
        // Each label leads to its field.
        for (QLabel* label : dialog.findChildren<QLabel*>())
            QVERIFY2(label->buddy() != nullptr, qPrintable(label->text()));

        AboutDialog about(browser.fixture.services());
        const QMap<QString, QString> aboutNames{{"OkButton", "Ok"}, {"AboutText", "Über Quendelin"}};
        QCOMPARE(reachableNames(about), aboutNames);
        auto* logo = about.findChild<QLabel*>(QStringLiteral("AboutLogo"));
        QCOMPARE(accessibleName(logo), QStringLiteral("Logo"));
        QCOMPARE(QAccessible::queryAccessibleInterface(logo)->role(), QAccessible::Graphic);
    }

    // The font a desktop sets for its programs, at the usual size and larger.
    void textsFitTheirFrames_data() {
        QTest::addColumn<double>("scale");
        QTest::newRow("100 %") << 1.0;
        QTest::newRow("150 %") << 1.5;
        QTest::newRow("200 %") << 2.0;
    }
    void textsFitTheirFrames() {
        QFETCH(double, scale);
        const QFont usual = QApplication::font();
        QFont larger = usual;
        larger.setPointSizeF(usual.pointSizeF() * scale);
        QApplication::setFont(larger);
        {
            Browser browser;
            MainWindow& window = *browser.window;
            auto* toolBar = window.findChild<QToolBar*>();
            QVERIFY(toolBar->geometry().bottom() < 35);
            for (QToolButton* button : toolBar->findChildren<QToolButton*>()) {
                if (button->isVisible())
                    QVERIFY2(button->mapTo(&window, button->rect().bottomLeft()).y() < 35,
                             qPrintable(nameOf(button)));
            }
            auto* author = window.findChild<QPlainTextEdit*>(QStringLiteral("AuthorLine"));
            QVERIFY(readable(*author));
            QVERIFY(QFontMetrics(author->font()).height() <= author->viewport()->height());
            auto* search = window.findChild<QLineEdit*>(QStringLiteral("SearchField"));
            QVERIFY(readable(*search));
            QVERIFY(QFontMetrics(search->font()).height() <= search->height() - 2);

            NewRecipeDialog dialog(browser.fixture.services(), browser.session);
            for (QLabel* label : dialog.findChildren<QLabel*>()) {
                QVERIFY2(fitsItsFrame(*label), qPrintable(label->text()));
                QVERIFY2(readable(*label), qPrintable(label->text()));
            }
            for (QLineEdit* field : dialog.findChildren<QLineEdit*>()) {
                QVERIFY(readable(*field));
                QVERIFY(QFontMetrics(field->font()).height() <= field->height() - 2);
            }
            auto* done = dialog.findChild<QPushButton*>(QStringLiteral("DoneButton"));
            QVERIFY(QFontMetrics(done->font()).height() <= done->height());

            AboutDialog about(browser.fixture.services());
            about.show();
            auto* ok = about.findChild<QPushButton*>(QStringLiteral("OkButton"));
            QVERIFY(readable(*ok));
            QVERIFY(QFontMetrics(ok->font()).height() <= ok->height());
            // The whole text can be read: scrolled to its end, the last line is in view.
            auto* text = about.findChild<QPlainTextEdit*>(QStringLiteral("AboutText"));
            text->verticalScrollBar()->setValue(text->verticalScrollBar()->maximum());
            QTextCursor last(text->document()->lastBlock());
            QVERIFY(text->viewport()->rect().contains(text->cursorRect(last)));
        }
        QApplication::setFont(usual);
    }
};

QTEST_MAIN(WindowTextsTest)
#include "window_texts_test.moc"
