// The shown recipe on paper: RecipeText's menu and Ctrl+P, and the PDF that "Als PDF
// speichern…" writes, read back with pdftotext (poppler-utils) as a reader of the file would.

#include "cp1252.hpp"
#include "main_window.hpp"
#include "server_session.hpp"
#include "translations.hpp"
#include "ui_fixture.hpp"

#include <QAction>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QListWidget>
#include <QMenu>
#include <QPageLayout>
#include <QPlainTextEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

using namespace quendelin;
using namespace quendelin::testing;

namespace {

// Test side of the main window. `session` is declared before `window`, so it is built first and is
// alive when `window(services, session)` receives it.
struct Window {
    ServerSession session;
    MainWindow window;
    // Controls are looked up by object name in the constructor. Each pointer is null if the window
    // has no child of that name and type.
    QPushButton* libraryToggle;
    QListWidget* recipeList;
    QPushButton* viewToggle;
    QPlainTextEdit* recipeText;

    explicit Window(const UiServices& services)
        : window(services, session) {
        libraryToggle = window.findChild<QPushButton*>(QStringLiteral("LibraryToggle"));
        recipeList = window.findChild<QListWidget*>(QStringLiteral("RecipeList"));
        viewToggle = window.findChild<QPushButton*>(QStringLiteral("ViewToggle"));
        recipeText = window.findChild<QPlainTextEdit*>(QStringLiteral("RecipeText"));
        // The window is shown and activated so that clicks, key presses and the context menu reach
        // it.
        window.show();
        window.activateWindow();
    }

    // Opens the library, selects `row`, then switches back to the recipe view. A negative row sets
    // no row at all; the menu test passes -1 for its pass without a shown recipe.
    void showRecipe(int row) {
        QTest::mouseClick(libraryToggle, Qt::LeftButton);
        if (row >= 0)
            recipeList->setCurrentRow(row);
        QTest::mouseClick(viewToggle, Qt::LeftButton);
    }

    // Opens RecipeText's menu as a right click does and hands it to `act` while it is open.
    void withMenu(const std::function<void(QMenu&)>& act) {
        // `seen` is set only inside the timer callback. It stays false if no popup menu was active
        // when the callback ran.
        bool seen = false;
        // A zero-delay single shot runs on the next event-loop turn. The check after `sendEvent`
        // relies on the menu running its own event loop inside that synchronous call, so the
        // callback runs while the menu is open.
        QTimer::singleShot(0, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (menu == nullptr)
                return;
            seen = true;
            act(*menu);
            // `act` may have triggered an entry, which closes the menu itself. Otherwise it is
            // closed here so that `sendEvent` can return.
            if (menu->isVisible())
                menu->close();
        });
        // The click point is the viewport's centre, given both in viewport coordinates and in
        // global ones, as a real right click carries both.
        const QPoint at = recipeText->viewport()->rect().center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, at,
                                recipeText->viewport()->mapToGlobal(at));
        QApplication::sendEvent(recipeText->viewport(), &event);
        // A failing QVERIFY2 returns only from this helper. The failure is still recorded for the
        // running test.
        QVERIFY2(seen, "no menu opened");
    }
};

// Finds a menu entry by its visible text. The part after a tab, where Qt menus show shortcut text,
// is ignored. Mnemonic ampersands are not stripped. Gives the first match, or nullptr when there
// is none.
QAction* entry(QMenu& menu, const QString& text) {
    for (QAction* action : menu.actions()) {
        if (action->text().section(QLatin1Char('\t'), 0, 0) == text)
            return action;
    }
    return nullptr;
}

// A home folder of the test's own for as long as it lives: the documents folder is found
// below it.
struct OwnHome {
    // `oldHome` and `oldConfig` are read in their initializers, before the constructor body
    // changes the environment.
    TempDir home;
    QByteArray oldHome = qgetenv("HOME"), oldConfig = qgetenv("XDG_CONFIG_HOME");
    OwnHome() {
        // With XDG_CONFIG_HOME unset, the XDG config folder defaults to one below the new HOME, so
        // the user's own settings do not apply.
        qputenv("HOME", QByteArray::fromStdString(home.path().string()));
        qunsetenv("XDG_CONFIG_HOME");
    }
    // Restores HOME. XDG_CONFIG_HOME is put back only if it was set before; `isNull` tells unset
    // apart from set-but-empty.
    ~OwnHome() {
        qputenv("HOME", oldHome);
        if (!oldConfig.isNull())
            qputenv("XDG_CONFIG_HOME", oldConfig);
    }
    QString path() const { return QString::fromStdString(home.path().string()); }
};

