/*
 * Drives the recipe browser's main window through Qt Test the way a user or a screen reader would:
 * mouse clicks and keys on its controls, accessibility interfaces, and modal dialogs answered by
 * callbacks. Each test builds a UiFixture with a temporary library, and sometimes icons or an FTP
 * server started on a ServerHome. It writes recipe files with recipeFile, then creates a Window,
 * which finds the controls by object name and shows the main window. Most checks compare
 * describe's one-line-per-control summary with libraryClosed, libraryOpen or recipeShown, so those
 * four must keep the same format. Messages the window raises collect in the fixture's messages
 * list and are checked by count, text and parent.
 */
#include "about_dialog.hpp"
#include "ftp_server.hpp"
#include "main_window.hpp"
#include "new_recipe_dialog.hpp"
#include "server_session.hpp"
#include "test_certificates.hpp"
#include "translations.hpp"
#include "ui_fixture.hpp"
#include "window_system.hpp"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAction>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace quendelin;
using namespace quendelin::testing;

namespace {

// Exact texts of the message after a successful refresh and after a refresh that reached no
// server. Tests compare them character for character, including the single line break in the
// second.
const QString updatedText = QStringLiteral("Die Bibliothek wurde aktualisiert.");
const QString noConnectionText =
    QStringLiteral("Es konnte keine Verbindung zum Server hergestellt werden.\n"
                   "Überprüfen Sie Ihre Internetverbindung und versuchen Sie es noch einmal.");

// A recipe file as the program writes it: each section's lines, then "%", all in CR LF.
std::string recipeFile(const std::vector<std::vector<std::string>>& sections) {
    std::string bytes;
    for (const auto& section : sections) {
        for (const std::string& line : section)
            bytes += line + "\r\n";
        // Every section, even an empty one, ends in a "%" line, so {} and {""} differ. {{"T"}, {}}
        // gives "T\r\n%\r\n%\r\n", while {{"T"}, {""}} gives "T\r\n%\r\n\r\n%\r\n".
        bytes += "%\r\n";
    }
    return bytes;
}

// Five one-line sections in the order title, ingredients, preparation, remarks, author;
// displayStatesAndTransitions expects exactly this shape in its textOf.
std::string simpleRecipe(const std::string& title, const std::string& author) {
    return recipeFile({{title}, {"Zutat 1"}, {"Kochen."}, {"Gut."}, {author}});
}

// A library of two recipes; listed, B is on top.
void writeTwoRecipes(const UiFixture& fixture) {
    // Row 0 is therefore B.rezept and row 1 is A.rezept; recipeThatCannotBeOpened removes A.rezept
    // to break the second row.
    writeBytes(fixture.library / "A.rezept", simpleRecipe("A", "Anna"));
    writeBytes(fixture.library / "B.rezept", simpleRecipe("B", "Bert"));
}

// A server home whose "zeb" holds these files, for a server the test starts on it.
struct ServerHome {
    TempDir home;
    // The home directory exists once the TempDir member is built, so the body can create "zeb" in
    // it. Files go there under their given names with their bytes unchanged, and an empty list
    // leaves "zeb" empty.
    explicit ServerHome(const std::vector<std::pair<std::string, std::string>>& files) {
        std::filesystem::create_directory(home / "zeb");
        for (const auto& [name, bytes] : files)
            writeBytes(home.path() / "zeb" / name, bytes);
    }
    const std::filesystem::path& path() const { return home.path(); }
};

// Gives count files named R0.rezept up to R<count-1>.rezept, all with the same bytes; for 3 that
// is R0, R1 and R2, and for 0 an empty list.
std::vector<std::pair<std::string, std::string>> manyRecipes(int count, const std::string& bytes) {
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < count; ++i)
        files.emplace_back("R" + std::to_string(i) + ".rezept", bytes);
    return files;
}

// The window under test with its controls, found as a screen reader or a test would.
struct Window {
    // Declared before window, so it is constructed first and destroyed last. The window is built
    // with it in the initializer list, and moving this member below window would hand over an
    // object not yet constructed.
    ServerSession session;
    MainWindow window;
    // Found by type, so this is the first QToolBar under the window. The other controls are found
    // by object name and stay null if a name changes.
    QToolBar* toolBar;
    QPushButton* libraryToggle;
    QListWidget* recipeList;
    QPushButton* viewToggle;
    QPlainTextEdit* recipeText;

    explicit Window(const UiServices& services)
        : window(services, session) {
        toolBar = window.findChild<QToolBar*>();
        libraryToggle = window.findChild<QPushButton*>(QStringLiteral("LibraryToggle"));
        recipeList = window.findChild<QListWidget*>(QStringLiteral("RecipeList"));
        viewToggle = window.findChild<QPushButton*>(QStringLiteral("ViewToggle"));
        recipeText = window.findChild<QPlainTextEdit*>(QStringLiteral("RecipeText"));
        // Shown and activated at once, so each test starts with a visible window. Tests that send
        // keys still wait for activation with qWaitForWindowActive.
        window.show();
        window.activateWindow();
    }

    // Looks up a tool button by its object name, such as "RefreshButton"; gives null when none has
    // that name.
    QToolButton* toolButton(const char* name) const {
        return window.findChild<QToolButton*>(QLatin1String(name));
    }
    // All controls named "AuthorLine", so a test can tell none, one or several apart; authorLine
    // gives the first or null.
    QList<QPlainTextEdit*> authorLines() const {
        return window.findChildren<QPlainTextEdit*>(QStringLiteral("AuthorLine"));
    }
    QPlainTextEdit* authorLine() const {
        const auto lines = authorLines();
        return lines.isEmpty() ? nullptr : lines.front();
    }

    void clickLibrary() { QTest::mouseClick(libraryToggle, Qt::LeftButton); }
    // From the closed library to the recipe of a row, as a user gets there.
    void showRecipe(int row) {
        // Assumes the library is closed. On an open library this click would close it, and the
        // selection would aim at a hidden list.
        clickLibrary();
        select(row);
        clickView();
    }
    void clickView() { QTest::mouseClick(viewToggle, Qt::LeftButton); }
    // Clicks the centre of the row's rectangle in the viewport, as a mouse would; the row must
    // exist in the list.
    void select(int row) {
        QListWidgetItem* item = recipeList->item(row);
        QTest::mouseClick(recipeList->viewport(), Qt::LeftButton, {},
                          recipeList->visualItemRect(item).center());
    }
};

// Names an icon by the colour faceColour finds in it. It gives "empty" when there is none, or the
// matching name from iconColours with its last four characters dropped. For a colour no known
// picture has, it gives the colour's own name (a hex string), so a wrong picture shows plainly in
// a failed comparison.
QString face(const QIcon& icon) {
    const QColor colour = faceColour(icon);
    if (!colour.isValid())
        return QStringLiteral("empty");
    for (const auto& [name, known] : iconColours()) {
        if (known == colour)
            return QString::fromLatin1(name).chopped(4);
    }
    return colour.name();
}

// Wraps text in single quotes and turns each line break into "|", so multi-line text stays on one
// line of describe's output: "AUTOR: Anna\nAUTOR: Bert" becomes 'AUTOR: Anna|AUTOR: Bert'.
QString quoted(const QString& text) {
    return QLatin1Char('\'') + QString(text).replace(QLatin1Char('\n'), QLatin1String("|")) +
           QLatin1Char('\'');
}

// What the user sees of the browser, one line per control, so that a failing comparison
// names the control that differs.
QString describe(const Window& w) {
    QStringList names;
    for (int row = 0; row < w.recipeList->count(); ++row)
        names.append(w.recipeList->item(row)->text());
    const QList<QListWidgetItem*> selected = w.recipeList->selectedItems();
    // -1 stands for no selection; with several rows selected, only the first counts.
    const int selectedRow = selected.isEmpty() ? -1 : w.recipeList->row(selected.front());

    // The author part has four forms: "absent" when no AuthorLine exists, "N controls" when
    // several do, and otherwise "visible" or "hidden" followed by the quoted text. An example of
    // the last is "hidden ''" after a shown recipe has been put away.
    QString author = QStringLiteral("absent");
    const auto authorLines = w.authorLines();
    if (authorLines.size() > 1)
        author = QStringLiteral("%1 controls").arg(authorLines.size());
    else if (const QPlainTextEdit* line = w.authorLine())
        author = QStringLiteral("%1 %2").arg(line->isVisible() ? QStringLiteral("visible")
                                                               : QStringLiteral("hidden"),
                                             quoted(line->toPlainText()));

    const auto shown = [](const QWidget* widget) {
        return widget->isVisible() ? QStringLiteral("visible") : QStringLiteral("hidden");
    };
    const auto pressed = [](const QPushButton* button) {
        return button->isChecked() ? QStringLiteral("pressed") : QStringLiteral("released");
    };
    // Five lines in fixed order, each starting with the control's object name; the three
    // expectation builders below must produce exactly this text.
    return QStringList{
        QStringLiteral("LibraryToggle: %1 %2")
            .arg(pressed(w.libraryToggle), face(w.libraryToggle->icon())),
        QStringLiteral("RecipeList: %1 [%2] selected %3")
            .arg(shown(w.recipeList), names.join(QLatin1String(", ")))
            .arg(selectedRow),
        QStringLiteral("ViewToggle: %1 %2 %3")
            .arg(shown(w.viewToggle), pressed(w.viewToggle), face(w.viewToggle->icon())),
        QStringLiteral("RecipeText: %1 %2")
            .arg(shown(w.recipeText), quoted(w.recipeText->toPlainText())),
        QStringLiteral("AuthorLine: %1").arg(author),
    }
        .join(QLatin1Char('\n'));
}

