#pragma once

// What assistive technology learns of a toolbar button: besides its name, the key that
// presses it. Qt's own interface for tool buttons reports the button's own shortcut, which a
// toolbar button never has: the action it stands for holds the shortcut, so a screen reader
// would read an empty key binding for every toolbar button.
namespace quendelin::AccessibleToolButton {

// Makes every plain button of a toolbar (no menu) report its action's shortcuts as the key
// binding of its press action. Only interfaces made afterwards are affected: call it before
// the first toolbar is made. Calling it again does nothing.
void install();

} // namespace quendelin::AccessibleToolButton