// "Als PDF speichern…" from RecipeText's menu, and the file dialog's offer taken as it is.
// Gives the folder and the file name the dialog offered.
struct Offered {
    QString folder, file;
    QString path() const { return folder + QLatin1Char('/') + file; }
};
// The modal-dialog handler is set up before the menu is opened, because the file dialog opens
// while the menu's Return key is being handled. If no dialog opens, `offered` comes back with
// empty strings.
Offered savePdfThroughTheMenu(Window& w) {
    Offered offered;
    whenModalOpens<QFileDialog>([&](QFileDialog& dialog) {
        // Folder and preselected name are read before accepting, so they record what the dialog
        // offered. No selection gives an empty file name.
        offered.folder = dialog.directory().absolutePath();
        const QStringList selected = dialog.selectedFiles();
        offered.file = selected.isEmpty() ? QString() : QFileInfo(selected.front()).fileName();
        // As the dialog's own button does it, with its checks of the name.
        static_cast<QDialog&>(dialog).accept();
    });
    w.withMenu([](QMenu& menu) {
        QAction* save = entry(menu, QStringLiteral("Als PDF speichern…"));
        QVERIFY(save != nullptr);
        // The entry is made active and then triggered with Return, as a keyboard user would. A
        // failing QVERIFY here leaves only the lambda.
        menu.setActiveAction(save);
        QTest::keyClick(&menu, Qt::Key_Return);
    });
    return offered;
}

// Gives the program's standard output. If the program fails to start, takes longer than 30 s or
// exits non-zero, it gives a "<program failed: stderr>" text instead. Later comparisons then fail
// and show the error rather than aborting.
QString run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted() || !process.waitForFinished(30000) ||
        process.exitCode() != 0)
        return QStringLiteral("<%1 failed: %2>")
            .arg(program, QString::fromUtf8(process.readAllStandardError()));
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Page 0 extracts every page; a positive page passes the same number to -f and -l to extract only
// that page. Output "-" sends the text to standard output, and UTF-8 keeps umlauts and €
// comparable with QString.
QString pdfText(const QString& pdf, int page = 0) {
    QStringList arguments{QStringLiteral("-enc"), QStringLiteral("UTF-8")};
    if (page > 0)
        arguments << QStringLiteral("-f") << QString::number(page) << QStringLiteral("-l")
                  << QString::number(page);
    return run(QStringLiteral("pdftotext"), arguments << pdf << QStringLiteral("-"));
}

// Reads the count from pdfinfo's "Pages:" line. Gives -1 when there is no such line, for example
// when `run` gave its failure text.
int pdfPages(const QString& pdf) {
    for (const QString& line : run(QStringLiteral("pdfinfo"), {pdf}).split(QLatin1Char('\n'))) {
        if (line.startsWith(QStringLiteral("Pages:")))
            return line.mid(6).trimmed().toInt();
    }
    return -1;
}

// The text's lines, without blank ones and without the page numbers.
QStringList textLines(const QString& text) {
    QStringList lines;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty() && !trimmed.startsWith(QStringLiteral("Seite ")))
            lines.append(trimmed);
    }
    return lines;
}

// Compares the lines of the page with the lines of the recipe, in order; a recipe line may
// have been wrapped onto several lines of the page, at a blank or after a dash, so blanks do
// not count. Empty when they agree, else what differs. `wrapped` counts the recipe lines that
// took more than one line of the page.
QString compareLines(const QStringList& page, const QStringList& expected, int& wrapped) {
    // Blanks are removed on both sides, so a wrap at a blank, where the blank vanishes or moves,
    // still matches.
    const auto solid = [](QString text) { return text.remove(QLatin1Char(' ')); };
    int at = 0;
    wrapped = 0;
    for (const QString& line : expected) {
        const QString wanted = solid(line);
        QString joined;
        int taken = 0;
        // Page lines are taken until they are at least as long as the wanted line. Example: wanted
        // "abcdef", page "abc", "def". After "abc" the joined text is 3 < 6, so "def" is taken
        // too; 6 equals 6, `taken` is 2, and `wrapped` grows.
        while (at < page.size() && joined.size() < wanted.size()) {
            joined += solid(page.at(at++));
            ++taken;
        }
        if (joined != wanted)
            return QStringLiteral("expected\n  %1\ngot\n  %2")
                .arg(line, page.mid(at - taken, taken).join(QLatin1Char('|')));
        if (taken > 1)
            ++wrapped;
    }
    // Page lines left over after every expected line also count as a difference.
    if (at != page.size())
        return QStringLiteral("more on the page: %1").arg(page.mid(at).join(QLatin1Char('|')));
    return {};
}

