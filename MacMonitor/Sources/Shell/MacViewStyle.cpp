/*
 * Builds the shared fonts, colours and labels as free functions over Qt's system fonts and a given
 * palette. Label colours are set through each label's own palette. setSecondary colours a label
 * once and attaches at most one child filter per label, which recolours it on every application
 * palette change.
 */
#include "MacMonitor/Sources/Shell/MacViewStyle.h"

#include "MacMonitor/Sources/Shell/MacAccessibility.h"

#include <QApplication>
#include <QEvent>
#include <QIcon>

#include <QFontDatabase>
#include <QLabel>
#include <QPalette>

namespace qv::MacViewStyle {

QFont font(int pixelSize, QFont::Weight weight) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

QFont monospacedFont(int pixelSize, QFont::Weight weight) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

QColor systemRed() {
    return QColor(255, 59, 48);
}

QColor systemOrange() {
    return QColor(255, 149, 0);
}

QColor accent(const QPalette& palette) {
    return palette.color(QPalette::Active, QPalette::Highlight);
}

QColor secondaryText(const QPalette& palette) {
    return withOpacity(palette.color(QPalette::Active, QPalette::WindowText), 0.55);
}

// The opacity scales the existing alpha rather than replacing it: an opaque colour at 0.55 gets
// alpha 0.55, and one already at 0.5 gets 0.275.
QColor withOpacity(QColor color, qreal opacity) {
    color.setAlphaF(color.alphaF() * opacity);
    return color;
}

QLabel* label(const QString& text, const QFont& font, Wrap wrap, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    // Plain text format shows markup-like text such as "<b>" literally instead of rendering it.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setWordWrap(wrap == Wrap::yes);
    return label;
}

QLabel* namedLabel(const QString& name, const QString& text, const QFont& font, Wrap wrap, QWidget* parent) {
    auto* named = label(text, font, wrap, parent);
    named->setObjectName(name);
    return named;
}

void setTextColor(QLabel* label, const QColor& color) {
    // Works on a copy of the label's palette, so only WindowText changes and every other role
    // keeps its value.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

namespace {

// Keeps a label's secondary colour in step with the application's palette (light or dark).
class SecondaryFollower : public QObject {
public:
    using QObject::QObject;

    // The filter runs before the label handles the event and then passes it on unchanged, so the
    // label still sees the palette change after being recoloured.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::ApplicationPaletteChange) {
            if (auto* label = qobject_cast<QLabel*>(watched)) {
                setTextColor(label, secondaryText(QApplication::palette(label)));
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

void setSecondary(QLabel* label) {
    setTextColor(label, secondaryText(QApplication::palette(label)));
    // Searching direct children for an existing follower means repeated calls install one filter;
    // parenting the follower to the label deletes it with the label.
    if (label->findChild<SecondaryFollower*>(QString(), Qt::FindDirectChildrenOnly) == nullptr) {
        label->installEventFilter(new SecondaryFollower(label));
    }
}

QLabel* appIcon(const QString& name, int size) {
    // No parent is given, so the caller's layout or widget has to take ownership of the label.
    auto* icon = new QLabel;
    icon->setObjectName(name);
    icon->setFixedSize(size, size);
    // With no window icon no pixmap is set, and the label stays an empty square of `size`.
    if (const QIcon appIcon = QApplication::windowIcon(); !appIcon.isNull()) {
        icon->setPixmap(appIcon.pixmap(size, size));
        icon->setScaledContents(true);
    }
    MacAccessibility::markHidden(icon);
    return icon;
}

} // namespace qv::MacViewStyle
