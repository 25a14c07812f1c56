/*
 * Builds the install window's content once: a heading row, three wrapped lines, then three state
 * panels (ready, installing, failed) stacked in one column. setState never rebuilds anything. It
 * only switches which panel is visible, refreshes the failure text and moves the default-button
 * mark. Each button forwards to its Actions callback, and an empty callback makes the click do
 * nothing. The constructor ends with setState, so the first visibility already matches the given
 * state.
 */
#include "MacMonitor/Sources/Shell/MacInstallView.h"

#include "MacMonitor/Sources/Display/MacText.h"
#include "MacMonitor/Sources/Shell/MacAccessibility.h"
#include "MacMonitor/Sources/Shell/MacSpinner.h"
#include "MacMonitor/Sources/Shell/MacViewStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace qv {

namespace {

// Every text label here wraps, which the fixed width needs for long translations.
QLabel* textLabel(const QString& text, const QString& name, const QFont& font, QWidget* parent) {
    return MacViewStyle::namedLabel(name, text, font, MacViewStyle::Wrap::yes, parent);
}

} // namespace

MacInstallView::MacInstallView(const MacInstallModel::State& state, Actions actions, QWidget* parent)
    : QWidget(parent)
    , m_state(state)
    , m_actions(std::move(actions)) {
    setObjectName(QStringLiteral("install.view"));
    // Only the width is fixed, at 420; the height follows whichever panel is showing.
    setFixedWidth(width);
    auto* rows = new QVBoxLayout(this);
    rows->setContentsMargins(22, 22, 22, 22);
    rows->setSpacing(14);
    rows->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    auto* heading = new QHBoxLayout();
    heading->setSpacing(12);
    heading->addWidget(MacViewStyle::appIcon(QStringLiteral("install.icon"), 56), 0, Qt::AlignVCenter);
    auto* title = textLabel(MacText::text("install.title"), QStringLiteral("install.title"),
                            MacViewStyle::font(17, QFont::DemiBold), this);
    MacAccessibility::markHeading(title);
    // Stretch 1 lets the title take the width the 56-pixel icon leaves, so it wraps beside the
    // icon.
    heading->addWidget(title, 1, Qt::AlignVCenter);
    rows->addLayout(heading);

    rows->addWidget(textLabel(MacText::text("install.line"), QStringLiteral("install.line"),
                              MacViewStyle::font(13), this));
    rows->addWidget(textLabel(MacText::text("install.login"), QStringLiteral("install.login"),
                              MacViewStyle::font(13), this));
    rows->addWidget(textLabel(MacText::text("setup.keep_awake"), QStringLiteral("install.keep_awake"),
                              MacViewStyle::font(13), this));

    // The three panels all sit in the column; a hidden one takes no space in a box layout, so the
    // window shows only the current one.
    m_ready = new QWidget(this);
    m_ready->setObjectName(QStringLiteral("install.state.ready"));
    auto* readyRow = new QHBoxLayout(m_ready);
    readyRow->setContentsMargins(0, 0, 0, 0);
    m_install = new QPushButton(MacText::text("install.button"), m_ready);
    m_install->setObjectName(QStringLiteral("install.button"));
    m_install->setFont(MacViewStyle::font(13));
    m_install->setMinimumHeight(32);
    readyRow->addWidget(m_install, 0, Qt::AlignLeft);
    rows->addWidget(m_ready);

    m_installing = new QWidget(this);
    m_installing->setObjectName(QStringLiteral("install.state.installing"));
    // The installing row has a fixed 30-pixel height, so it does not depend on the spinner's own
    // size.
    m_installing->setFixedHeight(30);
    auto* workingRow = new QHBoxLayout(m_installing);
    workingRow->setContentsMargins(0, 0, 0, 0);
    workingRow->setSpacing(8);
    auto* progress = new MacSpinner(16, m_installing);
    progress->setObjectName(QStringLiteral("install.progress"));
    workingRow->addWidget(progress, 0, Qt::AlignVCenter);
    workingRow->addWidget(textLabel(MacText::text("install.working"), QStringLiteral("install.working"),
                                    MacViewStyle::font(13), m_installing),
                          1, Qt::AlignVCenter);
    rows->addWidget(m_installing);

    m_failed = new QWidget(this);
    m_failed->setObjectName(QStringLiteral("install.state.failed"));
    auto* failedRows = new QVBoxLayout(m_failed);
    failedRows->setContentsMargins(0, 0, 0, 0);
    failedRows->setSpacing(14);
    // The failure line starts empty; setState fills it from the state's outcome.
    m_failedLine = textLabel(QString(), QStringLiteral("install.failed_line"),
                             MacViewStyle::font(13, QFont::DemiBold), m_failed);
    failedRows->addWidget(m_failedLine);
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(10);
    m_showApplications = new QPushButton(MacText::text("install.show_applications"), m_failed);
    m_showApplications->setObjectName(QStringLiteral("install.show_applications"));
    m_showApplications->setFont(MacViewStyle::font(13));
    m_tryAgain = new QPushButton(MacText::text("install.try_again"), m_failed);
    m_tryAgain->setObjectName(QStringLiteral("install.try_again"));
    m_tryAgain->setFont(MacViewStyle::font(13));
    buttons->addWidget(m_showApplications, 0, Qt::AlignVCenter);
    buttons->addWidget(m_tryAgain, 0, Qt::AlignVCenter);
    buttons->addStretch(1);
    failedRows->addLayout(buttons);
    rows->addWidget(m_failed);

    // The connection's context is this view, so a click after the view is gone calls nothing; the
    // emptiness check covers Actions given without that callback.
    connect(m_install, &QPushButton::clicked, this, [this] {
        if (m_actions.install) {
            m_actions.install();
        }
    });
    connect(m_showApplications, &QPushButton::clicked, this, [this] {
        if (m_actions.showApplications) {
            m_actions.showApplications();
        }
    });
    connect(m_tryAgain, &QPushButton::clicked, this, [this] {
        if (m_actions.tryAgain) {
            m_actions.tryAgain();
        }
    });

    setState(state);
}

void MacInstallView::setState(const MacInstallModel::State& state) {
    m_state = state;
    const auto kind = state.kind();
    m_ready->setVisible(kind == MacInstallModel::State::Kind::ready);
    m_installing->setVisible(kind == MacInstallModel::State::Kind::installing);
    m_failed->setVisible(kind == MacInstallModel::State::Kind::failed);
    // A state without an outcome leaves the previous failure text in place.
    if (const auto outcome = state.outcome()) {
        m_failedLine->setText(MacInstallModel::words(*outcome));
    }
    // At most one button is default: install when ready, show Applications after a failure, none
    // while installing. Try again is never default.
    m_install->setDefault(kind == MacInstallModel::State::Kind::ready);
    m_showApplications->setDefault(kind == MacInstallModel::State::Kind::failed);
}

} // namespace qv