// Longer than one printed line, so it must wrap. It is the one wrapped line the first data row
// expects. `toLatin1` gives one byte per character; Latin-1 and Windows-1252 share the byte values
// for these characters.
const QString longLine = QStringLiteral(
    "Den Teig portionsweise durch die Spätzlepresse ins kochende Salzwasser drücken, "
    "aufkochen lassen, bis die Spätzle oben schwimmen, mit der Schaumkelle herausheben, "
    "kurz abtropfen lassen und abwechselnd mit dem geriebenen Bergkäse und den Röstzwiebeln "
    "in eine vorgewärmte Schüssel schichten; zum Schluss mit Käse bedecken und im Ofen bei "
    "180 °C etwa zehn Minuten überbacken, bis der Käse geschmolzen ist und Blasen wirft.");

} // namespace

// Each test slot builds its own fixture, files and window, so no state passes between slots.
class RecipePrintTest : public QObject {
    Q_OBJECT

private slots:
    // German translations are needed because entries are found by their German texts. A missing
    // pdftotext fails the whole run rather than skipping it.
    void initTestCase() {
        QVERIFY(installGermanTranslations(*qApp));
        if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
            QFAIL("pdftotext not found: scripts/setup-deps installs poppler-utils");
    }

    // RecipeText's menu keeps its own entries and adds the two ways onto paper, usable only
    // while a recipe is shown; Ctrl+P is the printing's key.
    void theMenuOffersPrintingWhileARecipeIsShown() {
        UiFixture fixture;
        // In the recipe file, lines end in CR LF and its parts are separated by "%" lines. The PDF
        // tests' expected lists show how these parts appear.
        writeBytes(fixture.library / "Suppe.rezept",
                   "Suppe\r\n%\r\nWasser\r\n%\r\nKochen.\r\n%\r\n\r\n%\r\nOma\r\n%\r\n");
        Window w(fixture.services());

        for (const bool shown : {true, false}) {
            w.showRecipe(shown ? 0 : -1);
            QStringList entries;
            // Both flags start as the opposite of the expected value, so a menu whose lambda never
            // ran fails the comparisons.
            bool printEnabled = !shown, pdfEnabled = !shown;
            QString printKeys;
            w.withMenu([&](QMenu& menu) {
                for (const QAction* action : menu.actions())
                    entries.append(action->text().section(QLatin1Char('\t'), 0, 0));
                QAction* print = entry(menu, QStringLiteral("Drucken…"));
                QAction* pdf = entry(menu, QStringLiteral("Als PDF speichern…"));
                QVERIFY(print != nullptr && pdf != nullptr);
                printEnabled = print->isEnabled();
                pdfEnabled = pdf->isEnabled();
                // PortableText gives "Ctrl+P" whatever the platform calls the key.
                printKeys = print->shortcut().toString(QKeySequence::PortableText);
            });
            // The ampersand is part of the expected text because `entries` keeps mnemonics.
            QVERIFY2(entries.contains(QStringLiteral("&Kopieren")), qPrintable(entries.join(", ")));
            QVERIFY2(entries.contains(QStringLiteral("Alles auswählen")),
                     qPrintable(entries.join(", ")));
            QCOMPARE(printEnabled, shown);
            QCOMPARE(pdfEnabled, shown);
            QCOMPARE(printKeys, QStringLiteral("Ctrl+P"));
            // Toggles the library between passes, before the pass with row -1.
            QTest::mouseClick(w.libraryToggle, Qt::LeftButton);
        }
        QVERIFY(fixture.messages->empty());
    }

    // Ctrl+P opens the platform's print dialog for the recipe, on A4 to begin with.
    void ctrlPOpensThePrintDialog() {
        UiFixture fixture;
        writeBytes(fixture.library / "Suppe.rezept",
                   "Suppe\r\n%\r\nWasser\r\n%\r\nKochen.\r\n%\r\n\r\n%\r\nOma\r\n%\r\n");
        Window w(fixture.services());
        // Waits for activation so that Ctrl+P goes to the focused RecipeText.
        QVERIFY(QTest::qWaitForWindowActive(&w.window));
        w.showRecipe(0);
        w.recipeText->setFocus();

        bool opened = false;
        // Custom size and an empty name are the starting values, so a dialog that never opened
        // fails the comparisons.
        QPageSize::PageSizeId size = QPageSize::Custom;
        QString document;
        whenModalOpens<QPrintDialog>([&](QPrintDialog& dialog) {
            opened = true;
            size = dialog.printer()->pageLayout().pageSize().id();
            document = dialog.printer()->docName();
            // Rejected so that nothing is printed.
            dialog.reject();
        });
        QTest::keyClick(w.recipeText, Qt::Key_P, Qt::ControlModifier);
        // QTRY_VERIFY keeps the event loop running until the dialog has opened or the timeout
        // ends.
        QTRY_VERIFY(opened);
        QCOMPARE(size, QPageSize::A4);
        QCOMPARE(document, QStringLiteral("Suppe"));
        QVERIFY(fixture.messages->empty());
    }

