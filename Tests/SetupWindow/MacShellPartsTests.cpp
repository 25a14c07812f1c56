/*
 * Tests the small shell widgets of the setup window one by one. These are the Return and Enter
 * shortcut for the default button, the accessibility marks for headings, images and combined rows,
 * the tint and layout of the rounded box, the spinner's running state, and the glyph drawing of
 * named symbols. Each test builds its own widgets and checks them through Qt's public state,
 * accessibility interfaces or a rendered image.
 */
#include "MacMonitor/Sources/Shell/MacAccessibility.h"
#include "MacMonitor/Sources/Shell/MacDefaultButtonShortcut.h"
#include "MacMonitor/Sources/Shell/MacGlyph.h"
#include "MacMonitor/Sources/Shell/MacRoundedBox.h"
#include "MacMonitor/Sources/Shell/MacSpinner.h"
#include "Tests/Support/Gui/ViewProbe.h"

#include <QBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

namespace qv {
namespace {

// A window with three buttons, of which `first` and `second` are marked default.
struct ButtonWindow {
    // The buttons start without a parent; adding them to the layout on window reparents them, so
    // window owns and deletes them.
    ButtonWindow() {
        auto* layout = new QVBoxLayout(&window);
        for (auto* button : {first, second, plain}) {
            layout->addWidget(button);
        }
        first->setDefault(true);
        second->setDefault(true);
        // The lambdas capture this, so a ButtonWindow must stay where it was built; the tests only
        // use it as a local.
        QObject::connect(first, &QPushButton::clicked, [this] { ++firstClicks; });
        QObject::connect(second, &QPushButton::clicked, [this] { ++secondClicks; });
        QObject::connect(plain, &QPushButton::clicked, [this] { ++plainClicks; });
        // Given window as parent, so window deletes the shortcut too.
        new MacDefaultButtonShortcut(&window);
    }