// The three display states, as the user sees them.
QString libraryClosed(const QString& author = QStringLiteral("absent")) {
    // With the library closed, the list, view toggle and text are hidden and nothing is selected.
    // The author part defaults to absent and becomes "hidden ''" once a recipe has been shown.
    return QStringList{
        QStringLiteral("LibraryToggle: released book"),
        QStringLiteral("RecipeList: hidden [] selected -1"),
        QStringLiteral("ViewToggle: hidden released book_next"),
        QStringLiteral("RecipeText: hidden ''"),
        QStringLiteral("AuthorLine: ") + author,
    }
        .join(QLatin1Char('\n'));
}

QString libraryOpen(const QStringList& names, int selected = -1,
                    const QString& author = QStringLiteral("absent")) {
    // Open library: toggle pressed with the book_open face, the names in list order, the given row
    // selected (-1 for none), and the view toggle visible but released.
    return QStringList{
        QStringLiteral("LibraryToggle: pressed book_open"),
        QStringLiteral("RecipeList: visible [%1] selected %2")
            .arg(names.join(QLatin1String(", ")))
            .arg(selected),
        QStringLiteral("ViewToggle: visible released book_next"),
        QStringLiteral("RecipeText: hidden ''"),
        QStringLiteral("AuthorLine: ") + author,
    }
        .join(QLatin1Char('\n'));
}

QString recipeShown(const QStringList& names, int selected, const QString& text,
                    const QString& author) {
    // A recipe shown: view toggle pressed with the book_previous face and text visible. The text
    // is quoted the same way describe quotes it, so line breaks compare as "|".
    return QStringList{
        QStringLiteral("LibraryToggle: pressed book_open"),
        QStringLiteral("RecipeList: visible [%1] selected %2")
            .arg(names.join(QLatin1String(", ")))
            .arg(selected),
        QStringLiteral("ViewToggle: visible pressed book_previous"),
        QStringLiteral("RecipeText: visible ") + quoted(text),
        QStringLiteral("AuthorLine: ") + author,
    }
        .join(QLatin1Char('\n'));
}

// A small library for the search: words in titles, ingredients, preparations, remarks and
// authors only, umlauts and ß written both ways. Listed: Linsensuppe, Käsespätzle,
// Bohneneintopf, Apfelkuchen.
void writeSearchLibrary(const UiFixture& fixture) {
    writeBytes(fixture.library / "Apfelkuchen.rezept",
               recipeFile({{"Apfelkuchen vom Blech"},
                           {"\xC4pfel 1kg", "Zimt"},
                           {"Backen."},
                           {"Vom Markt in der Hauptstra\xDF" "e."},
                           {"B\xE4rbel"}}));
    writeBytes(fixture.library / "Bohneneintopf.rezept",
               recipeFile({{"Eintopf mit wei\xDF" "en Bohnen"},
                           {"Bohnen 500g", "Speck"},
                           {"Kochen."},
                           {""},
                           {"Oma Hilde"}}));
    // Unlike the other files, this name holds non-ASCII letters; the list must still show it as in
    // searchLibraryNames.
    writeBytes(fixture.library / "K\xC3\xA4sesp\xC3\xA4tzle.rezept",
               recipeFile({{"K\xE4sesp\xE4tzle"},
                           {"Bergk\xE4se 300g", "Mehl 500g"},
                           {"Teig schaben."},
                           {""},
                           {"J\xF6rg"}}));
    // Reibekaese is written with "ae", so "Kaese" and "Käse" find Linsensuppe through it. "kase"
    // does not, because "Reibekaese" holds "kaese" and not "kase".
    writeBytes(fixture.library / "Linsensuppe.rezept",
               recipeFile({{"Linsensuppe"},
                           {"Linsen 250g", "Speck", "Reibekaese 50g"},
                           {"Kochen."},
                           {""},
                           {"Uwe"}}));
}

// The listed order of writeSearchLibrary's files, later names on top. The search rows index it as
// 0 Linsensuppe, 1 Käsespätzle, 2 Bohneneintopf, 3 Apfelkuchen.
const QStringList searchLibraryNames{
    QStringLiteral("Linsensuppe.rezept"), QStringLiteral("Käsespätzle.rezept"),
    QStringLiteral("Bohneneintopf.rezept"), QStringLiteral("Apfelkuchen.rezept")};

QLineEdit* searchFieldOf(const Window& w) {
    // Looked up on each call by the object name "SearchField"; gives null if no such field exists.
    return w.window.findChild<QLineEdit*>(QStringLiteral("SearchField"));
}

// Types text key by key, umlauts included (QTest::keyClicks knows ASCII only).
void typeInto(QWidget* widget, const QString& text) {
    // Qt::Key values for letters equal the upper-case code points, so the key comes from
    // c.toUpper(). The event's text keeps c itself and with it the typed case: 'k' goes out as
    // Qt::Key_K with text "k".
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, widget, static_cast<Qt::Key>(c.toUpper().unicode()),
                            QString(c), Qt::NoModifier);
}

QStringList listed(const Window& w) {
    // The row texts in list order, as the search leaves them; these are the same names describe
    // puts in its RecipeList line.
    QStringList names;
    for (int row = 0; row < w.recipeList->count(); ++row)
        names.append(w.recipeList->item(row)->text());
    return names;
}

} // namespace

