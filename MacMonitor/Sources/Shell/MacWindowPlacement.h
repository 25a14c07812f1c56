#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <QRectF>
#include <QSizeF>

#include <optional>

class QScreen;
class QWidget;

namespace qv {

// Where the application's small windows go: fitted to their content with the top-left corner kept,
// and shown centred a little above the middle of the screen the person works on (the one under the
// mouse pointer). Main thread only.
class MacWindowPlacement {
public:
    MacWindowPlacement() = delete;

    // Later, from the event loop, resizes the content area of `window` to `size` (each side rounded
    // up to whole pixels), keeping the window's top-left corner. Nothing happens when `window` is
    // null or gone by then, when a side is below 1, or when neither side differs from the current
    // content size by 1 or more.
    static void fit(QWidget* window, QSizeF size);

    // The screen under the mouse pointer, else the primary screen, else the first, else none.
    static QScreen* screenInUse();
    // The same choice over screen areas in the system's order: the index of the first area holding
    // `cursor`, else `primary`, else 0; none for no areas.
    static std::optional<qsizetype> screenInUse(QPoint cursor, const QList<QRect>& screens,
                                                std::optional<qsizetype> primary);

    // A frame of `size` in the visible area `visible` (screen coordinates, y growing downward):
    // horizontally centred but never left of the area, raised by a tenth of the area's height
    // above the middle, and never with its top above the area's top. A window wider or taller than
    // the area overflows to the right or below.
    static QRectF centeredFrame(QSizeF size, QRectF visible);
    // The same rule in coordinates whose y grows upward (the frame's origin is its bottom-left).
    static QRectF centeredFrameUpward(QSizeF size, QRectF visible);

    // The top-left corner a presented window moves to: none unless `move` is asked, a screen is in
    // use and the window is not on it already; else the corner of the centred frame of `frameSize`
    // in the visible area of the screen in use.
    static std::optional<QPoint> presentedPosition(bool move, QSize frameSize, bool onScreenInUse,
                                                   std::optional<QRect> screenInUseArea);

    // Shows `window` in front and asks for the keyboard focus; with `move`, first moves it to the
    // centre of the screen in use unless it already lies there. When the window system refuses the
    // focus, the window asks for the person's attention instead.
    static void present(QWidget* window, bool move);
};

} // namespace qv
