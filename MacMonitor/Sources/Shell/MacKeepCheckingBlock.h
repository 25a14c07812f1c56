#pragma once

#include "MacMonitor/Sources/Shell/MacRoundedBox.h"

#include <QStringList>

class QVBoxLayout;

namespace qv {

// The boxed list of what keeps the checks running: the heading, then one line per entry with a
// check mark before it. Read out as one element. Used by the panel and the setup window.
class MacKeepCheckingBlock : public MacRoundedBox {
    Q_OBJECT

public:
    explicit MacKeepCheckingBlock(const QStringList& lines = {}, QWidget* parent = nullptr);

    // Shows `lines` in place of the current ones; nothing changes when they are the same.
    void setLines(const QStringList& lines);
    const QStringList& lines() const { return m_lines; }

private:
    QVBoxLayout* m_layout;
    QStringList m_lines;
    std::vector<QWidget*> m_rows;
};

} // namespace qv
