#pragma once

#include <QSizeF>
#include <QWidget>

#include <functional>

namespace qv {

// Holds a window's content and reports the size the content needs, each time it changes. The
// content decides its width (a fixed width, else its size hint's) and the height follows from that
// width (height-for-width, so wrapped text gets its lines). Reports come later, from the event loop,
// after the content's layout has settled; a report is made only when the size differs from the last
// one (the first from zero by zero). Main thread only.
//
// The holder has no margins: put it as the only child of a window so the window's content area is
// the holder's, and pass each report to MacWindowPlacement::fit for that window.
class MacWindowFit : public QWidget {
public:
    using SizeHandler = std::function<void(QSizeF)>;

    // Takes `content` as its child. A first measurement is made once the loop runs.
    MacWindowFit(QWidget* content, SizeHandler onSize, QWidget* parent = nullptr);

    QWidget* content() const { return m_content; }
    // The last size reported; zero by zero before the first report.
    QSizeF reportedSize() const { return m_reported; }

    // The size `content` needs, measured now.
    static QSizeF measure(const QWidget* content);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Measures once the loop runs; several requests before then make one measurement.
    void measureLater();
    void measureNow();

    QWidget* m_content;
    SizeHandler m_onSize;
    QSizeF m_reported{0, 0};
    bool m_measurePending = false;
};

} // namespace qv
