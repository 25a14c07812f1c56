#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QString>

#include <functional>

namespace qv {

// One row of the panel that acts when clicked: its whole width is clickable. While the pointer is
// over it or it has the keyboard focus, the row is highlighted in the accent colour with its title
// in white; the pointer entering a row moves the focus to it, so only one row is highlighted, as in
// a menu. Return, Enter and Space activate the focused row.
class MacMenuRow : public QAbstractButton {
    Q_OBJECT

public:
    MacMenuRow(const QString& title, std::function<void()> action, QWidget* parent = nullptr);

    bool isHovering() const { return m_hovering; }
    // Hovered or focused: drawn highlighted.
    bool isHighlighted() const;
    // The colour the title is drawn in now.
    QColor titleColor() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void setHovering(bool hovering);

    std::function<void()> m_action;
    bool m_hovering = false;
};

} // namespace qv
