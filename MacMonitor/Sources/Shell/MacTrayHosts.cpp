#include "MacMonitor/Sources/Shell/MacTrayHosts.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QTimer>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace qv {

namespace {

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString kHostRegistered = QStringLiteral("IsStatusNotifierHostRegistered");
// How long the first question to the watcher is waited for; one left unanswered is asked again and
// waited for twice as long, up to the longest.
constexpr int kFirstAnswerLimitMs = 5000;
constexpr int kLongestAnswerLimitMs = 80000;
constexpr int kAskAgainPauseMs = 1000;

QDBusMessage askHostRegistered() {
    QDBusMessage get = QDBusMessage::createMethodCall(kWatcherService, kWatcherPath,
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get.setArguments({kWatcherService, kHostRegistered});
    // Only a watcher that runs is asked: where none does, the bus says so at once instead of starting
    // one for the question.
    get.setAutoStartService(false);
    return get;
}

// Whether `answer` came from the bus or the watcher, rather than saying the time to wait ran out.
bool answered(const QDBusMessage& answer) {
    if (answer.type() != QDBusMessage::ErrorMessage) {
        return true;
    }
    const QDBusError::ErrorType error = QDBusError(answer).type();
    return error != QDBusError::NoReply && error != QDBusError::Timeout;
}

// An error (no watcher runs, or it has no such property) says there is no host.
bool hostRegisteredIn(const QDBusMessage& answer) {
    if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty()) {
        return false;
    }
    return qvariant_cast<QDBusVariant>(answer.arguments().constFirst()).variant().toBool();
}

// The X connection of the application, where it runs on X11.
xcb_connection_t* xConnection() {
    auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 != nullptr ? x11->connection() : nullptr;
}

struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};

std::uint32_t internAtom(xcb_connection_t* connection, const QByteArray& name) {
    const std::unique_ptr<xcb_intern_atom_reply_t, FreeReply> reply(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.constData()),
        nullptr));
    return reply ? reply->atom : std::uint32_t{XCB_ATOM_NONE};
}

// The screen the application's display names (":0.1" is screen 1); Qt's tray icon docks there.
int screenNumber() {
    char* host = nullptr;
    int display = 0;
    int screen = 0;
    if (xcb_parse_display(nullptr, &host, &display, &screen) == 0) {
        screen = 0;
    }
    std::free(host);
    return screen;
}

} // namespace

MacTrayHosts::MacTrayHosts(QObject* parent)
    : QObject(parent)
    , m_answerLimitMs(kFirstAnswerLimitMs) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        m_watcherService =
            new QDBusServiceWatcher(kWatcherService, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
        connect(m_watcherService, &QDBusServiceWatcher::serviceOwnerChanged, this,
                [this](const QString&, const QString&, const QString& newOwner) {
                    m_answerLimitMs = kFirstAnswerLimitMs;
                    if (newOwner.isEmpty()) {
                        // An answer still on its way is from the watcher that left.
                        ++m_statusNotifierAsked;
                        setStatusNotifier(false);
                    } else {
                        askStatusNotifier();
                    }
                });
        // A watcher may be there before its host registers (or after the host left).
        for (const char* signal : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"}) {
            bus.connect(kWatcherService, kWatcherPath, kWatcherService, QString::fromLatin1(signal), this,
                        SLOT(askStatusNotifier()));
        }
        askStatusNotifier();
    } else {
        // No session bus, no watcher.
        m_statusNotifier = false;
    }

    if (xcb_connection_t* connection = xConnection()) {
        m_managerAtom = internAtom(connection, QByteArrayLiteral("MANAGER"));
        m_selection = internAtom(connection, QByteArrayLiteral("_NET_SYSTEM_TRAY_S") +
                                                 QByteArray::number(screenNumber()));
        if (m_managerAtom != XCB_ATOM_NONE && m_selection != XCB_ATOM_NONE) {
            // A new tray manager announces itself with a MANAGER message on the root window, which
            // the application already listens to; the owner's end shows as its window's destruction.
            QCoreApplication::instance()->installNativeEventFilter(this);
            readXembedOwner();
        } else {
            m_selection = XCB_ATOM_NONE;
        }
    }
}

