#pragma once

class QWidget;

namespace quendelin {

// Opens a top-level window with its whole frame, the window manager's border included, in the
// middle of the work area of its screen. The frame's size is known only once the window manager
// has put it around the window, after the window is shown; until then the window is placed by
// its inner area, and it is placed again as soon as the frame shows up.
void centreWhenShown(QWidget& window);

} // namespace quendelin
