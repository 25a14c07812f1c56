#include "MacMonitor/Sources/Shell/MacWindowPlacement.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

// How long a window may take to become active before it asks for attention instead.
constexpr int focusGraceMs = 250;

// Mirrors a rectangle about the line y = 0: turns y-down coordinates into y-up ones and back.
QRectF mirrored(const QRectF& rect) {
    return QRectF(rect.x(), -rect.y() - rect.height(), rect.width(), rect.height());
}

} // namespace

void MacWindowPlacement::fit(QWidget* window, QSizeF size) {
    if (!window) {
        return;
    }
    // Queued on the window itself: a window destroyed before the loop runs drops the call.
    QMetaObject::invokeMethod(
        window,
        [guarded = QPointer<QWidget>(window), size] {
            QWidget* target = guarded.data();
            if (!target) {
                return;
            }
            const QSize current = target->size();
            if (!(size.width() >= 1 && size.height() >= 1)) {
                return;
            }
            if (std::abs(size.width() - current.width()) < 1 &&
                std::abs(size.height() - current.height()) < 1) {
                return;
            }
            const QSize wanted(static_cast<int>(std::ceil(size.width())),
                               static_cast<int>(std::ceil(size.height())));
            const QPoint topLeft = target->pos();
            if (target->minimumSize() == target->maximumSize()) {
                // A window the person cannot resize keeps that: it gets the new size as its fixed one.
                target->setFixedSize(wanted);
            } else {
                target->resize(wanted);
            }
            if (target->pos() != topLeft) {
                target->move(topLeft);
            }
            target->update();
        },
        Qt::QueuedConnection);
}

std::optional<qsizetype> MacWindowPlacement::screenInUse(QPoint cursor, const QList<QRect>& screens,
                                                         std::optional<qsizetype> primary) {
    for (qsizetype i = 0; i < screens.size(); ++i) {
        if (screens.at(i).contains(cursor)) {
            return i;
        }
    }
    if (primary && *primary >= 0 && *primary < screens.size()) {
        return primary;
    }
    if (screens.isEmpty()) {
        return std::nullopt;
    }
    return 0;
}

QScreen* MacWindowPlacement::screenInUse() {
    const QList<QScreen*> screens = QGuiApplication::screens();
    QList<QRect> areas;
    areas.reserve(screens.size());
    for (const QScreen* screen : screens) {
        areas.append(screen->geometry());
    }
    const qsizetype primary = screens.indexOf(QGuiApplication::primaryScreen());
    const auto chosen =
        screenInUse(QCursor::pos(), areas, primary >= 0 ? std::optional<qsizetype>(primary) : std::nullopt);
    return chosen ? screens.at(*chosen) : nullptr;
}

QRectF MacWindowPlacement::centeredFrameUpward(QSizeF size, QRectF visible) {
    const double w = size.width();
    const double h = size.height();
    const double x = std::max(visible.x() + visible.width() / 2 - w / 2, visible.x());
    double y = visible.y() + visible.height() / 2 - h / 2;
    double top = y + visible.height() / 10 + h;
    const double visibleTop = visible.y() + visible.height();
    top = std::min(top, visibleTop);
    y = top - h;
    if (y < visible.y() && h <= visible.height()) {
        y = visible.y();
    }
    return QRectF(x, y, w, h);
}

QRectF MacWindowPlacement::centeredFrame(QSizeF size, QRectF visible) {
    return mirrored(centeredFrameUpward(size, mirrored(visible)));
}

std::optional<QPoint> MacWindowPlacement::presentedPosition(bool move, QSize frameSize, bool onScreenInUse,
                                                            std::optional<QRect> screenInUseArea) {
    if (!move || !screenInUseArea || onScreenInUse) {
        return std::nullopt;
    }
    const QRectF frame = centeredFrame(QSizeF(frameSize), QRectF(*screenInUseArea));
    return QPoint(qRound(frame.x()), qRound(frame.y()));
}

void MacWindowPlacement::present(QWidget* window, bool move) {
    if (!window) {
        return;
    }
    // Virtual desktops and full-screen spaces need nothing here: a window that is shown appears on
    // the current desktop.
    QScreen* inUse = move ? screenInUse() : nullptr;
    const bool alreadyThere = inUse && window->screen() == inUse;
    const auto position =
        presentedPosition(move, window->frameGeometry().size(), alreadyThere,
                          inUse ? std::optional<QRect>(inUse->availableGeometry()) : std::nullopt);
    if (position) {
        if (!window->testAttribute(Qt::WA_WState_Created)) {
            window->setScreen(inUse);
        }
        window->move(*position);
    }
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
    // The window system may refuse the focus to a program the person did not just click on; the
    // window then at least asks to be looked at.
    QTimer::singleShot(focusGraceMs, window, [guarded = QPointer<QWidget>(window)] {
        if (guarded && guarded->isVisible() && !guarded->isActiveWindow()) {
            QApplication::alert(guarded);
        }
    });
}

} // namespace qv
