#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QLabel;
class QPalette;
class QWidget;

namespace qv {

// Fonts, colours and labels shared by the windows and the panel. Sizes are device-independent
// pixels, so a 13 px text is as large as the 13-point text of the platform's own controls.
namespace MacViewStyle {

// The system font at `pixelSize`, with `weight`.
QFont font(int pixelSize, QFont::Weight weight = QFont::Normal);
// The fixed-pitch system font at `pixelSize`, with `weight`.
QFont monospacedFont(int pixelSize, QFont::Weight weight = QFont::Normal);

// The warning and error colours, the same in light and dark palettes.
QColor systemRed();
QColor systemOrange();
// The palette's accent (selection) colour.
QColor accent(const QPalette& palette);
// Text in the secondary style: the palette's text colour, faded.
QColor secondaryText(const QPalette& palette);
// `color` at `opacity` (0...1) of its own alpha.
QColor withOpacity(QColor color, qreal opacity);

enum class Wrap { no, yes };

// A label with `text` in `font`, left-aligned, wrapping at the width it gets when `wrap` says so.
QLabel* label(const QString& text, const QFont& font, Wrap wrap, QWidget* parent = nullptr);
// The same, with the object name `name` that tests and assistive technology find it by.
QLabel* namedLabel(const QString& name, const QString& text, const QFont& font, Wrap wrap,
                   QWidget* parent = nullptr);
// Sets the colour a label's text is drawn in.
void setTextColor(QLabel* label, const QColor& color);
// Draws a label's text in the secondary style of the application's palette, and again whenever
// that palette changes (the desktop turned dark or light).
void setSecondary(QLabel* label);
// The application's icon at `size` square, named `name` and hidden from assistive technology; an
// empty space of that size when the application has no icon.
QLabel* appIcon(const QString& name, int size);

} // namespace MacViewStyle

} // namespace qv
