/*
 * Builds the about dialog by hand as a fixed 300 by 400 modal window centred on the screen. It
 * holds a logo at the top left, a read-only text of the credits below it, and an Ok button that
 * accepts the dialog. The logo is read from the icon folder each time the dialog is built.
 */
#include "about_dialog.hpp"

#include "controls.hpp"
#include "icon_loader.hpp"
#include "window_placement.hpp"

#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>

namespace quendelin {

// Each entry becomes one line of the joined text, and an empty entry gives a blank line, so the 17
// entries give 17 lines.
QStringList AboutDialog::lines() {
    return {
        QStringLiteral("Quendelin"),
        QString(),
        QStringLiteral("Ein Programm vom Quendelin-Team"),
        QString(),
        QStringLiteral("© 2012 Quendelin-Team"),
        QString(),
        QString(),
        QStringLiteral("Danke an die Autoren der Tango-Symbole:"),
        QStringLiteral("http://tango.freedesktop.org"),
        QString(),
        QStringLiteral("Ich danke Ihnen, dass Sie dieses Programm benutzen!"),
        QString(),
        QStringLiteral("Senden Sie mir bitte Ihre Meinung"),
        QStringLiteral("zum Quendelin an:"),
        QStringLiteral("rezepte@quendelin.de"),
        QString(),
        QStringLiteral(" Version 1.2 on 09.02.2012"),
    };
}

AboutDialog::AboutDialog(const UiServices& services, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("AboutDialog"));
    setWindowTitle(QStringLiteral("Über Quendelin"));
    setWindowIcon(IconLoader::applicationIcon());
    setModal(true);
    setFixedSize(300, 400);
    centreOnScreen(*this);

    // Read at every opening, so a logo changed on disk shows the next time.
    const QImage logoImage = IconLoader::load(services.iconDir / "zeb_logo.png");
    auto* logo = new QLabel(this);
    logo->setObjectName(QStringLiteral("AboutLogo"));
    logo->setAccessibleName(QStringLiteral("Logo"));
    // A missing or unreadable logo gives a null image, so the label takes no space and the text
    // and button keep their fixed places.
    if (logoImage.isNull()) {
        logo->setGeometry(0, 0, 0, 0);
    } else {
        logo->setPixmap(QPixmap::fromImage(logoImage));
        logo->setGeometry(QRect(QPoint(0, 0), logoImage.size()));
    }

    auto* ok = new QPushButton(QStringLiteral("Ok"), this);
    ok->setObjectName(QStringLiteral("OkButton"));
    // The geometry must be set first, because fitLine reads this 100 by 20 size and shrinks the
    // caption font until the caption fits inside it.
    ok->setGeometry(100, 370, 100, 20);
    Controls::fitLine(*ok);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto* text = new QPlainTextEdit(this);
    text->setObjectName(QStringLiteral("AboutText"));
    text->setGeometry(20, 120, 280, 240);
    Controls::setUpReadOnlyText(*text, "Über Quendelin");
    text->setPlainText(lines().join(QLatin1Char('\n')));
}

} // namespace quendelin