    // The file dialog offers the recipe file's name with ".pdf", in the documents folder
    // where the user has one, else in the home folder.
    void theFileDialogOffersTheRecipesNameInTheDocumentsFolder() {
        UiFixture fixture;
        // The home is set before the window exists, and as a local declared earlier it outlives
        // the window.
        const OwnHome home;
        writeBytes(fixture.library / "K\xC3\xA4sesp\xC3\xA4tzle.rezept",
                   "K\xE4sesp\xE4tzle\r\n%\r\nMehl\r\n%\r\nSchaben.\r\n%\r\n\r\n%\r\nJ\xF6rg\r\n%\r\n");
        Window w(fixture.services());
        w.showRecipe(0);

        Offered offered = savePdfThroughTheMenu(w);
        // Without a Documents folder, the offer is the temporary home itself.
        QCOMPARE(offered.folder, home.path());
        QCOMPARE(offered.file, QStringLiteral("Käsespätzle.pdf"));
        // Accepting really writes the file under the offered name.
        QVERIFY(QFileInfo::exists(home.path() + QStringLiteral("/Käsespätzle.pdf")));

        // From here on a Documents folder exists below the temporary home, and the second save
        // must offer it.
        std::filesystem::create_directory(home.home / "Documents");
        offered = savePdfThroughTheMenu(w);
        QCOMPARE(offered.folder, home.path() + QStringLiteral("/Documents"));
        QCOMPARE(offered.file, QStringLiteral("Käsespätzle.pdf"));
        QVERIFY(QFileInfo::exists(home.path() + QStringLiteral("/Documents/Käsespätzle.pdf")));
        QVERIFY(fixture.messages->empty());
    }

    // The PDF holds every line of the recipe in order, under the page's headings, wrapped
    // where it is long and never cut; a long recipe runs over pages with their numbers.
    void thePdfHoldsTheRecipe_data() {
        // A `pages` value of -1 means at least three pages, each numbered. A `wrapped` value of -1
        // means the count of wrapped lines is not checked.
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<int>("pages");
        QTest::addColumn<int>("wrapped");

        QTest::newRow("one page, umlauts, the euro sign, a long line")
            << QByteArray(
                   "K\xE4sesp\xE4tzle\r\n%\r\nBergk\xE4se 300g\r\nMehl 500g\r\nEier 5\r\n"
                   "Pfifferlinge und Kartoffeln\r\n"
                   "Kosten: 5 \x80\r\n%\r\nTeig schlagen.\r\n") +
                   longLine.toLatin1() +
                   QByteArray("\r\nMit K\xE4se schichten.\r\n%\r\nDazu gr\xFCner Salat.\r\n\r\n%"
                              "\r\nJ\xF6rg\r\n%\r\n")
            << QStringList{QStringLiteral("Käsespätzle"), QStringLiteral("Zutaten"),
                           QStringLiteral("Bergkäse 300g"), QStringLiteral("Mehl 500g"),
                           QStringLiteral("Eier 5"),
                           QStringLiteral("Pfifferlinge und Kartoffeln"),
                           QStringLiteral("Kosten: 5 €"),
                           QStringLiteral("Zubereitung"), QStringLiteral("Teig schlagen."),
                           longLine, QStringLiteral("Mit Käse schichten."),
                           QStringLiteral("Bemerkungen"), QStringLiteral("Dazu grüner Salat."),
                           QStringLiteral("Rezept von Jörg")}
            << 1 << 1;

        // The literal is split after the hex escape because a following hex digit such as 'e'
        // would be read as part of the escape.
        QByteArray many = "Gro\xDF" "er Eintopf\r\n%\r\n";
        QStringList manyLines{QStringLiteral("Großer Eintopf"), QStringLiteral("Zutaten")};
        // Three-digit numbering, zero-padded: i = 7 gives "Zutat 007: 70 g Möhren".
        for (int i = 1; i <= 300; ++i) {
            const QString line = QStringLiteral("Zutat %1: %2 g Möhren").arg(i, 3, 10,
                                                                             QLatin1Char('0'))
                                     .arg(i * 10);
            many += line.toLatin1() + "\r\n";
            manyLines.append(line);
        }
        // Split for the same reason: 'c' is a hex digit.
        many += "%\r\nKochen.\r\n%\r\n\r\n%\r\nK\xFC" "chenteam\r\n%\r\n";
        manyLines << QStringLiteral("Zubereitung") << QStringLiteral("Kochen.")
                  << QStringLiteral("Rezept von Küchenteam");
        QTest::newRow("300 ingredient lines over several pages") << many << manyLines << -1 << 0;

        // Every printable character of a recipe file, in words of eight.
        QByteArray every;
        // Bytes 0x21 to 0xFF, minus the eight listed in the test.
        for (int byte = 0x21; byte <= 0xFF; ++byte) {
            if (byte == 0x7F || byte == 0x81 || byte == 0x8D || byte == 0x8F || byte == 0x90 ||
                byte == 0x9D || byte == 0xA0 || byte == 0xAD)
                continue;
            every += static_cast<char>(byte);
        }
        // The characters are turned into text, then a space is inserted after every eight. Index 8
        // gets the first space, then 17 (eight characters plus the space make nine), and so on.
        QString everyText = QString::fromStdString(Cp1252::toUtf8(every.toStdString()));
        for (qsizetype at = 8; at < everyText.size(); at += 9)
            everyText.insert(at, QLatin1Char(' '));
        const QByteArray everyFile =
            "Alle Zeichen\r\n%\r\n" +
            QByteArray::fromStdString(*Cp1252::fromUtf8(everyText.toStdString())) +
            "\r\n%\r\n%\r\n%\r\n%\r\n";
        // The wrap count is not checked, since the line of words may break at any word.
        QTest::newRow("every character of Windows-1252")
            << everyFile
            << QStringList{QStringLiteral("Alle Zeichen"), QStringLiteral("Zutaten"), everyText}
            << 1 << -1;
    }
    void thePdfHoldsTheRecipe() {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, expected);
        QFETCH(int, pages);
        QFETCH(int, wrapped);
        UiFixture fixture;
        const OwnHome home;
        writeBytes(fixture.library / "Rezept.rezept", file.toStdString());
        Window w(fixture.services());
        w.showRecipe(0);

