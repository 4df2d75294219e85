/*
 * Sizes the text of controls placed at fixed coordinates. Each fit function works out the room the
 * control leaves for its text, then shrinks the font a pixel at a time through shrinkFontUntil.
 * fitToolBar shrinks icons instead, so its buttons end above the first control. Geometry must be
 * set before any of them is called.
 */
#include "controls.hpp"

#include <QAbstractButton>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextDocument>
#include <QToolBar>
#include <climits>
#include <functional>

namespace quendelin::Controls {
namespace {

// Shrinks the widget's font a pixel at a time until `fits` is content with it.
void shrinkFontUntil(QWidget& widget, const std::function<bool(const QFontMetrics&)>& fits) {
    QFont font = widget.font();
    int pixels = QFontInfo(font).pixelSize();
    // Stops at minimumPixelSize even if the text still overflows; a font that already fits is set
    // back unchanged.
    while (!fits(QFontMetrics(font)) && pixels > minimumPixelSize)
        font.setPixelSize(--pixels);
    widget.setFont(font);
}

} // namespace

void setUpReadOnlyText(QPlainTextEdit& text, const char* accessibleName) {
    text.setReadOnly(true);
    text.setTabChangesFocus(true);
    text.setLineWrapMode(QPlainTextEdit::NoWrap);
    text.setAccessibleName(QString::fromUtf8(accessibleName));
}

void fitLabel(QLabel& label, int visibleWidth) {
    // A negative visibleWidth means the label's whole width; otherwise the narrower of the two is
    // used, so a 200-wide label with 150 visible wraps at 150.
    const int width = visibleWidth < 0 ? label.width() : std::min(visibleWidth, label.width());
    shrinkFontUntil(label, [&label, width](const QFontMetrics& metrics) {
        const QRect needed =
            metrics.boundingRect(QRect(0, 0, width, INT_MAX),
                                 Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, label.text());
        return needed.width() <= width && needed.height() <= label.height();
    });
}

void fitLine(QLineEdit& field) {
    // The frame's line above and below the text.
    const int room = field.height() - 2;
    shrinkFontUntil(field,
                    [room](const QFontMetrics& metrics) { return metrics.height() <= room; });
}

void fitLine(QPlainTextEdit& oneLineText) {
    // The frame and the document margin are counted on both sides, with the margin rounded to the
    // nearest pixel; a margin of 4.0 gives twice the frame plus 8.
    const int margins = 2 * oneLineText.frameWidth() +
                        2 * static_cast<int>(oneLineText.document()->documentMargin() + 0.5);
    const int room = oneLineText.height() - margins;
    shrinkFontUntil(oneLineText,
                    [room](const QFontMetrics& metrics) { return metrics.height() <= room; });
}

void fitLine(QAbstractButton& button) {
    // The part of the button the style leaves to its caption.
    QStyleOptionButton option;
    option.initFrom(&button);
    option.rect = QRect(QPoint(0, 0), button.size());
    const QRect contents =
        button.style()->subElementRect(QStyle::SE_PushButtonContents, &option, &button);
    shrinkFontUntil(button, [&](const QFontMetrics& metrics) {
        return metrics.height() <= contents.height() &&
               metrics.horizontalAdvance(button.text()) <= contents.width();
    });
}

void fitToolBar(QToolBar& toolBar, const QWidget& window, int topControlY) {
    // The style's margins and icon size are known once it has polished the toolbar.
    toolBar.ensurePolished();
    const QList<QAction*> actions = toolBar.actions();
    // Only the first action's button is measured; with no actions the loop is skipped.
    QWidget* button = actions.isEmpty() ? nullptr : toolBar.widgetForAction(actions.front());
    const auto buttonsBottom = [&] {
        const int buttonHeight = button->sizeHint().height();
        const int margin = (toolBar.sizeHint().height() - buttonHeight) / 2;
        return margin + buttonHeight;
    };
    // Shrinks the icons by one pixel per step, never below 16, until the buttons' bottom is at or
    // above topControlY. That bottom is half the spare toolbar height plus one button's height.
    for (QSize icon = toolBar.iconSize();
         button != nullptr && buttonsBottom() > topControlY && icon.height() > 16;) {
        icon -= QSize(1, 1);
        toolBar.setIconSize(icon);
    }
    toolBar.setGeometry(0, 0, window.width(), std::min(toolBar.sizeHint().height(), topControlY));
}

} // namespace quendelin::Controls
