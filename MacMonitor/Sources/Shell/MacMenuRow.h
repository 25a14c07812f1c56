#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QString>

#include <functional>

namespace qv {

// One row of the panel that acts when clicked: its whole width is clickable, and while the pointer
// is over it the row is highlighted in the accent colour with its title in white.
class MacMenuRow : public QAbstractButton {
    Q_OBJECT

public:
    MacMenuRow(const QString& title, std::function<void()> action, QWidget* parent = nullptr);

    bool isHovering() const { return m_hovering; }
    // The colour the title is drawn in now.
    QColor titleColor() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void setHovering(bool hovering);

    std::function<void()> m_action;
    bool m_hovering = false;
};

} // namespace qv
