/*
 * Checks MacWindowFit, which watches a content widget and passes the content's size to a callback
 * from the event loop, once at first and afterwards only when the size changes. It also checks
 * that callback paired with MacWindowPlacement::fit, which resizes a fixed-size window to the
 * content while its top-left corner stays put. Content builds a 420-wide widget with 22-pixel
 * margins around a word-wrapped label, so its height depends on how many lines the text wraps
 * onto.
 */
#include "MacMonitor/Sources/Shell/MacWindowFit.h"
#include "MacMonitor/Sources/Shell/MacWindowPlacement.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include <vector>

namespace qv {
namespace {

// Content laid out like the application's windows: a fixed width, padding, and a wrapped line.
struct Content {
    QWidget* widget = new QWidget();
    QLabel* line = new QLabel(QStringLiteral("A line short enough for one row."));

    Content() {
        // With a fixed width, every report should be 420 wide, with the height given by
        // heightForWidth(420).
        widget->setFixedWidth(420);
        auto* layout = new QVBoxLayout(widget);
        layout->setContentsMargins(22, 22, 22, 22);
        line->setWordWrap(true);
        layout->addWidget(line);
    }
};

TEST(WindowFit, ReportsTheContentSizeAndEachChange) {
    Content content;
    std::vector<QSizeF> reports;
    MacWindowFit fit(content.widget, [&](QSizeF size) { reports.push_back(size); });
    // The constructor reports nothing itself; the first report waits for a pass of the event loop.
    EXPECT_TRUE(reports.empty()) << "reports come from the loop";
    QCoreApplication::processEvents();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports.back().width(), 420);
    EXPECT_EQ(reports.back().height(), content.widget->heightForWidth(420));

    // More text wraps onto more lines at the same width: the height grows, the width stays.
    const double oneLine = reports.back().height();
    // Thirty repeats of a 20-character phrase make 600 characters, which cannot fit on one row in
    // the 376 pixels left inside the margins, so the height must grow by more than 30.
    content.line->setText(QString(QStringLiteral("many words in a row ")).repeated(30));
    fit.show();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    ASSERT_GE(reports.size(), 2u);
    EXPECT_EQ(reports.back().width(), 420);
    EXPECT_GT(reports.back().height(), oneLine + 30) << "wrapped text gets its lines";

    // Nothing changed, nothing reported.
    const auto count = reports.size();
    // Setting the same text leaves the size unchanged, so the count of reports must stay the same.
    content.line->setText(content.line->text());
    QCoreApplication::processEvents();
    EXPECT_EQ(reports.size(), count);
}

TEST(WindowFit, WindowFollowsItsContent) {
    QWidget window;
    window.setGeometry(200, 150, 420, 300);
    window.setFixedSize(420, 300);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    // SetNoConstraint keeps the layout from setting the window's minimum and maximum size, so only
    // the fit callback changes the window's size.
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    Content content;
    // The QPointer becomes null if the window is deleted before a report arrives; fit accepts a
    // null window, as WindowPlacementFit shows.
    layout->addWidget(new MacWindowFit(content.widget, [guarded = QPointer<QWidget>(&window)](QSizeF size) {
        MacWindowPlacement::fit(guarded, size);
    }));
    window.show();
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
    }
    const QPoint topLeft = window.pos();
    EXPECT_EQ(window.size(), QSize(420, content.widget->heightForWidth(420)));

    content.line->setText(QString(QStringLiteral("many words in a row ")).repeated(30));
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(window.size(), QSize(420, content.widget->heightForWidth(420)));
    // The window grows downward from its corner, and the content still fills the window's full
    // height.
    EXPECT_EQ(window.pos(), topLeft);
    EXPECT_EQ(content.widget->geometry(), QRect(0, 0, 420, window.height()))
        << "the content fills the window";
}

} // namespace
} // namespace qv
