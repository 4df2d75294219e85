#include "about_dialog.hpp"

#include "controls.hpp"
#include "icon_loader.hpp"

#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>

namespace quendelin {
namespace {

// The seventeen lines of the text, top to bottom.
QStringList aboutLines() {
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

} // namespace

AboutDialog::AboutDialog(const UiServices& services, QWidget* parent)
    : ModalDialog(parent, QStringLiteral("Über Quendelin"), QSize(300, 400),
                  Qt::WindowSystemMenuHint) {
    setObjectName(QStringLiteral("AboutDialog"));

    // Read at every opening, so a logo changed on disk shows the next time.
    const QImage logoImage = IconLoader::load(services.iconDir / "zeb_logo.png");
    auto* logo = new QLabel(this);
    logo->setObjectName(QStringLiteral("AboutLogo"));
    logo->setAccessibleName(QStringLiteral("Logo"));
    if (logoImage.isNull()) {
        logo->setGeometry(0, 0, 0, 0);
    } else {
        logo->setPixmap(QPixmap::fromImage(logoImage));
        logo->setGeometry(QRect(QPoint(0, 0), logoImage.size()));
    }

    auto* ok = new QPushButton(QStringLiteral("Ok"), this);
    ok->setObjectName(QStringLiteral("OkButton"));
    ok->setGeometry(100, 370, 100, 20);
    Controls::fitLine(*ok);
    // Enter presses it only while it has the focus, as the space bar does.
    ok->setAutoDefault(false);
    ok->setDefault(false);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    ok_ = ok;

    auto* text = new QPlainTextEdit(this);
    text->setObjectName(QStringLiteral("AboutText"));
    text->setGeometry(20, 120, 280, 240);
    Controls::setUpReadOnlyText(*text, "Über Quendelin");
    text->setPlainText(aboutLines().join(QLatin1Char('\n')));
}

void AboutDialog::keyPressEvent(QKeyEvent* event) {
    // Only "Ok" and a close request end the dialog: Escape does not, and Enter only on "Ok".
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && focusWidget() == ok_ && event->modifiers() == Qt::NoModifier)
        ok_->click();
    if (enter || event->matches(QKeySequence::Cancel)) {
        event->accept();
        return;
    }
    ModalDialog::keyPressEvent(event);
}

} // namespace quendelin
