/*
 * Checks, before the application object exists, whether a display can be opened; if it cannot, it
 * writes one line to standard error and ends the process with status 1. requireDisplay first tests
 * the environment through mayHaveDisplay. It then installs a handler that holds every toolkit
 * message in a heap list and turns a fatal one into that same exit. displayOpened puts the
 * previous handler back and replays the held messages in their order. The two calls must bracket
 * the application object's construction, and they share the list and the saved handler as
 * file-level state.
 */
#include "MacMonitor/Sources/Shell/MacGraphicalSession.h"

#include "MacMonitor/Sources/Services/MacProcessExit.h"

#include <QList>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

namespace qv {

namespace {

struct HeldMessage {
    QtMsgType type;
    QString category;
    QString file;
    QString function;
    int line = 0;
    QString text;
};

QtMessageHandler previousHandler = nullptr;
QList<HeldMessage>* heldMessages = nullptr;

[[noreturn]] void leaveWithoutDisplay() {
    std::fprintf(stderr, "%s\n", qPrintable(MacGraphicalSession::missingLine()));
    MacProcessExit::exitNow(1);
    // If exitNow ever returns, abort still ends the process, so the noreturn promise holds.
    std::abort();
}

// While the display is opened: the toolkit's complaints are held back, and its fatal failure turns
// into the one line. Nothing else is printed when the display cannot be opened.
void holdingHandler(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    // The fatal check runs before holding, so a fatal message is never queued, only turned into
    // the one line.
    if (type == QtFatalMsg) {
        leaveWithoutDisplay();
    }
    if (heldMessages != nullptr) {
        heldMessages->append({type, QString::fromUtf8(context.category), QString::fromUtf8(context.file),
                              QString::fromUtf8(context.function), context.line, text});
    }
}

} // namespace

QString MacGraphicalSession::missingLine() {
    return QStringLiteral("Quorvale Internet Monitor needs a graphical session: no display could be "
                          "opened (log in to a desktop, or set DISPLAY or WAYLAND_DISPLAY).");
}

bool MacGraphicalSession::mayHaveDisplay(const QString& platform, const QString& x11Display,
                                         const QString& waylandDisplay) {
    // Only the first platform, without its options, counts: "xcb:foo;offscreen" becomes "xcb". An
    // empty value stands for the toolkit's default and is treated as needing a display.
    const QString first = platform.section(u';', 0, 0).section(u':', 0, 0).trimmed();
    const bool needsDisplay =
        first.isEmpty() || first == QStringLiteral("xcb") || first.startsWith(QStringLiteral("wayland"));
    if (!needsDisplay) {
        return true;
    }
    // Either variable being non-empty is enough; its value is not checked.
    return !x11Display.isEmpty() || !waylandDisplay.isEmpty();
}

void MacGraphicalSession::requireDisplay() {
    if (!mayHaveDisplay(qEnvironmentVariable("QT_QPA_PLATFORM"), qEnvironmentVariable("DISPLAY"),
                        qEnvironmentVariable("WAYLAND_DISPLAY"))) {
        leaveWithoutDisplay();
    }
    heldMessages = new QList<HeldMessage>();
    previousHandler = qInstallMessageHandler(holdingHandler);
}

void MacGraphicalSession::displayOpened() {
    qInstallMessageHandler(previousHandler);
    // Clearing the global stops holdingHandler from appending, and the unique_ptr frees the list.
    // Without a prior requireDisplay, held is null and nothing is replayed.
    std::unique_ptr<QList<HeldMessage>> held(std::exchange(heldMessages, nullptr));
    if (!held) {
        return;
    }
    for (const HeldMessage& message : *held) {
        // The byte arrays outlive the context's raw pointers for the whole output call. Empty
        // strings become null again, as in a context that had none.
        const QByteArray category = message.category.toUtf8();
        const QByteArray file = message.file.toUtf8();
        const QByteArray function = message.function.toUtf8();
        const QMessageLogContext context(file.isEmpty() ? nullptr : file.constData(), message.line,
                                         function.isEmpty() ? nullptr : function.constData(),
                                         category.isEmpty() ? nullptr : category.constData());
        qt_message_output(message.type, context, message.text);
    }
}

} // namespace qv
