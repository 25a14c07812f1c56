/*
 * Marks widgets with a dynamic property and installs, once, an accessibility factory that gives
 * marked widgets their own interface. Headings report their text, while hidden widgets report
 * nothing and are flagged invisible. Combined widgets report the texts of their shown labels as
 * one name and keep their children out of the tree. Unmarked widgets get Qt's default interface
 * because the factory returns null for them.
 */
#include "MacMonitor/Sources/Shell/MacAccessibility.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QLabel>
#include <QStringList>
#include <QVariant>

namespace qv::MacAccessibility {

namespace {

constexpr const char* kMark = "qvAccessibility";

// Values start at 1 because an unset property reads as 0, which means unmarked.
enum class Mark { heading = 1, hidden, combined };

// Tries the accessible name first, then a label's or button's text, and gives an empty string when
// none applies.
QString ownText(QWidget* widget) {
    if (!widget->accessibleName().isEmpty()) {
        return widget->accessibleName();
    }
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        return label->text();
    }
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        return button->text();
    }
    return {};
}

class MarkedWidget : public QAccessibleWidget {
public:
    MarkedWidget(QWidget* widget, Mark mark)
        : QAccessibleWidget(widget, roleOf(mark))
        , m_mark(mark) {}

    QString text(QAccessible::Text t) const override {
        // Other texts, such as the description and help, are the default ones, except that a
        // hidden widget gives none.
        if (t != QAccessible::Name) {
            return m_mark == Mark::hidden ? QString() : QAccessibleWidget::text(t);
        }
        switch (m_mark) {
        case Mark::heading:
            return ownText(widget());
        case Mark::hidden:
            return {};
        case Mark::combined:
            return combinedText();
        }
        return {};
    }

    QAccessible::State state() const override {
        auto state = QAccessibleWidget::state();
        if (m_mark == Mark::hidden) {
            state.invisible = true;
        }
        return state;
    }

    // With no children reported, assistive tools read the combined element as one and do not walk
    // into its labels.
    int childCount() const override { return m_mark == Mark::combined ? 0 : QAccessibleWidget::childCount(); }
    QAccessibleInterface* child(int index) const override {
        return m_mark == Mark::combined ? nullptr : QAccessibleWidget::child(index);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return m_mark == Mark::combined ? -1 : QAccessibleWidget::indexOfChild(child);
    }

private:
    static QAccessible::Role roleOf(Mark mark) {
        switch (mark) {
        case Mark::heading:
            return QAccessible::Heading;
        case Mark::hidden:
            return QAccessible::Graphic;
        case Mark::combined:
            return QAccessible::StaticText;
        }
        return QAccessible::Client;
    }

    QString combinedText() const {
        if (!widget()->accessibleName().isEmpty()) {
            return widget()->accessibleName();
        }
        QStringList parts;
        // findChildren searches all descendants, not just direct children. A label counts only if
        // it would be shown when this widget is and is not itself marked hidden. For example, two
        // labels reading "Online" and "12 ms" give "Online, 12 ms".
        const auto labels = widget()->findChildren<QLabel*>();
        for (auto* label : labels) {
            if (label->isVisibleTo(widget()) && label->property(kMark).toInt() != int(Mark::hidden)) {
                const QString text = ownText(label);
                if (!text.isEmpty()) {
                    parts.append(text);
                }
            }
        }
        return parts.join(QStringLiteral(", "));
    }

    Mark m_mark;
};

QAccessibleInterface* markedWidgetFactory(const QString&, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (widget == nullptr) {
        return nullptr;
    }
    const int mark = widget->property(kMark).toInt();
    // Returning null for an unset (0) or unknown value leaves the widget to Qt's default
    // interface.
    if (mark < int(Mark::heading) || mark > int(Mark::combined)) {
        return nullptr;
    }
    return new MarkedWidget(widget, Mark(mark));
}

void mark(QWidget* widget, Mark mark) {
    // The static initialiser installs the factory on the first mark only, and only once.
    static const bool installed = [] {
        QAccessible::installFactory(markedWidgetFactory);
        return true;
    }();
    Q_UNUSED(installed);
    widget->setProperty(kMark, int(mark));
    // An interface made before the mark (Qt makes them on some changes) is dropped, so the next
    // question gets the marked one.
    if (auto* existing = QAccessible::queryAccessibleInterface(widget);
        existing != nullptr && dynamic_cast<MarkedWidget*>(existing) == nullptr) {
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(existing));
    }
}

} // namespace

void markHeading(QWidget* widget) {
    mark(widget, Mark::heading);
}

void markHidden(QWidget* widget) {
    mark(widget, Mark::hidden);
}

void markCombined(QWidget* widget) {
    mark(widget, Mark::combined);
}

} // namespace qv::MacAccessibility
