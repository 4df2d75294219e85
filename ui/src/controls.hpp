#pragma once

class QAbstractButton;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QToolBar;
class QWidget;

// What the program's controls have in common. Their frames are fixed in pixels, made for the
// usual desktop font; with a larger one, a text shrinks until it fits its frame again, never
// below a size that can still be read.
namespace quendelin::Controls {

// The smallest font, in pixels, that a text is shrunk to.
inline constexpr int minimumPixelSize = 8;

// A read-only text for lines the program puts in, with an accessible name: selectable and
// copyable, never wrapped, and Tab moves on instead of being swallowed.
void setUpReadOnlyText(QPlainTextEdit& text, const char* accessibleName);

// A label whose text, wrapped at word boundaries, fits its geometry, or the first
// `visibleWidth` pixels of it where a control to its right covers the rest.
void fitLabel(QLabel& label, int visibleWidth = -1);
// One line of text inside the frame of a one-line field, a one-line read-only text or a
// button.
void fitLine(QLineEdit& field);
void fitLine(QPlainTextEdit& oneLineText);
void fitLine(QAbstractButton& button);

// The toolbar over the top strip of `window`, above the topmost control at `topControlY`: with
// a larger desktop font the style makes its margins and pictures grow, and then its pictures
// show a little smaller rather than the toolbar cover the controls.
void fitToolBar(QToolBar& toolBar, const QWidget& window, int topControlY);

} // namespace quendelin::Controls
