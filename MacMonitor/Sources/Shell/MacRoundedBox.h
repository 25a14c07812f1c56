#pragma once

#include <QMargins>
#include <QWidget>

class QHBoxLayout;
class QVBoxLayout;

namespace qv {

// A box with a tinted, rounded background behind its content, laid out by the layout that
// `setVerticalLayout` or `setHorizontalLayout` gives it (its margins are the box's inset). The tint
// follows the palette at paint time.
class MacRoundedBox : public QWidget {
public:
    enum class Fill {
        accent,    // the palette's accent colour
        secondary, // the palette's text colour
        orange,    // the warning orange
    };

    MacRoundedBox(qreal radius, Fill fill, qreal opacity, QMargins inset, QWidget* parent = nullptr);

    qreal radius() const { return m_radius; }
    Fill fill() const { return m_fill; }
    qreal opacity() const { return m_opacity; }
    QMargins inset() const { return m_inset; }
    // The colour the background is painted in.
    QColor fillColor() const;

    // Lays the content out in a column (or a row) with `spacing` between items, inside the inset.
    QVBoxLayout* setVerticalLayout(int spacing);
    QHBoxLayout* setHorizontalLayout(int spacing);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal m_radius;
    Fill m_fill;
    qreal m_opacity;
    QMargins m_inset;
};

} // namespace qv