// Each private slot is one test, run by QTest in declaration order, and each test builds its own
// UiFixture. A slot ending in _data fills the rows that the slot of the same name without the
// suffix reads with QFETCH.
class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    // Installed once before every test, since all expected texts below are German; if this fails,
    // the remaining tests do not run.
    void initTestCase() { QVERIFY(installGermanTranslations(*qApp)); }

    void opensAsDescribed() {
        UiFixture fixture;
        writeIcons(fixture.iconDir());
        Window w(fixture.services());
        QVERIFY(QTest::qWaitForWindowExposed(&w.window));

        // Object name, title, fixed size and title-bar buttons of the window as it opens.
        QCOMPARE(w.window.objectName(), QStringLiteral("MainWindow"));
        QCOMPARE(w.window.windowTitle(), QStringLiteral("Quendelin"));
        QVERIFY(w.window.isWindow());
        // Size, minimum and maximum are equal, so the window cannot be resized; with no maximize
        // hint, the title bar offers only close and minimize.
        QCOMPARE(w.window.size(), QSize(600, 500));
        QCOMPARE(w.window.minimumSize(), QSize(600, 500));
        QCOMPARE(w.window.maximumSize(), QSize(600, 500));
        const Qt::WindowFlags flags = w.window.windowFlags();
        QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
        QVERIFY(flags.testFlag(Qt::WindowMinimizeButtonHint));
        QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
        QVERIFY(!w.window.windowIcon().isNull());
        // Tooltips show even while the window is not the active one.
        QVERIFY(w.window.testAttribute(Qt::WA_AlwaysShowToolTips));

        // The toolbar: over the top strip, above the first control, fixed, three pictures.
        QVERIFY(w.toolBar);
        // At the top-left corner and the full 600 wide; not movable, not floatable and with no
        // context menu, so the user can neither drag nor hide it.
        QCOMPARE(w.toolBar->geometry().topLeft(), QPoint(0, 0));
        QCOMPARE(w.toolBar->width(), 600);
        QVERIFY(!w.toolBar->isMovable());
        QVERIFY(!w.toolBar->isFloatable());
        QCOMPARE(w.toolBar->contextMenuPolicy(), Qt::PreventContextMenu);
        struct Button {
            const char* name;
            QString tip;
            const char* picture;
        };
        const std::vector<Button> buttons = {
            {"NewRecipeButton", QStringLiteral("Neues Rezept erstellen"), "page_green"},
            {"RefreshButton", QStringLiteral("Rezept-Bibliothek aktuallisieren"),
             "database_refresh"},
            {"AboutButton", QStringLiteral("Über Quendelin"), "brick"},
        };
        // Starting at -1 lets the first button stand anywhere from x 0 on. Each later button must
        // lie strictly right of the one before, which fixes the order New, Refresh, About.
        int previousX = -1;
        for (const Button& expected : buttons) {
            QToolButton* button = w.toolButton(expected.name);
            QVERIFY2(button, expected.name);
            QVERIFY(button->isVisible());
            QVERIFY2(button->x() > previousX, expected.name);
            // The buttons stand above the first control, which starts at y 35.
            QVERIFY2(button->mapTo(&w.window, button->rect().bottomLeft()).y() < 35, expected.name);
            previousX = button->x();
            QCOMPARE(button->toolButtonStyle(), Qt::ToolButtonIconOnly);
            QCOMPARE(button->toolTip(), expected.tip);
            // The accessible name must equal the tooltip, so a screen reader reads the words the
            // mouse shows.
            QCOMPARE(button->accessibleName(), expected.tip);
            QVERIFY(!button->isCheckable());
            // The picture is recognised by its colour through face, so these names match only
            // because writeIcons ran above.
            QCOMPARE(face(button->icon()), QLatin1String(expected.picture));
        }

        struct Control {
            QWidget* widget;
            QRect geometry;
        };
        for (const Control& control : std::vector<Control>{
                 {w.libraryToggle, QRect(30, 35, 40, 40)},
                 {w.recipeList, QRect(30, 90, 200, 400)},
                 {w.viewToggle, QRect(240, 90, 40, 40)},
                 {w.recipeText, QRect(300, 90, 280, 400)},
             }) {
            QVERIFY(control.widget);
            // Each control must exist and stand at exactly these coordinates; list and text share
            // y 90 and height 400, with the view toggle between them at x 240.
            QCOMPARE(control.widget->geometry(), control.geometry);
        }
        // Both toggles need a non-empty accessible name; the wording of those names is not fixed
        // here.
        QVERIFY(!w.libraryToggle->accessibleName().isEmpty());
        QVERIFY(!w.viewToggle->accessibleName().isEmpty());
        // A fresh window is in the closed-library state with no author line at all.
        QCOMPARE(describe(w), libraryClosed());
    }

    // Every way through the three display states, each step checked against what the user
    // should see.
    void displayStatesAndTransitions() {
        UiFixture fixture;
        writeIcons(fixture.iconDir());
        writeBytes(fixture.library / "Apfelkuchen.rezept", simpleRecipe("Apfelkuchen", "Oma"));
        writeBytes(fixture.library / "Bohnensuppe.rezept", simpleRecipe("Bohnensuppe", "Opa"));
        // Not a .rezept file, so it must not be listed; that is why names holds two entries.
        writeBytes(fixture.library / "notiz.txt", "kein Rezept");
        // The last name in the alphabet on top.
        const QStringList names{QStringLiteral("Bohnensuppe.rezept"),
                                QStringLiteral("Apfelkuchen.rezept")};
        const QStringList titles{QStringLiteral("Bohnensuppe"), QStringLiteral("Apfelkuchen")};
        const QStringList authors{QStringLiteral("Opa"), QStringLiteral("Oma")};
        // The displayed text of a simpleRecipe: a leading empty line, the title, then each heading
        // under a row of "=" signs. An empty line follows ZUTATEN:, and no line break follows the
        // remarks.
        const auto textOf = [&](int row) {
            return QStringLiteral("\n%1\n"
                                  "=============================\n"
                                  "ZUTATEN:\n"
                                  "\n"
                                  "Zutat 1\n"
                                  "=============================\n"
                                  "ZUBEREITUNG:\n"
                                  "Kochen.\n"
                                  "=============================\n"
                                  "BEMERKUNGEN:\n"
                                  "Gut.")
                .arg(titles.at(row));
        };
        // An author line that is shown, with "AUTOR: " before the name, in describe's quoted form.
        const auto authorOf = [&](int row) {
            return QStringLiteral("visible ") + quoted(QStringLiteral("AUTOR: ") + authors.at(row));
        };
        // A hidden author line with no text: what is left once a recipe has been shown and then
        // put away.
        const QString hiddenEmpty = QStringLiteral("hidden ''");

        // One action and the full describe text expected right after it.
        struct Step {
            std::function<void(Window&)> act;
            QString expected;
        };
        struct Case {
            const char* what;
            std::vector<Step> steps;
        };
        const auto library = [](Window& w) { w.clickLibrary(); };
        const auto view = [](Window& w) { w.clickView(); };
        // Returns an action bound to the row, so a step can read select(0) like the other actions.
        const auto select = [](int row) { return [row](Window& w) { w.select(row); }; };

        // The last case shows that closing the library drops the selection. Viewing again
        // therefore gives an empty text, while the author line stays hidden rather than being
        // removed.
        const std::vector<Case> cases = {
            {"library on, off and on again lists each name once",
             {{library, libraryOpen(names)},
              {library, libraryClosed()},
              {library, libraryOpen(names)}}},
            {"view with nothing selected shows an empty text and no author line",
             {{library, libraryOpen(names)},
              {view, recipeShown(names, -1, QString(), QStringLiteral("absent"))},
              {view, libraryOpen(names)}}},
            {"another selection while a recipe is shown changes nothing until shown again",
             {{library, libraryOpen(names)},
              {select(0), libraryOpen(names, 0)},
              {view, recipeShown(names, 0, textOf(0), authorOf(0))},
              {select(1), recipeShown(names, 1, textOf(0), authorOf(0))},
              {view, libraryOpen(names, 1, hiddenEmpty)},
              {view, recipeShown(names, 1, textOf(1), authorOf(1))}}},
            {"library off while a recipe is shown resets the view",
             {{library, libraryOpen(names)},
              {select(1), libraryOpen(names, 1)},
              {view, recipeShown(names, 1, textOf(1), authorOf(1))},
              {library, libraryClosed(hiddenEmpty)},
              {library, libraryOpen(names, -1, hiddenEmpty)},
              {view, recipeShown(names, -1, QString(), hiddenEmpty)}}},
        };

        for (const Case& testCase : cases) {
            // A new Window per case, so no case sees another's state; the library files are shared
            // and left unchanged.
            Window w(fixture.services());
            QCOMPARE(describe(w), libraryClosed());
            int number = 0;
            for (const Step& step : testCase.steps) {
                step.act(w);
                ++number;
                const QString seen = describe(w);
                // QCOMPARE prints only the two texts, so the case and step are warned first to
                // tell which transition failed; steps count from 1.
                if (seen != step.expected)
                    qWarning("%s, step %d", testCase.what, number);
                QCOMPARE(seen, step.expected);
            }
            // None of these transitions may raise a message.
            QVERIFY(fixture.messages->empty());
        }
    }

    // The bytes of a recipe file become the lines on screen: Windows-1252 umlauts, headings,
    // the author line on its own.
    void showsTheRecipeFileAsText() {
        UiFixture fixture;
        writeBytes(fixture.library / "Suppe.rezept",
                   recipeFile({{"Kartoffelsuppe"},
                               {"Kartoffeln 1kg", "W\xfcrstchen 4"},
                               {"Sch\xe4len und kochen."},
                               {"Hei\xdf servieren!"},
                               {"Gro\xdfmutter"}}));
        Window w(fixture.services());
        w.showRecipe(0);

        // The remarks line ends the text with no line break. The author is not part of this text;
        // it goes to a control of its own.
        QCOMPARE(w.recipeText->toPlainText(),
                 QStringLiteral("\nKartoffelsuppe\n"
                                "=============================\nZUTATEN:\n\n"
                                "Kartoffeln 1kg\nWürstchen 4\n"
                                "=============================\nZUBEREITUNG:\n"
                                "Schälen und kochen.\n"
                                "=============================\nBEMERKUNGEN:\n"
                                "Heiß servieren!"));
        QPlainTextEdit* author = w.authorLine();
        QVERIFY(author);
        QCOMPARE(author->toPlainText(), QStringLiteral("AUTOR: Großmutter"));
        // A direct child of the main window, above the recipe text (whose top is at y 90), in the
        // same 280-wide column starting at x 300.
        QCOMPARE(author->parentWidget(), &w.window);
        QCOMPARE(author->geometry(), QRect(300, 60, 280, 20));
        QVERIFY(author->isVisible());
        QVERIFY(author->isReadOnly());
    }

    void authorLineHoldsEveryAuthorLine_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("author");
        // With no author line in the file, the author control is still shown, empty; one empty
        // line gives the prefix alone. Several lines each get their own "AUTOR: " prefix and are
        // joined by line breaks.
        QTest::newRow("no author: shown empty")
            << QByteArray::fromStdString(recipeFile({{"T"}, {}, {}, {}, {}})) << QString();
        QTest::newRow("one empty line")
            << QByteArray::fromStdString(recipeFile({{"T"}, {}, {}, {}, {""}}))
            << QStringLiteral("AUTOR: ");
        QTest::newRow("two lines")
            << QByteArray::fromStdString(recipeFile({{"T"}, {}, {}, {}, {"Anna", "Bert"}}))
            << QStringLiteral("AUTOR: Anna\nAUTOR: Bert");
    }
    void authorLineHoldsEveryAuthorLine() {
        QFETCH(QByteArray, file);
        QFETCH(QString, author);
        UiFixture fixture;
        // The only file, so row 0 in showRecipe is this recipe.
        writeBytes(fixture.library / "T.rezept", file.toStdString());
        Window w(fixture.services());
        w.showRecipe(0);

        QPlainTextEdit* line = w.authorLine();
        QVERIFY(line);
        QVERIFY(line->isVisible());
        QCOMPARE(line->toPlainText(), author);
    }

    // Each shown recipe gets a new author line; the previous one is gone, not just emptied.
    void everyShownRecipeReplacesTheAuthorLine() {
        UiFixture fixture;
        writeTwoRecipes(fixture);
        Window w(fixture.services());
        w.showRecipe(0);
        // QPointer turns null when its object is deleted, which is how the test proves the old
        // line is gone rather than reused or hidden.
        QPointer<QPlainTextEdit> first = w.authorLine();
        QVERIFY(first);
        const QString firstText = first->toPlainText();

        // View off, select the other row, view on: the path a user takes to a second recipe.
        w.clickView();
        w.select(1);
        w.clickView();

        QVERIFY(first.isNull());
        // Exactly one author line afterwards, so the old one was not left hidden beside the new
        // one.
        QCOMPARE(w.authorLines().size(), 1);
        QPlainTextEdit* second = w.authorLine();
        QVERIFY(second->isVisible());
        QVERIFY(second->toPlainText() != firstText);
        QVERIFY(second->toPlainText().startsWith(QStringLiteral("AUTOR: ")));
    }

    // A recipe that cannot be opened shows an empty text and leaves the author line alone.
    void recipeThatCannotBeOpened_data() {
        QTest::addColumn<bool>("deleteFile");
        QTest::addColumn<bool>("replaceByFolder");
        QTest::newRow("file deleted after listing") << true << false;
        QTest::newRow("a folder named like a recipe") << false << true;
    }
    void recipeThatCannotBeOpened() {
        QFETCH(bool, deleteFile);
        QFETCH(bool, replaceByFolder);
        UiFixture fixture;
        writeTwoRecipes(fixture);
        Window w(fixture.services());
        // Shows row 0 and puts it away again, so a hidden author line already exists before the
        // failing open.
        w.showRecipe(0);
        w.clickView();
        QPointer<QPlainTextEdit> before = w.authorLine();
        QVERIFY(before);
        const std::string other = "A.rezept"; // the second row: B is on top
        // Both rows remove the file. The folder row then creates a directory under the same name,
        // so the listed entry exists but is not a readable file.
        if (deleteFile || replaceByFolder)
            std::filesystem::remove(fixture.library / other);
        if (replaceByFolder)
            std::filesystem::create_directory(fixture.library / other);

        w.select(1);
        w.clickView();

        // The failed open still switches to the recipe view, with an empty text. The existing
        // author line is kept, not replaced, and stays hidden and empty; no message is raised.
        QVERIFY(w.recipeText->isVisible());
        QCOMPARE(w.recipeText->toPlainText(), QString());
        QCOMPARE(w.authorLine(), before.data());
        QVERIFY(!before->isVisible());
        QCOMPARE(before->toPlainText(), QString());
        QVERIFY(fixture.messages->empty());
    }

    // A file copied in by hand from another system may have a name in Windows-1252 bytes: it
    // shows as such, and opens by its exact bytes; a UTF-8 name shows as it is. Here both
    // read "Käse.rezept", and each opens its own recipe.
    void namesThatAreNotUtf8ShowAsWindows1252() {
        UiFixture fixture;
        // Two different byte names that display alike; the list must keep both, since each opens
        // its own file.
        writeBytes(fixture.library / "K\xe4se.rezept", simpleRecipe("Windows-1252", "W"));
        writeBytes(fixture.library / "K\xc3\xa4se.rezept", simpleRecipe("UTF-8", "U"));
        Window w(fixture.services());
        w.clickLibrary();
        QCOMPARE(w.recipeList->count(), 2);

        QStringList titles;
        for (int row = 0; row < 2; ++row) {
            QCOMPARE(w.recipeList->item(row)->text(), QStringLiteral("Käse.rezept"));
            w.select(row);
            w.clickView();
            // The text begins with a line break, so section 1 is the title: for "\nUTF-8\n====..."
            // it gives "UTF-8".
            titles.append(w.recipeText->toPlainText().section(QLatin1Char('\n'), 1, 1));
            w.clickView();
        }
        // Sorted because both rows read the same name, so which one lists first is not fixed here.
        titles.sort();
        QCOMPARE(titles, (QStringList{QStringLiteral("UTF-8"), QStringLiteral("Windows-1252")}));
    }

    // Without pictures the program works as usual, with empty faces and all tooltips.
    void missingOrBrokenPicturesLeaveEmptyFaces_data() {
        QTest::addColumn<bool>("brokenFiles");
        QTest::newRow("folder icons missing") << false;
        QTest::newRow("every file broken") << true;
    }
    void missingOrBrokenPicturesLeaveEmptyFaces() {
        QFETCH(bool, brokenFiles);
        UiFixture fixture;
        // With brokenFiles, every expected picture file exists but holds bytes that are no
        // loadable image; otherwise the icon folder is never written.
        if (brokenFiles) {
            std::filesystem::create_directories(fixture.iconDir());
            for (const auto& [name, colour] : iconColours())
                writeBytes(fixture.iconDir() / name, "\x89PNG\r\n\x1a\n broken");
        }
        writeBytes(fixture.library / "A.rezept", simpleRecipe("A", "Anna"));
        Window w(fixture.services());

        // The reference size comes from a second window built on a fresh fixture. The temporary
        // window is destroyed at the end of the statement, after its size has been copied.
        const QSize withPicture = Window(UiFixture().services()).toolButton("AboutButton")->size();
        for (const char* name : {"NewRecipeButton", "RefreshButton", "AboutButton"}) {
            QToolButton* button = w.toolButton(name);
            QVERIFY2(button && button->isVisible(), name);
            // Nothing shows: no picture, and no caption standing in for it.
            QVERIFY(button->icon().isNull());
            QVERIFY2(button->text().isEmpty(), qPrintable(button->text()));
            // It is as large as with its picture, and the mouse and a screen reader find it.
            QCOMPARE(button->size(), withPicture);
            QVERIFY(!button->toolTip().isEmpty());
            QCOMPARE(button->accessibleName(), button->toolTip());
        }
        // Both toggles keep an empty face in each state they pass through. The browser still
        // works: the list opens, and the recipe text and author line appear.
        QVERIFY(w.libraryToggle->icon().isNull());
        w.clickLibrary();
        QVERIFY(w.libraryToggle->icon().isNull());
        QVERIFY(w.recipeList->isVisible());
        w.select(0);
        w.clickView();
        QVERIFY(w.viewToggle->icon().isNull());
        QVERIFY(w.recipeText->toPlainText().contains(QStringLiteral("ZUTATEN:")));
        QVERIFY(w.authorLine());

        // The about dialog also opens without its logo.
        QSize logo(-1, -1);
        // The callback reads the logo's size and closes the dialog, so the click below can return;
        // logo is compared only after that.
        whenModalOpens<AboutDialog>([&logo](AboutDialog& dialog) {
            logo = dialog.findChild<QWidget*>(QStringLiteral("AboutLogo"))->size();
            dialog.accept();
        });
        w.toolButton("AboutButton")->click();
        QCOMPARE(logo, QSize(0, 0));
    }

    void refreshReportsWhetherTheServerWasReached() {
        UiFixture fixture;
        const ServerHome home({{"Neu.rezept", simpleRecipe("Neu", "Server")}});
        // The server serves home, whose zeb folder holds Neu.rezept; the window receives the
        // server's account through its services.
        const auto server = FtpServer::start(FtpServer::Kind::Pyftpdlib, home.path());
        writeBytes(fixture.library / "Alt.rezept", simpleRecipe("Alt", "Lokal"));
        Window w(fixture.services(server->account()));
        w.clickLibrary();
        const QString before = describe(w);

        w.toolButton("RefreshButton")->click();

        // Exactly one message, the success text, parented to the main window, and the file arrives
        // byte for byte.
        QCOMPARE(fixture.messages->size(), std::size_t{1});
        QCOMPARE(fixture.messages->back().text, updatedText);
        QCOMPARE(fixture.messages->back().parent.data(), &w.window);
        QCOMPARE(readBytes(fixture.library / "Neu.rezept"), simpleRecipe("Neu", "Server"));
        // The open list stays as it was; the new file shows when the library opens again.
        QCOMPARE(describe(w), before);
        // Closing and opening the library reads it again, now with Alt and Neu, two entries.
        w.clickLibrary();
        w.clickLibrary();
        QCOMPARE(w.recipeList->count(), 2);
    }

    void refreshWithoutConnectionSaysSoOnTwoLines() {
        UiFixture fixture;
        // Gives an account whose server cannot be reached, as the message expected below shows.
        ClosedPort closed;
        writeBytes(fixture.library / "A.rezept", simpleRecipe("A", "Anna"));
        Window w(fixture.services(closed.account()));
        w.showRecipe(0);
        // Recorded with a recipe shown, to prove a failed refresh leaves list, text and author
        // line as they were.
        const QString before = describe(w);

        w.toolButton("RefreshButton")->click();

        QCOMPARE(fixture.messages->size(), std::size_t{1});
        QCOMPARE(fixture.messages->back().text, noConnectionText);
        // One line break, so the message reads as two lines.
        QCOMPARE(fixture.messages->back().text.count(QLatin1Char('\n')), 1);
        QCOMPARE(fixture.messages->back().parent.data(), &w.window);
        QCOMPARE(describe(w), before);
    }

    // A server whose certificate comes from a CA the program does not trust: the window says
    // so in its own words, and the library stays as it was.
    void refreshFromAServerThatCannotProveItselfSaysSo() {
        UiFixture fixture;
        const ServerHome home({{"Neu.rezept", simpleRecipe("Neu", "Server")}});
        const TempDir pki;
        // Two separate CAs: the server's certificate comes from other, while the account trusts
        // only the certificate of trusted.
        const TestCa trusted(pki / "trusted", "Quendelin Test CA");
        const TestCa other(pki / "other", "Some Other CA");
        const TestCa::Issued issued = other.issue("server", {"DNS:localhost", "IP:127.0.0.1"});
        const auto server = FtpServer::startTls(home.path(), issued.certificate, issued.key);
        ServerAccount account = server->account();
        // Replaces the account's CA list with the trusted CA alone, so the server's chain cannot
        // be confirmed.
        account.caCertificates = trusted.pem();
        writeBytes(fixture.library / "Alt.rezept", simpleRecipe("Alt", "Lokal"));
        Window w(fixture.services(account));

        w.toolButton("RefreshButton")->click();

        QCOMPARE(fixture.messages->size(), std::size_t{1});
        QCOMPARE(fixture.messages->back().text,
                 QStringLiteral("Die Verbindung zum Server ist nicht sicher: sein Zertifikat "
                                "konnte nicht bestätigt werden.\nWenden Sie sich an den "
                                "Betreiber des Servers."));
        QCOMPARE(fixture.messages->back().parent.data(), &w.window);
        // Nothing was copied into the library.
        QVERIFY(!std::filesystem::exists(fixture.library / "Neu.rezept"));
        // No login command reached the server: USER and PASS must not be sent over a connection
        // whose certificate was not confirmed.
        for (const std::string& command : server->commands())
            QVERIFY2(!command.starts_with("USER") && !command.starts_with("PASS"), command.c_str());
    }

    // The toolbar's three buttons by their keys, wherever the focus is in the window.
    void shortcutsReachTheToolbarFromEveryControl_data() {
        QTest::addColumn<QString>("focus");
        for (const char* control : {"LibraryToggle", "RecipeList", "ViewToggle", "RecipeText"})
            QTest::newRow(control) << QString::fromLatin1(control);
    }
    void shortcutsReachTheToolbarFromEveryControl() {
        QFETCH(QString, focus);
        UiFixture fixture;
        ClosedPort closed;
        writeBytes(fixture.library / "A.rezept", simpleRecipe("A", "Anna"));
        Window w(fixture.services(closed.account()));
        // Keys go to the focused widget of the active window, so the test waits for activation
        // first.
        QVERIFY(QTest::qWaitForWindowActive(&w.window));
        w.showRecipe(0);
        QWidget* control = w.window.findChild<QWidget*>(focus);
        control->setFocus();
        // Waits until the control really holds focus before any key is sent.
        QTRY_VERIFY(control->hasFocus());

        bool newRecipe = false, about = false;
        // The callback marks the dialog as seen and rejects it, so the key press hands control
        // back to the test.
        whenModalOpens<NewRecipeDialog>([&](NewRecipeDialog& dialog) {
            newRecipe = true;
            dialog.reject();
        });
        QTest::keyClick(control, Qt::Key_N, Qt::ControlModifier);
        QTRY_VERIFY(newRecipe);
        // After each dialog the window must be active again, and focus goes back to the same
        // control, so each key starts from there.
        QVERIFY(QTest::qWaitForWindowActive(&w.window));
        control->setFocus();
        whenModalOpens<AboutDialog>([&](AboutDialog& dialog) {
            about = true;
            dialog.accept();
        });
        QTest::keyClick(control, Qt::Key_F1);
        QTRY_VERIFY(about);
        QVERIFY(QTest::qWaitForWindowActive(&w.window));
        control->setFocus();
        // F5 starts a refresh against the unreachable server; the single message proves it ran
        // once.
        QTest::keyClick(control, Qt::Key_F5);
        QCOMPARE(fixture.messages->size(), std::size_t{1});
        QCOMPARE(fixture.messages->back().text, noConnectionText);
    }

    // What a screen reader learns of the toolbar: its name, and for each button its name, its
    // key (read through the same interface the desktop's accessibility bridge reads), and a
    // press that works.
    void toolbarTellsAssistiveTechnologyItsKeys_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("keys");
        QTest::newRow("new recipe")
            << QStringLiteral("NewRecipeButton") << QStringLiteral("Neues Rezept erstellen")
            << QStringLiteral("Ctrl+N");
        QTest::newRow("refresh") << QStringLiteral("RefreshButton")
                                 << QStringLiteral("Rezept-Bibliothek aktuallisieren")
                                 << QStringLiteral("F5");
        QTest::newRow("about") << QStringLiteral("AboutButton") << QStringLiteral("Über Quendelin")
                               << QStringLiteral("F1");
    }
    void toolbarTellsAssistiveTechnologyItsKeys() {
        QFETCH(QString, button);
        QFETCH(QString, name);
        QFETCH(QString, keys);
        UiFixture fixture;
        ClosedPort closed;
        Window w(fixture.services(closed.account()));
        QVERIFY(QTest::qWaitForWindowActive(&w.window));

        QAccessibleInterface* toolBar = QAccessible::queryAccessibleInterface(w.toolBar);
        QVERIFY(toolBar);
        // The toolbar's role, its German name, and its place as a direct accessible child of the
        // window.
        QCOMPARE(toolBar->role(), QAccessible::ToolBar);
        QCOMPARE(toolBar->text(QAccessible::Name), QStringLiteral("Werkzeugleiste"));
        QCOMPARE(toolBar->parent()->object(), &w.window);

        QAccessibleInterface* face =
            QAccessible::queryAccessibleInterface(w.toolButton(qPrintable(button)));
        QVERIFY(face);
        QCOMPARE(face->parent()->object(), w.toolBar);
        QCOMPARE(face->role(), QAccessible::PushButton);
        QCOMPARE(face->text(QAccessible::Name), name);
        // The press action must be listed and carry exactly one key binding, written in the form
        // "Ctrl+N".
        QAccessibleActionInterface* actions = face->actionInterface();
        QVERIFY(actions);
        const QString press = QAccessibleActionInterface::pressAction();
        QVERIFY2(actions->actionNames().contains(press),
                 qPrintable(actions->actionNames().join(", ")));
        QCOMPARE(actions->keyBindingsForAction(press), QStringList{keys});

        // Pressed through the interface, the button does what its key does.
        bool opened = false;
        const auto close = [&opened](QDialog& dialog) {
            opened = true;
            dialog.reject();
        };
        // Only the two dialog buttons register a callback; refresh opens no dialog and shows a
        // message instead.
        if (button == QStringLiteral("AboutButton"))
            whenModalOpens<AboutDialog>(close);
        else if (button == QStringLiteral("NewRecipeButton"))
            whenModalOpens<NewRecipeDialog>(close);
        actions->doAction(press);
        if (button == QStringLiteral("RefreshButton")) {
            // Waited for, because the refresh may report after doAction has returned.
            QTRY_COMPARE(fixture.messages->size(), std::size_t{1});
            QCOMPARE(fixture.messages->back().text, noConnectionText);
        } else {
            QTRY_VERIFY(opened);
        }
    }

    // The message says what the refresh did: "aktualisiert" only when every file arrived.
    void refreshSaysWhatReachedTheLibrary_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<bool>("libraryMissing");
        QTest::addColumn<QString>("message");
        const QString partlyOne = QStringLiteral(
            "Die Bibliothek wurde nur zum Teil aktualisiert: 1 Rezept konnte nicht übernommen "
            "werden.\nÜberprüfen Sie Ihre Internetverbindung und den freien Speicherplatz und "
            "versuchen Sie es noch einmal.");
        const QString partlyTwo = QStringLiteral(
            "Die Bibliothek wurde nur zum Teil aktualisiert: 2 Rezepte konnten nicht übernommen "
            "werden.\nÜberprüfen Sie Ihre Internetverbindung und den freien Speicherplatz und "
            "versuchen Sie es noch einmal.");
        const QString unreadable = QStringLiteral(
            "Die Rezepte auf dem Server konnten nicht gelesen werden.\nÜberprüfen Sie Ihre "
            "Internetverbindung und versuchen Sie es noch einmal.");
        QTest::newRow("every file") << QStringList{} << false << updatedText;
        // One recipe fails to arrive, so the wording is singular. With no library folder, both
        // server files fail, so it is plural with 2. A refused listing gives the unreadable text,
        // since nothing is known about the files.
        QTest::newRow("one broken off") << QStringList{"--break-retr", "10"} << false << partlyOne;
        QTest::newRow("no library") << QStringList{} << true << partlyTwo;
        QTest::newRow("listing refused") << QStringList{"--refuse-list"} << false << unreadable;
    }
    void refreshSaysWhatReachedTheLibrary() {
        QFETCH(QStringList, options);
        QFETCH(bool, libraryMissing);
        QFETCH(QString, message);
        UiFixture fixture;
        // Two files on the server. Kurz.rezept holds only "kurz", not a recipe in recipeFile's
        // form, yet it counts as one of the files to copy, as the two in partlyTwo show.
        const ServerHome home(
            {{"Kurz.rezept", "kurz"}, {"Lang.rezept", simpleRecipe("Lang", "Server")}});
        std::vector<std::string> serverOptions;
        for (const QString& option : options)
            serverOptions.push_back(option.toStdString());
        const auto server = BadFtpServer::start(home.path(), serverOptions);
        UiServices services = fixture.services(server->account());
        // Points the library at a folder that does not exist, so no downloaded file can be stored.
        if (libraryMissing)
            services.libraryDir = fixture.library / "fehlt";
        Window w(services);

        w.toolButton("RefreshButton")->click();

        QCOMPARE(fixture.messages->size(), std::size_t{1});
        QCOMPARE(fixture.messages->back().text, message);
    }

    // A refresh that takes its time: the window still paints, a progress dialog over it says
    // what happens, and the window takes no click meanwhile. "Abbrechen" (Escape does the same)
    // ends it, and what arrived whole stays.
    void aSlowRefreshShowsItsProgressAndCanBeCancelled() {
        UiFixture fixture;
        // Thirty recipes with 100 ms of delay keep the refresh running long enough to be polled.
        const ServerHome home(manyRecipes(30, simpleRecipe("R", "Server")));
        const auto server = BadFtpServer::start(home.path(), {"--delay-ms", "100"});
        Window w(fixture.services(server->account()));
        QVERIFY(QTest::qWaitForWindowActive(&w.window));

        QString title, text;
        // Each flag starts at the value that fails its check, so a poll that never finds the
        // dialog fails the test instead of passing it.
        bool cancelShown = false, cancelFocused = false, modal = true, toggledMeanwhile = true;
        QWidget* over = nullptr;
        // Polled every 10 ms while the click below is still running; the timer fires only if the
        // refresh keeps the event loop turning.
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* dialog = w.window.findChild<QDialog*>(QStringLiteral("ProgressDialog"));
            if (dialog == nullptr || !dialog->isVisible())
                return;
            const auto* label = dialog->findChild<QLabel*>(QStringLiteral("ProgressText"));
            // Waits until the label reports a count out of 30, so the dialog is inspected only
            // once the total is known.
            if (!label->text().contains(QStringLiteral(" von 30 Rezepten")))
                return;
            // Stopped at once, so the inspection and the clicks run a single time.
            poll.stop();
            title = dialog->windowTitle();
            text = label->text();
            auto* cancel = dialog->findChild<QPushButton*>(QStringLiteral("CancelButton"));
            cancelShown = cancel->isVisible() && cancel->text() == QStringLiteral("Abbrechen");
            cancelFocused = cancel->hasFocus();
            // Counts as modal if either the modal flag or any window modality is set.
            modal = dialog->isModal() || dialog->windowModality() != Qt::NonModal;
            over = dialog->parentWidget();
            // Aimed at the window behind: dropped, not done later.
            w.clickLibrary();
            QTest::keyClick(w.libraryToggle, Qt::Key_Space);
            toggledMeanwhile = w.libraryToggle->isChecked();
            // Escape on the dialog cancels the refresh just as Abbrechen would.
            QTest::keyClick(dialog, Qt::Key_Escape);
        });
        poll.start();
        w.toolButton("RefreshButton")->click();

        QCOMPARE(title, QStringLiteral("Quendelin"));
        // The label starts with this fixed line; its second line carries the count the poll waited
        // for.
        QVERIFY2(text.startsWith(QStringLiteral("Die Bibliothek wird aktualisiert...\n")),
                 qPrintable(text));
        QVERIFY(cancelShown);
        QVERIFY(cancelFocused);
        // Over the window, not modal: the close request of the window manager must reach it.
        QVERIFY(!modal);
        QCOMPARE(over, &w.window);
        // Neither the mouse click nor the Space key reached the toggle while the dialog was up,
        // and neither was applied later.
        QVERIFY(!toggledMeanwhile);
        QVERIFY(!w.libraryToggle->isChecked());
        QCOMPARE(fixture.messages->size(), std::size_t{1});
        QCOMPARE(fixture.messages->back().text,
                 QStringLiteral("Die Aktualisierung wurde abgebrochen."));
        // Every entry left in the library is a whole copy: fewer than 30 of them, each with the
        // exact bytes.
        const auto copied =
            std::distance(std::filesystem::directory_iterator(fixture.library.path()),
                          std::filesystem::directory_iterator());
        QVERIFY(copied < 30);
        for (const auto& entry : std::filesystem::directory_iterator(fixture.library.path()))
            QCOMPARE(readBytes(entry.path()), simpleRecipe("R", "Server"));
    }

    // The progress window waits half a second, so that a quick refresh does not flicker. Told
    // by what it does, not by how fast the server is: it never shows before that half second,
    // over a server that answers at once or one that answers slowly.
    void theProgressWindowWaitsHalfASecond_data() {
        QTest::addColumn<QStringList>("serverOptions");
        QTest::newRow("quick") << QStringList{};
        QTest::newRow("slow") << QStringList{QStringLiteral("--delay-ms"), QStringLiteral("100")};
    }
    void theProgressWindowWaitsHalfASecond() {
        QFETCH(QStringList, serverOptions);
        UiFixture fixture;
        const ServerHome home(manyRecipes(10, simpleRecipe("R", "Server")));
        std::vector<std::string> options;
        for (const QString& option : serverOptions)
            options.push_back(option.toStdString());
        const auto server = BadFtpServer::start(home.path(), options);
        Window w(fixture.services(server->account()));
        QElapsedTimer sincePressed;
        // -1 means not seen yet; the poll records only the time of the first sighting.
        qint64 shownAfter = -1;
        QTimer poll;
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* dialog = w.window.findChild<QDialog*>(QStringLiteral("ProgressDialog"));
            if (shownAfter < 0 && dialog != nullptr && dialog->isVisible())
                shownAfter = sincePressed.elapsed();
        });
        // The poll starts before the clock and the click, so the first sighting is timed from the
        // press.
        poll.start();
        sincePressed.start();
        w.toolButton("RefreshButton")->click();
        // click returns only after the refresh, which must still report full success.
        QCOMPARE(fixture.messages->back().text, updatedText);
        // Passes if the dialog never showed, or first showed at 500 ms or later.
        QVERIFY2(shownAfter < 0 || shownAfter >= 500, qPrintable(QString::number(shownAfter)));
    }

    // Closing the window meanwhile ends the refresh and then the window, without a message.
    void closingTheWindowDuringARefreshEndsBoth() {
        UiFixture fixture;
        // Each file holds only "r"; what matters here is the number of round trips.
        const ServerHome home(manyRecipes(30, "r"));
        const auto server = BadFtpServer::start(home.path(), {"--delay-ms", "100"});
        Window w(fixture.services(server->account()));
        QVERIFY(QTest::qWaitForWindowActive(&w.window));
        // Through the window system's path, as the title bar's close button asks: Qt drops
        // such a request for a window that a modal one blocks.
        bool asked = false;
        // whenProgressShows runs the callback once the progress dialog appears, and the callback
        // asks the window to close while the refresh is running.
        whenProgressShows(w.window, [&](QDialog&) {
            asked = true;
            requestClose(w.window);
        });
        w.toolButton("RefreshButton")->click();
        // The callback ran, the window is closed, and no message about the cut-short refresh
        // appears.
        QVERIFY(asked);
        QVERIFY(!w.window.isVisible());
        QVERIFY(fixture.messages->empty());
        // The refresh was cut short: 30 files at a round trip of 100 ms each take seconds.
        const auto copied =
            std::distance(std::filesystem::directory_iterator(fixture.library.path()),
                          std::filesystem::directory_iterator());
        QVERIFY(copied < 30);
    }

    // While a dialog is open the window takes no input; afterwards it is active again, in the
    // state it had, and a recipe shown then puts its author line into the main window.
    void dialogsBlockTheWindowAndGiveItBack_data() {
        QTest::addColumn<QString>("button");
        QTest::newRow("about") << QStringLiteral("AboutButton");
        QTest::newRow("new recipe") << QStringLiteral("NewRecipeButton");
    }
    void dialogsBlockTheWindowAndGiveItBack() {
        QFETCH(QString, button);
        UiFixture fixture;
        writeIcons(fixture.iconDir());
        writeTwoRecipes(fixture);
        Window w(fixture.services());
        QVERIFY(QTest::qWaitForWindowActive(&w.window));
        w.showRecipe(0);
        const QString before = describe(w);
        // Taken before the dialog opens, for the clicks on the window handle while it is open and
        // after it has closed.
        const QPoint libraryCentre = w.libraryToggle->geometry().center();

        QString opened;
        bool applicationModal = false, separateWindow = false;
        QString whileOpen;
        // Catches any QDialog, so the test also learns which class the button opened.
        whenModalOpens<QDialog>([&](QDialog& dialog) {
            // className includes the namespace, which is why the check below looks only at its
            // end.
            opened = dialog.metaObject()->className();
            applicationModal = dialog.windowModality() == Qt::ApplicationModal;
            separateWindow = dialog.isWindow() && dialog.window() != &w.window;
            // A real click, through the window system, on the library toggle.
            QTest::mouseClick(w.window.windowHandle(), Qt::LeftButton, {}, libraryCentre);
            // Recorded before closing, to show the click on the blocked window changed nothing.
            whileOpen = describe(w);
            dialog.close();
        });
        w.window.findChild<QToolButton*>(button)->click();

        QVERIFY2(opened.endsWith(button == QStringLiteral("AboutButton")
                                     ? QStringLiteral("AboutDialog")
                                     : QStringLiteral("NewRecipeDialog")),
                 qPrintable(opened));
        QVERIFY(applicationModal);
        QVERIFY(separateWindow);
        QCOMPARE(whileOpen, before);
        QCOMPARE(describe(w), before);
        // Waited for, since reactivation comes through the window system after the dialog has
        // closed.
        QTRY_COMPARE(QApplication::activeWindow(), &w.window);

        // The same click reaches the window now that the dialog is gone.
        QTest::mouseClick(w.window.windowHandle(), Qt::LeftButton, {}, libraryCentre);
        // The library was open from showRecipe, so this click closes it.
        QVERIFY(!w.libraryToggle->isChecked());
        w.clickLibrary();
        w.select(1);
        w.clickView();
        // The recipe shown after the dialog gets one author line, a child of the main window and
        // not of the dialog that was open.
        QCOMPARE(w.authorLines().size(), 1);
        QCOMPARE(w.authorLine()->window(), &w.window);
        QCOMPARE(w.authorLine()->parentWidget(), &w.window);
    }

    void tabMovesThroughTheVisibleControlsInOrder() {
        UiFixture fixture;
        writeBytes(fixture.library / "A.rezept", simpleRecipe("A", "Anna"));
        Window w(fixture.services());
        QVERIFY(QTest::qWaitForWindowActive(&w.window));
        w.showRecipe(0);
        w.libraryToggle->setFocus();

        QStringList order;
        // Six presses over five controls, so the sixth wraps back to LibraryToggle; SearchField is
        // in the cycle because the library is open.
        for (int i = 0; i < 6; ++i) {
            // Each key goes to whichever widget holds focus at that step.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            order.append(QApplication::focusWidget()->objectName());
        }
        QCOMPARE(order, (QStringList{QStringLiteral("SearchField"), QStringLiteral("RecipeList"),
                                     QStringLiteral("ViewToggle"),
                                     QStringLiteral("RecipeText"), QStringLiteral("AuthorLine"),
                                     QStringLiteral("LibraryToggle")}));
    }

    // The recipe can be read, selected and copied, in German menus, but not changed.
    void recipeTextIsReadOnlyWithGermanMenu() {
        UiFixture fixture;
        writeBytes(fixture.library / "A.rezept", simpleRecipe("A", "Anna"));
        Window w(fixture.services());
        w.showRecipe(0);
        const QString before = w.recipeText->toPlainText();

        w.recipeText->setFocus();
        // Typing and Delete must leave the text unchanged.
        QTest::keyClicks(w.recipeText, QStringLiteral("xyz"));
        QTest::keyClick(w.recipeText, Qt::Key_Delete);
        QCOMPARE(w.recipeText->toPlainText(), before);

        // Both read-only controls offer copy and select-all in German. Entries are cut at the tab
        // to drop the shortcut text, and "&Kopieren" keeps its mnemonic ampersand.
        for (QPlainTextEdit* text : {w.recipeText, w.authorLine()}) {
            // createStandardContextMenu hands ownership to the caller, so the unique_ptr deletes
            // the menu.
            std::unique_ptr<QMenu> menu(text->createStandardContextMenu());
            QStringList entries;
            for (const QAction* action : menu->actions())
                entries.append(action->text().section(QLatin1Char('\t'), 0, 0));
            QVERIFY2(entries.contains(QStringLiteral("&Kopieren")), qPrintable(entries.join(", ")));
            QVERIFY2(entries.contains(QStringLiteral("Alles auswählen")),
                     qPrintable(entries.join(", ")));
        }
    }

    void closingWhileARecipeIsShownAsksNothing() {
        UiFixture fixture;
        writeBytes(fixture.library / "A.rezept", simpleRecipe("A", "Anna"));
        Window w(fixture.services());
        w.showRecipe(0);

        // close() returns true when the close was accepted: no question is asked and no message
        // raised.
        QVERIFY(w.window.close());
        QVERIFY(!w.window.isVisible());
        QVERIFY(fixture.messages->empty());
    }
    // The search field: in the free strip right of the library toggle, touching no other
    // control, shown exactly while the list is.
    void searchFieldStandsAboveTheListWhileItIsShown() {
        UiFixture fixture;
        writeIcons(fixture.iconDir());
        writeSearchLibrary(fixture);
        Window w(fixture.services());
        QLineEdit* field = searchFieldOf(w);
        QVERIFY(field);
        // Right of the library toggle (x 30 to 70) and above the list at y 90, as wide as the
        // list.
        QCOMPARE(field->geometry(), QRect(80, 45, 200, 22));
        QCOMPARE(field->placeholderText(), QStringLiteral("Rezept suchen…"));
        QCOMPARE(field->accessibleName(), QStringLiteral("Suche"));
        QCOMPARE(field->toolTip(), QStringLiteral("Rezepte nach Titel oder Zutat suchen (Strg+F)"));
        QVERIFY(!field->isReadOnly());
        // Hidden while the library is closed, though it already exists.
        QVERIFY(!field->isVisible());

        w.showRecipe(1);
        QVERIFY(field->isVisible());
        // The author line exists here because a recipe is shown; none of the five controls may
        // overlap the field.
        for (const QWidget* other : std::vector<const QWidget*>{
                 w.libraryToggle, w.recipeList, w.viewToggle, w.recipeText, w.authorLine()})
            QVERIFY2(!other->geometry().intersects(field->geometry()),
                     qPrintable(other->objectName()));
        // Putting the recipe away keeps the library and the field visible; closing the library
        // hides both and leaves the author line hidden and empty.
        w.clickView();
        QVERIFY(field->isVisible());
        w.clickLibrary();
        QVERIFY(!field->isVisible());
        QCOMPARE(describe(w), libraryClosed(QStringLiteral("hidden ''")));
    }

    // Ctrl+F from anywhere in the window: the library opens as by its toggle, and the
    // keyboard goes to the field; what it held already is selected, so typing replaces it.
    void ctrlFOpensTheLibraryAndGoesToTheSearch_data() {
        QTest::addColumn<QString>("state");
        QTest::newRow("library closed") << QStringLiteral("closed");
        QTest::newRow("library open, focus in the list") << QStringLiteral("open");
        QTest::newRow("recipe shown, focus in its text") << QStringLiteral("shown");
    }
    void ctrlFOpensTheLibraryAndGoesToTheSearch() {
        QFETCH(QString, state);
        UiFixture fixture;
        writeIcons(fixture.iconDir());
        writeSearchLibrary(fixture);
        Window w(fixture.services());
        QVERIFY(QTest::qWaitForWindowActive(&w.window));
        // The default for the closed state; the other states open the library and move focus to
        // the list or to the recipe text.
        QWidget* focus = w.libraryToggle;
        if (state == QStringLiteral("open")) {
            w.clickLibrary();
            focus = w.recipeList;
        } else if (state == QStringLiteral("shown")) {
            w.showRecipe(2);
            focus = w.recipeText;
        }
        focus->setFocus();
        QTRY_VERIFY(focus->hasFocus());
        const QString before = describe(w);

        QTest::keyClick(focus, Qt::Key_F, Qt::ControlModifier);

        QLineEdit* field = searchFieldOf(w);
        QTRY_VERIFY(field->hasFocus());
        // From the closed state, Ctrl+F opens the library as its toggle would; from an open one it
        // changes nothing visible.
        if (state == QStringLiteral("closed"))
            QCOMPARE(describe(w), libraryOpen(searchLibraryNames));
        else
            QCOMPARE(describe(w), before);
        // keyClicks is enough here because the text is plain ASCII.
        QTest::keyClicks(field, QStringLiteral("speck"));
        QCOMPARE(field->text(), QStringLiteral("speck"));
        w.libraryToggle->setFocus();
        // A second Ctrl+F, sent from the toggle, returns to the field with its text selected and
        // does not close the library.
        QTest::keyClick(w.libraryToggle, Qt::Key_F, Qt::ControlModifier);
        QTRY_VERIFY(field->hasFocus());
        QCOMPARE(field->selectedText(), QStringLiteral("speck"));
        QVERIFY(w.libraryToggle->isChecked());
    }

    // What the list keeps for each text typed: every word in the file's name or anywhere in
    // its recipe, whatever the case and however umlauts and ß are written; in list order.
    void searchFiltersTheList_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("expected");
        // Short names for the four rows, in list order.
        const QString linsen = searchLibraryNames[0], spaetzle = searchLibraryNames[1],
                      bohnen = searchLibraryNames[2], apfel = searchLibraryNames[3];
        // Each row reaches one part of a recipe: "blech" occurs only in Apfelkuchen's title,
        // "bohneneintopf" only in a file name, and "hilde" only in an author.
        QTest::newRow("a word of a title only") << "blech" << QStringList{apfel};
        QTest::newRow("a word of a file name only") << "bohneneintopf" << QStringList{bohnen};
        QTest::newRow("in the ingredients only") << "zimt" << QStringList{apfel};
        QTest::newRow("in the preparation only") << "schaben" << QStringList{spaetzle};
        QTest::newRow("in the author only") << "hilde" << QStringList{bohnen};
        QTest::newRow("in two recipes, in list order") << "speck" << QStringList{linsen, bohnen};
        // Every word must match within the same recipe. Bohneneintopf has Speck but no "suppe", so
        // only Linsensuppe stays, and "zimt speck" matches no single recipe.
        QTest::newRow("two words") << "Speck suppe" << QStringList{linsen};
        QTest::newRow("two words in no one recipe") << "zimt speck" << QStringList{};
        QTest::newRow("letter case") << "SPÄTZLE" << QStringList{spaetzle};
        // ä and ae, and ß and ss, match both ways. "kase" misses Linsensuppe because its
        // Reibekaese holds "kaese", not "kase".
        QTest::newRow("kase finds Käse") << "kase" << QStringList{spaetzle};
        QTest::newRow("Kaese finds Käse") << "Kaese" << QStringList{linsen, spaetzle};
        QTest::newRow("Käse finds Kaese") << "Käse" << QStringList{linsen, spaetzle};
        QTest::newRow("strasse finds Straße") << "strasse" << QStringList{apfel};
        QTest::newRow("weiss finds weiß") << "weiss" << QStringList{bohnen};
        QTest::newRow("nothing found") << "Tiramisu" << QStringList{};
        // Only blanks is no word at all, so the whole list stays.
        QTest::newRow("blanks only") << "   " << searchLibraryNames;
    }
    void searchFiltersTheList() {
        QFETCH(QString, typed);
        QFETCH(QStringList, expected);
        UiFixture fixture;
        writeIcons(fixture.iconDir());
        writeSearchLibrary(fixture);
        Window w(fixture.services());
        QVERIFY(QTest::qWaitForWindowActive(&w.window));
        w.clickLibrary();
        QLineEdit* field = searchFieldOf(w);
        field->setFocus();
        QTRY_VERIFY(field->hasFocus());
        const QString tip = field->toolTip();

        // Typed key by key, so the field sees real key events, umlauts included.
        typeInto(field, typed);

        // Waited for, because matches in the recipe texts can arrive after the typing; describe
        // then also confirms nothing else in the window moved.
        QTRY_COMPARE(listed(w), expected);
        QCOMPARE(describe(w), libraryOpen(expected));
        // Filtering leaves the tooltip as it was and raises no message.
        QCOMPARE(field->toolTip(), tip);
        QVERIFY(fixture.messages->empty());
        // Emptied again, the field gives back the whole list as the library opens with it.
        field->clear();
        QCOMPARE(describe(w), libraryOpen(searchLibraryNames));
        typeInto(field, typed);
        // Escape empties the field, keeps focus in it, and brings back the full list.
        QTest::keyClick(field, Qt::Key_Escape);
        QCOMPARE(field->text(), QString());
        QVERIFY(field->hasFocus());
        QCOMPARE(describe(w), libraryOpen(searchLibraryNames));
    }

    // Typed before the texts have been read, a word finds names at once, and texts as soon as
    // they are there.
    void aSearchFindsNamesAtOnceAndTextsWhenRead() {
        UiFixture fixture;
        writeSearchLibrary(fixture);
        Window w(fixture.services());
        w.clickLibrary();
        // Nothing that the reading thread sends arrives before the event loop runs again.
        searchFieldOf(w)->setText(QStringLiteral("e"));
        // Every name contains "e", if only in ".rezept", so the full list stays.
        QCOMPARE(listed(w), searchLibraryNames);
        searchFieldOf(w)->setText(QStringLiteral("speck"));
        // No name contains "speck" and no text is there yet, so the list stays empty until the
        // texts arrive.
        QCOMPARE(listed(w), QStringList{});
        QTRY_COMPARE(listed(w), (QStringList{searchLibraryNames[0], searchLibraryNames[2]}));
    }

    // A file beyond the reader's bounds costs no memory: it is found by its name only.
    void aFileBeyondTheBoundsIsFoundByItsNameOnly() {
        UiFixture fixture;
        writeSearchLibrary(fixture);
        std::string big = recipeFile({{"Riesenrezept"}, {"Zimt"}, {}, {}, {}});
        // One byte over 1 MiB, that is 1048577 bytes: the recipe at the start, with 'x' filling
        // the rest.
        big.resize(1024 * 1024 + 1, 'x');
        writeBytes(fixture.library / "Riesenrezept.rezept", big);
        Window w(fixture.services());
        w.clickLibrary();
        searchFieldOf(w)->setText(QStringLiteral("zimt"));
        // Only Apfelkuchen is found; the big file's Zimt lies in its text, which the search leaves
        // out.
        QTRY_COMPARE(listed(w), QStringList{searchLibraryNames[3]});
        searchFieldOf(w)->setText(QStringLiteral("riesen"));
        // Its name still matches, and at once.
        QCOMPARE(listed(w), QStringList{QStringLiteral("Riesenrezept.rezept")});
    }

    // The name shown is the name of the file, in the filtered list as in the full one; an
    // entry that the search hides loses its selection.
    void selectionAndViewWorkOnTheFilteredList() {
        UiFixture fixture;
        writeIcons(fixture.iconDir());
        writeSearchLibrary(fixture);
        Window w(fixture.services());
        w.clickLibrary();
        QLineEdit* field = searchFieldOf(w);
        const QString bohnen = searchLibraryNames[2], linsen = searchLibraryNames[0];
        // The remarks section holds one empty line, so the text ends in "BEMERKUNGEN:\n".
        const QString bohnenText = QStringLiteral(
            "\nEintopf mit weißen Bohnen\n=============================\nZUTATEN:\n\n"
            "Bohnen 500g\nSpeck\n=============================\nZUBEREITUNG:\nKochen.\n"
            "=============================\nBEMERKUNGEN:\n");
        const QString bohnenAuthor = QStringLiteral("visible 'AUTOR: Oma Hilde'");

        // Once the texts have been read.
        field->setText(QStringLiteral("zimt"));
        // Waiting for a match found only in a text ensures every text has been read, so the
        // comparisons below need no waiting.
        QTRY_COMPARE(listed(w), QStringList{searchLibraryNames[3]});

        // The top row of the filtered list is the third of the full one.
        field->setText(QStringLiteral("eintopf"));
        // Row 0 here is Bohneneintopf, the third row of the full list.
        QCOMPARE(listed(w), QStringList{bohnen});
        w.select(0);
        w.clickView();
        QCOMPARE(describe(w), recipeShown({bohnen}, 0, bohnenText, bohnenAuthor));

        // Searching while a recipe is shown changes the list, not the recipe; the selected
        // entry stays selected where it is still listed.
        field->setText(QStringLiteral("speck"));
        QCOMPARE(describe(w), recipeShown({linsen, bohnen}, 1, bohnenText, bohnenAuthor));
        field->clear();
        // Cleared, the full list returns with Bohneneintopf still selected at its row 2.
        QCOMPARE(describe(w), recipeShown(searchLibraryNames, 2, bohnenText, bohnenAuthor));

        // Hidden by the search, the entry is no longer selected, also once it shows again.
        field->setText(QStringLiteral("zimt"));
        // Hidden by the filter, the entry loses its selection and does not get it back when shown
        // again, while the recipe stays on screen.
        QCOMPARE(describe(w),
                 recipeShown({searchLibraryNames[3]}, -1, bohnenText, bohnenAuthor));
        field->clear();
        QCOMPARE(describe(w), recipeShown(searchLibraryNames, -1, bohnenText, bohnenAuthor));
        // View off and on with nothing selected gives an empty text and a hidden, empty author
        // line.
        w.clickView();
        w.clickView();
        QCOMPARE(describe(w), recipeShown(searchLibraryNames, -1, QString(),
                                          QStringLiteral("hidden ''")));

        // Closing the library ends the search; it opens with the whole list.
        field->setText(QStringLiteral("zimt"));
        // Closing the library clears the field, so it reopens with every name.
        w.clickLibrary();
        w.clickLibrary();
        QCOMPARE(field->text(), QString());
        QCOMPARE(describe(w), libraryOpen(searchLibraryNames, -1, QStringLiteral("hidden ''")));
    }
};

// QTEST_MAIN creates the application and runs every slot. The moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
