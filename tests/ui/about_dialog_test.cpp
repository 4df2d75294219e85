/*
 * Qt Test cases for AboutDialog, each building it from a fresh UiFixture's services and finding
 * its parts by object name. They check the fixed size and window flags, the exact seventeen-line
 * text, and where the logo, text and Ok button sit with and without a logo file. They also check
 * that the logo file is read again at each construction, that the text is read-only yet selectable
 * and copyable, and which keys and actions end the modal dialog. Tests of ending run the dialog
 * with exec() and act on it from the whenModalOpens callback, because exec() blocks until the
 * dialog ends.
 */
#include "about_dialog.hpp"
#include "ui_fixture.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

using namespace quendelin;
using namespace quendelin::testing;

namespace {

// Looks a child up by object name; the result is null when no child has that name and type.
template <typename T> T* child(QWidget& dialog, const char* name) {
    return dialog.findChild<T*>(QLatin1String(name));
}

} // namespace

class AboutDialogTest : public QObject {
    Q_OBJECT

private slots:
    void showsNameCreditsContactAndVersion() {
        UiFixture fixture;
        writeIcons(fixture.iconDir());
        AboutDialog dialog(fixture.services());

        QCOMPARE(dialog.objectName(), QStringLiteral("AboutDialog"));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Über Quendelin"));
        QCOMPARE(dialog.size(), QSize(300, 400));
        // Minimum and maximum equal to the size mean the dialog cannot be resized.
        QCOMPARE(dialog.minimumSize(), QSize(300, 400));
        QCOMPARE(dialog.maximumSize(), QSize(300, 400));
        QVERIFY(dialog.isModal());
        // Only a close button: the minimize and maximize hints must both be off.
        const Qt::WindowFlags flags = dialog.windowFlags();
        QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
        QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
        QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
        QVERIFY(!dialog.windowIcon().isNull());

        auto* text = child<QPlainTextEdit>(dialog, "AboutText");
        QVERIFY(text);
        const QString all = text->toPlainText();
        // Splitting on newline gives one more entry than there are newlines, so 17 entries with no
        // trailing newline means exactly 16 newlines.
        const QStringList lines = all.split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 17);
        QVERIFY(!all.endsWith(QLatin1Char('\n')));
        QCOMPARE(lines[0], QStringLiteral("Quendelin"));
        // Indexes are zero-based; the failure message adds one to give the line number as a person
        // counts it, so index 5 reports 6.
        for (int empty : {1, 3, 5, 6, 9, 11, 15})
            QVERIFY2(lines[empty].isEmpty(), qPrintable(QString::number(empty + 1)));
        QVERIFY(lines[2].contains(QStringLiteral("Quendelin-Team")));
        QVERIFY(lines[4].startsWith(QStringLiteral("©")));
        QVERIFY(lines[4].contains(QStringLiteral("Quendelin-Team")));
        QVERIFY(lines[7].contains(QStringLiteral("Tango")));
        QCOMPARE(lines[8], QStringLiteral("http://tango.freedesktop.org"));
        QCOMPARE(lines[10], QStringLiteral("Ich danke Ihnen, dass Sie dieses Programm benutzen!"));
        QCOMPARE(lines[12], QStringLiteral("Senden Sie mir bitte Ihre Meinung"));
        QCOMPARE(lines[13], QStringLiteral("zum Quendelin an:"));
        QVERIFY(lines[14].contains(QLatin1Char('@')));
        QCOMPARE(lines[16], QStringLiteral(" Version 1.2 on 09.02.2012"));
    }

    // Runs the layout check twice: once with the icons written, once with an empty icon directory.
    void controlsStandWhereTheyBelong_data() {
        QTest::addColumn<bool>("withLogo");
        QTest::newRow("with logo") << true;
        QTest::newRow("logo missing") << false;
    }
    void controlsStandWhereTheyBelong() {
        QFETCH(bool, withLogo);
        UiFixture fixture;
        if (withLogo)
            writeIcons(fixture.iconDir());
        AboutDialog dialog(fixture.services());

        auto* logo = child<QLabel>(dialog, "AboutLogo");
        auto* ok = child<QPushButton>(dialog, "OkButton");
        auto* text = child<QPlainTextEdit>(dialog, "AboutText");
        QVERIFY(logo && ok && text);
        // The logo is shown unscaled at its own size; without a file its place stays empty.
        QCOMPARE(logo->geometry(), withLogo ? QRect(0, 0, 120, 80) : QRect(0, 0, 0, 0));
        QCOMPARE(logo->pixmap().isNull(), !withLogo);
        // (60, 40) is the middle of the 120x80 logo, and its colour must match the one the fixture
        // uses for zeb_logo.png.
        if (withLogo)
            QCOMPARE(logo->pixmap().toImage().pixelColor(60, 40), iconColour("zeb_logo.png"));
        // Button and text positions are absolute and stay the same when the logo is missing.
        QCOMPARE(ok->geometry(), QRect(100, 370, 100, 20));
        QCOMPARE(ok->text(), QStringLiteral("Ok"));
        QCOMPARE(text->geometry(), QRect(20, 120, 280, 240));
        // The whole text is compared at once, so any change in wording, blank lines or the leading
        // space of the version line fails here.
        QCOMPARE(text->toPlainText(), QStringLiteral("Quendelin\n"
                                                     "\n"
                                                     "Ein Programm vom Quendelin-Team\n"
                                                     "\n"
                                                     "© 2012 Quendelin-Team\n"
                                                     "\n"
                                                     "\n"
                                                     "Danke an die Autoren der Tango-Symbole:\n"
                                                     "http://tango.freedesktop.org\n"
                                                     "\n"
                                                     "Ich danke Ihnen, dass Sie dieses Programm "
                                                     "benutzen!\n"
                                                     "\n"
                                                     "Senden Sie mir bitte Ihre Meinung\n"
                                                     "zum Quendelin an:\n"
                                                     "rezepte@quendelin.de\n"
                                                     "\n"
                                                     " Version 1.2 on 09.02.2012"));
    }

    // The logo is read at every opening, so a new file shows the next time.
    void eachOpeningReadsTheLogoAnew() {
        UiFixture fixture;
        writeIcons(fixture.iconDir());
        // Each dialog lives in its own scope, so the second one is built only after the logo file
        // has been replaced.
        QSize first, second;
        QString firstText, secondText;
        {
            AboutDialog dialog(fixture.services());
            first = child<QLabel>(dialog, "AboutLogo")->size();
            firstText = child<QPlainTextEdit>(dialog, "AboutText")->toPlainText();
        }
        // Replaces the logo with a 200x50 image; the second dialog must show the new size while
        // its text stays the same.
        writePng(fixture.iconDir() / "zeb_logo.png", QSize(200, 50), Qt::white);
        {
            AboutDialog dialog(fixture.services());
            second = child<QLabel>(dialog, "AboutLogo")->size();
            secondText = child<QPlainTextEdit>(dialog, "AboutText")->toPlainText();
        }

        QCOMPARE(first, QSize(120, 80));
        QCOMPARE(second, QSize(200, 50));
        QCOMPARE(secondText, firstText);
    }

    void textCanBeSelectedAndCopiedButNotChanged() {
        UiFixture fixture;
        AboutDialog dialog(fixture.services());
        // Shown so that focus and key events reach the text widget.
        dialog.show();
        auto* text = child<QPlainTextEdit>(dialog, "AboutText");
        const QString before = text->toPlainText();

        text->setFocus();
        // Typing, Return and Backspace must all leave the text unchanged, which proves it is
        // read-only.
        QTest::keyClicks(text, QStringLiteral("xyz"));
        QTest::keyClick(text, Qt::Key_Return);
        QTest::keyClick(text, Qt::Key_Backspace);
        QCOMPARE(text->toPlainText(), before);

        // Clearing first ensures that the clipboard content can only come from this test's
        // select-all and copy.
        QGuiApplication::clipboard()->clear();
        QTest::keySequence(text, QKeySequence::SelectAll);
        QTest::keySequence(text, QKeySequence::Copy);
        QCOMPARE(QGuiApplication::clipboard()->text(), before);
        // Long lines run on to the right instead of being wrapped.
        QVERIFY(text->horizontalScrollBar()->maximum() > 0);
    }

    // Only "Ok" and a close request end the dialog: Escape never does, Enter only on "Ok".
    void keysEndItOnlyOnOk_data() {
        QTest::addColumn<QString>("focus");
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("ends");
        // QDialog rejects on Escape by default, so these rows check on both focus targets that
        // this dialog does not end.
        QTest::newRow("Escape in the text") << "AboutText" << int(Qt::Key_Escape) << false;
        QTest::newRow("Escape on Ok") << "OkButton" << int(Qt::Key_Escape) << false;
        // Return and keypad Enter in the text must not trigger the button, while on Ok both Return
        // and Space end the dialog.
        QTest::newRow("Enter in the text") << "AboutText" << int(Qt::Key_Return) << false;
        QTest::newRow("keypad Enter in the text") << "AboutText" << int(Qt::Key_Enter) << false;
        QTest::newRow("Enter on Ok") << "OkButton" << int(Qt::Key_Return) << true;
        QTest::newRow("Space on Ok") << "OkButton" << int(Qt::Key_Space) << true;
    }
    void keysEndItOnlyOnOk() {
        QFETCH(QString, focus);
        QFETCH(int, key);
        QFETCH(bool, ends);
        UiFixture fixture;
        AboutDialog dialog(fixture.services());
        bool stillOpen = false;
        // The callback runs once the modal dialog is open inside exec(); it presses the key on the
        // named child and records whether the dialog is still visible right after.
        whenModalOpens<AboutDialog>([&](AboutDialog& open) {
            QWidget* target = open.findChild<QWidget*>(focus);
            target->setFocus();
            QTest::keyClick(target, Qt::Key(key));
            stillOpen = open.isVisible();
        });
        dialog.exec();
        QCOMPARE(stillOpen, !ends);
    }

    void okButtonAndCloseButtonBothEndTheDialog_data() {
        QTest::addColumn<bool>("byOkButton");
        QTest::newRow("OkButton") << true;
        QTest::newRow("close button") << false;
    }
    void okButtonAndCloseButtonBothEndTheDialog() {
        QFETCH(bool, byOkButton);
        UiFixture fixture;
        AboutDialog dialog(fixture.services());
        bool wasOpen = false;
        // wasOpen proves the callback saw the dialog shown before ending it, either by clicking Ok
        // or by close().
        whenModalOpens<AboutDialog>([&](AboutDialog& open) {
            wasOpen = open.isVisible();
            if (byOkButton)
                QTest::mouseClick(child<QPushButton>(open, "OkButton"), Qt::LeftButton);
            else
                open.close();
        });

        dialog.exec();

        QVERIFY(wasOpen);
        QVERIFY(!dialog.isVisible());
        // After exec() returns, no modal widget may remain active.
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
    }
};

QTEST_MAIN(AboutDialogTest)
#include "about_dialog_test.moc"
