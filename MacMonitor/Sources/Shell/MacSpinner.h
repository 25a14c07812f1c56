#pragma once

#include <QTimer>
#include <QWidget>

namespace qv {

// A small busy indicator: a ring of strokes that turns while the spinner is shown and stops (its
// timer included) while it is hidden.
class MacSpinner : public QWidget {
public:
    explicit MacSpinner(int pixelSize = 16, QWidget* parent = nullptr);

    bool isSpinning() const { return m_timer.isActive(); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int m_pixelSize;
    int m_step = 0;
    QTimer m_timer;
};

} // namespace qv