        // With no Documents folder in the temporary home, the file name comes from
        // "Rezept.rezept".
        const QString pdf = savePdfThroughTheMenu(w).path();
        QCOMPARE(pdf, home.path() + QStringLiteral("/Rezept.pdf"));

        QVERIFY(fixture.messages->empty());
        QVERIFY(QFileInfo::exists(pdf));
        const QString text = pdfText(pdf);
        int wrappedLines = 0;
        const QString differs = compareLines(textLines(text), expected, wrappedLines);
        QVERIFY2(differs.isEmpty(), qPrintable(differs));
        if (wrapped >= 0)
            QCOMPARE(wrappedLines, wrapped);
        // Rejects any printed line made only of '=' signs.
        for (const QString& line : text.split(QLatin1Char('\n')))
            QVERIFY2(line.trimmed().isEmpty() || line.trimmed() != QString(line.trimmed().size(),
                                                                         QLatin1Char('=')),
                     qPrintable(line));

        const int count = pdfPages(pdf);
        // Single-page rows must show no page-number text at all.
        if (pages > 0) {
            QCOMPARE(count, pages);
            QVERIFY(!text.contains(QStringLiteral("Seite ")));
        } else {
            // For the multi-page row, each page must carry "Seite n von m" with the count from
            // pdfinfo.
            QVERIFY2(count >= 3, qPrintable(QString::number(count)));
            for (int page = 1; page <= count; ++page) {
                const QString pageText = pdfText(pdf, page);
                QVERIFY2(pageText.contains(QStringLiteral("Seite %1 von %2").arg(page).arg(count)),
                         qPrintable(pageText));
                // No line is split between two pages.
                for (const QString& line : textLines(pageText))
                    QVERIFY2(expected.contains(line), qPrintable(line));
            }
        }
        // One font for all of it: no character needed a stand-in.
        const QStringList fonts = run(QStringLiteral("pdffonts"), {pdf}).split(QLatin1Char('\n'));
        QVERIFY(fonts.size() > 3);
        for (const QString& line : fonts.mid(2)) {
            if (!line.trimmed().isEmpty())
                QVERIFY2(line.contains(QStringLiteral("DejaVuSans")), qPrintable(line));
        }
    }
};

// QTEST_MAIN creates the application and runs the slots in order. The .moc include is needed
// because the Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(RecipePrintTest)
#include "recipe_print_test.moc"