    QWidget window;
    QPushButton* first = new QPushButton(QStringLiteral("first"));
    QPushButton* second = new QPushButton(QStringLiteral("second"));
    QPushButton* plain = new QPushButton(QStringLiteral("plain"));
    int firstClicks = 0;
    int secondClicks = 0;
    int plainClicks = 0;
};

TEST(MacDefaultButtonShortcut, ReturnAndEnterClickTheDefaultButtonThatShows) {
    ButtonWindow w;
    // With first hidden, second is the only visible default, so Return and Enter each click it and
    // secondClicks reaches 2.
    w.first->hide();
    // Focus on another button must not take the key from the default one.
    w.plain->setFocus();
    ASSERT_TRUE(test::pressKeyIn(w.window, Qt::Key_Return));
    ASSERT_TRUE(test::pressKeyIn(w.window, Qt::Key_Enter));
    EXPECT_EQ(w.firstClicks, 0);
    EXPECT_EQ(w.secondClicks, 2);
    EXPECT_EQ(w.plainClicks, 0);
}

TEST(MacDefaultButtonShortcut, WithoutAShownEnabledDefaultReturnDoesNothing) {
    ButtonWindow w;
    w.first->hide();
    // A hidden default and a disabled default both count as none, so currentDefault is null and no
    // button is clicked.
    w.second->setEnabled(false);
    EXPECT_EQ(MacDefaultButtonShortcut::currentDefault(&w.window), nullptr);
    ASSERT_TRUE(test::pressKeyIn(w.window, Qt::Key_Return));
    EXPECT_EQ(w.firstClicks + w.secondClicks + w.plainClicks, 0);
}

TEST(MacAccessibility, MarksGiveHeadingsHiddenImagesAndCombinedElements) {
    QWidget root;
    auto* layout = new QVBoxLayout(&root);
    auto* heading = new QLabel(QStringLiteral("Welcome"));
    layout->addWidget(heading);
    // The role becomes Heading while the name stays the label's own text.
    MacAccessibility::markHeading(heading);

    // The glyph gets no mark, yet the test expects it to be invisible to accessibility with an
    // empty name.
    auto* glyph = new MacGlyph(QStringLiteral("house"), 14);
    layout->addWidget(glyph);

    auto* row = new QWidget;
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->addWidget(new MacGlyph(QStringLiteral("power"), 14));
    rowLayout->addWidget(new QLabel(QStringLiteral("First")));
    auto* hiddenLabel = new QLabel(QStringLiteral("Not shown"));
    rowLayout->addWidget(hiddenLabel);
    // A hidden label is left out of the combined text.
    hiddenLabel->hide();
    rowLayout->addWidget(new QLabel(QStringLiteral("Second")));
    layout->addWidget(row);
    // The row becomes one element with no children, whose name joins its visible label texts with
    // ", ": the glyph and the hidden label add nothing, giving "First, Second".
    MacAccessibility::markCombined(row);

    auto* headingInterface = test::accessibleOf(heading);
    ASSERT_NE(headingInterface, nullptr);
    EXPECT_EQ(headingInterface->role(), QAccessible::Heading);
    EXPECT_EQ(headingInterface->text(QAccessible::Name), QStringLiteral("Welcome"));

    auto* glyphInterface = test::accessibleOf(glyph);
    ASSERT_NE(glyphInterface, nullptr);
    EXPECT_TRUE(glyphInterface->state().invisible);
    EXPECT_TRUE(glyphInterface->text(QAccessible::Name).isEmpty());

    auto* rowInterface = test::accessibleOf(row);
    ASSERT_NE(rowInterface, nullptr);
    EXPECT_EQ(rowInterface->childCount(), 0);
    EXPECT_EQ(rowInterface->text(QAccessible::Name), QStringLiteral("First, Second"));

    // An accessible name of its own wins over the joined texts.
    row->setAccessibleName(QStringLiteral("Both lines"));
    EXPECT_EQ(rowInterface->text(QAccessible::Name), QStringLiteral("Both lines"));
}

TEST(MacRoundedBox, LayoutSitsInsideTheInsetAndTheFillFollowsTheTint) {
    MacRoundedBox box(8, MacRoundedBox::Fill::orange, 0.18, QMargins(10, 12, 10, 12));
    auto* layout = box.setVerticalLayout(5);
    EXPECT_EQ(layout->contentsMargins(), QMargins(10, 12, 10, 12));
    EXPECT_EQ(layout->spacing(), 5);
    EXPECT_EQ(box.fillColor().rgb(), QColor(255, 149, 0).rgb());
    // The alpha is stored in 8 bits: 0.18 × 255 = 45.9, kept as 46, and 46 / 255 ≈ 0.1804, which
    // is inside the 0.01 tolerance.
    EXPECT_NEAR(box.fillColor().alphaF(), 0.18, 0.01);
}

TEST(MacSpinner, TurnsOnlyWhileShown) {
    QWidget window;
    auto* spinner = new MacSpinner(16, &window);
    // Inside a window that is not yet shown, the spinner does not turn; showing the window starts
    // it and hiding the spinner stops it.
    EXPECT_FALSE(spinner->isSpinning());
    window.show();
    EXPECT_TRUE(spinner->isSpinning());
    spinner->hide();
    EXPECT_FALSE(spinner->isSpinning());
}

TEST(MacGlyph, EverySymbolTheWindowsUseDrawsSomething) {
    // The list ends with a name no window uses; each glyph must draw ink exactly when isKnown is
    // true for its name.
    for (const char* name : {"arrow.up.right", "checkmark", "exclamationmark.triangle.fill", "house",
                             "iphone", "moon.zzz", "network", "power", "no.such.symbol"}) {
        MacGlyph glyph(QString::fromLatin1(name), 22);
        glyph.setColor(Qt::black);
        QImage image(glyph.size(), QImage::Format_ARGB32);
        // The image starts transparent, so any pixel with alpha above 0 was drawn by the glyph.
        image.fill(Qt::transparent);
        glyph.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
        bool inked = false;
        // Both loops stop at the first inked pixel.
        for (int y = 0; y < image.height() && !inked; ++y) {
            for (int x = 0; x < image.width() && !inked; ++x) {
                inked = qAlpha(image.pixel(x, y)) > 0;
            }
        }
        EXPECT_EQ(inked, MacGlyph::isKnown(glyph.name())) << name;
    }
}

} // namespace
} // namespace qv
