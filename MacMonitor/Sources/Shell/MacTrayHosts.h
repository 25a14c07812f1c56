#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>

#include <cstdint>
#include <optional>

class QDBusServiceWatcher;

namespace qv {

// The tray hosts the desktop offers now, followed as they come and go during the session: a
// StatusNotifier watcher on the session bus with a host registered, and an XEmbed tray manager that
// owns the system tray selection of the X screen (X11 only). These are the two kinds a Qt tray icon
// shows in. `changed` is emitted whenever either may have changed; the accessors then give the
// state as last seen.
//
// The watcher is only ever asked without waiting: a watcher that hangs must not hold up the program.
// Until it answers, whether it has a host is not known (`statusNotifierKnown`); a question left
// unanswered is asked again, each time waited for longer, and an answer to a question that is no
// longer the latest is dropped. Main thread only.
class MacTrayHosts : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT

public:
    // Reads the XEmbed tray now and asks the watcher (answered later); follows both from then on.
    explicit MacTrayHosts(QObject* parent = nullptr);
    ~MacTrayHosts() override;

    // A StatusNotifier watcher answered that a host is registered with it.
    bool statusNotifier() const { return m_statusNotifier.value_or(false); }
    // Whether the StatusNotifier side is known: no watcher is on the bus, or the one there answered.
    // Once known it stays known; a later question left unanswered keeps the last answer.
    bool statusNotifierKnown() const { return m_statusNotifier.has_value(); }
    bool xembed() const { return m_xembed; }
    bool any() const { return statusNotifier() || m_xembed; }

Q_SIGNALS:
    void changed();

private Q_SLOTS:
    void askStatusNotifier();

private:
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;
    void setStatusNotifier(bool present);
    void readXembedOwner();

    QDBusServiceWatcher* m_watcherService = nullptr;
    // Empty until the watcher's side is known.
    std::optional<bool> m_statusNotifier;
    // The number of the latest question to the watcher, and how long it is waited for.
    quint64 m_statusNotifierAsked = 0;
    int m_answerLimitMs;
    bool m_xembed = false;
    // The X connection's selection, its owner and the MANAGER atom; zero where there is no X11.
    std::uint32_t m_selection = 0;
    std::uint32_t m_owner = 0;
    std::uint32_t m_managerAtom = 0;
};

} // namespace qv