MacTrayHosts::~MacTrayHosts() {
    if (m_selection != XCB_ATOM_NONE && QCoreApplication::instance() != nullptr) {
        QCoreApplication::instance()->removeNativeEventFilter(this);
    }
}

void MacTrayHosts::askStatusNotifier() {
    auto* call = new QDBusPendingCallWatcher(
        QDBusConnection::sessionBus().asyncCall(askHostRegistered(), m_answerLimitMs), this);
    const quint64 asked = ++m_statusNotifierAsked;
    // The call's watcher is a child of this object: deleted with it, it reports nothing after.
    connect(call, &QDBusPendingCallWatcher::finished, this, [this, asked](QDBusPendingCallWatcher* finished) {
        finished->deleteLater();
        // Only the latest question counts: an older answer may arrive after a newer one.
        if (asked != m_statusNotifierAsked) {
            return;
        }
        const QDBusMessage answer = finished->reply();
        if (!answered(answer)) {
            // The watcher is there but did not answer in time (it may hang): what was known stays,
            // and after a pause it is asked again, waited for longer. Its answer to this question,
            // should it still come, is not taken.
            m_answerLimitMs = std::min(m_answerLimitMs * 2, kLongestAnswerLimitMs);
            QTimer::singleShot(kAskAgainPauseMs, this, [this, asked] {
                if (asked == m_statusNotifierAsked) {
                    askStatusNotifier();
                }
            });
            return;
        }
        m_answerLimitMs = kFirstAnswerLimitMs;
        setStatusNotifier(hostRegisteredIn(answer));
    });
}

void MacTrayHosts::setStatusNotifier(bool present) {
    if (m_statusNotifier != present) {
        m_statusNotifier = present;
        Q_EMIT changed();
    }
}

void MacTrayHosts::readXembedOwner() {
    xcb_connection_t* connection = xConnection();
    if (connection == nullptr || m_selection == XCB_ATOM_NONE) {
        return;
    }
    const std::unique_ptr<xcb_get_selection_owner_reply_t, FreeReply> reply(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, m_selection), nullptr));
    std::uint32_t owner = reply ? reply->owner : std::uint32_t{XCB_WINDOW_NONE};
    if (owner != XCB_WINDOW_NONE && owner != m_owner) {
        // Told when the owner's window goes (the same events Qt's tray icon asks for on it). A window
        // already gone cannot be watched: the tray has ended again.
        const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        if (xcb_generic_error_t* error = xcb_request_check(
                connection,
                xcb_change_window_attributes_checked(connection, owner, XCB_CW_EVENT_MASK, &mask))) {
            std::free(error);
            owner = XCB_WINDOW_NONE;
        }
    }
    m_owner = owner;
    if (const bool present = owner != XCB_WINDOW_NONE; present != m_xembed) {
        m_xembed = present;
        Q_EMIT changed();
    }
}

bool MacTrayHosts::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t") {
        return false;
    }
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    bool ownerMayHaveChanged = false;
    switch (event->response_type & 0x7f) {
    case XCB_CLIENT_MESSAGE: {
        const auto* client = reinterpret_cast<const xcb_client_message_event_t*>(event);
        ownerMayHaveChanged =
            client->format == 32 && client->type == m_managerAtom && client->data.data32[1] == m_selection;
        break;
    }
    case XCB_DESTROY_NOTIFY:
        ownerMayHaveChanged = m_owner != XCB_WINDOW_NONE &&
                              reinterpret_cast<const xcb_destroy_notify_event_t*>(event)->window == m_owner;
        break;
    default:
        break;
    }
    if (ownerMayHaveChanged) {
        // Read once this event is handled: Qt's own tray icon reacts to the same events.
        QMetaObject::invokeMethod(this, &MacTrayHosts::readXembedOwner, Qt::QueuedConnection);
    }
    return false;
}

} // namespace qv
