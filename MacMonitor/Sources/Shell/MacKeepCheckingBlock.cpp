/*
 * Draws an accent-tinted rounded box with a bold heading and then one row per line, each with a
 * check glyph and wrapped text. setLines rebuilds the rows only when the lines differ or no rows
 * exist yet.
 */
#include "MacMonitor/Sources/Shell/MacKeepCheckingBlock.h"

#include "MacMonitor/Sources/Display/MacText.h"
#include "MacMonitor/Sources/Shell/MacAccessibility.h"
#include "MacMonitor/Sources/Shell/MacGlyph.h"
#include "MacMonitor/Sources/Shell/MacViewStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace qv {

MacKeepCheckingBlock::MacKeepCheckingBlock(const QStringList& lines, QWidget* parent)
    : MacRoundedBox(8, Fill::accent, 0.12, QMargins(10, 10, 10, 10), parent)
    , m_layout(setVerticalLayout(5)) {
    auto* heading = MacViewStyle::label(MacText::text("keep.title"), MacViewStyle::font(13, QFont::Bold),
                                        MacViewStyle::Wrap::yes);
    heading->setObjectName(QStringLiteral("keepChecking.title"));
    m_layout->addWidget(heading);
    MacAccessibility::markCombined(this);
    setLines(lines);
}

void MacKeepCheckingBlock::setLines(const QStringList& lines) {
    if (lines == m_lines && !m_rows.empty()) {
        return;
    }
    // Rows leave the layout and are hidden at once, but are deleted later from the event loop.
    for (auto* row : m_rows) {
        m_layout->removeWidget(row);
        row->hide();
        row->deleteLater();
    }
    m_rows.clear();
    m_lines = lines;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        auto* row = new QWidget(this);
        // Names carry the index, for example "keepChecking.line.0" for the first row.
        row->setObjectName(QStringLiteral("keepChecking.line.%1").arg(i));
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->setSpacing(7);
        auto* check = new MacGlyph(QStringLiteral("checkmark"), 11, MacGlyph::Weight::bold, row);
        // The fixed glyph box, aligned to the top, keeps the mark beside a wrapped row's first
        // line.
        check->setFixedSize(14, 16);
        rowLayout->addWidget(check, 0, Qt::AlignTop);
        auto* text =
            MacViewStyle::label(lines[i], MacViewStyle::font(13, QFont::Medium), MacViewStyle::Wrap::yes);
        text->setObjectName(QStringLiteral("keepChecking.text"));
        rowLayout->addWidget(text, 1, Qt::AlignTop);
        m_layout->addWidget(row);
        m_rows.push_back(row);
    }
}

} // namespace qv
