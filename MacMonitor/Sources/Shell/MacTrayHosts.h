#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>

#include <cstdint>

class QDBusServiceWatcher;

namespace qv {

// The tray hosts the desktop offers now, followed as they come and go during the session: a
// StatusNotifier watcher on the session bus with a host registered, and an XEmbed tray manager that
// owns the system tray selection of the X screen (X11 only). These are the two kinds a Qt tray icon
// shows in. `changed` is emitted whenever either may have changed; the accessors then give the
// state as last seen. Main thread only.
class MacTrayHosts : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT

public:
    // Reads the current state (waiting for the answers, as the tray icon's own check does) and
    // follows it from then on.
    explicit MacTrayHosts(QObject* parent = nullptr);
    ~MacTrayHosts() override;

    bool statusNotifier() const { return m_statusNotifier; }
    bool xembed() const { return m_xembed; }
    bool any() const { return m_statusNotifier || m_xembed; }

    // Whether a StatusNotifier watcher with a host registered answers on the session bus now:
    // asked and waited for.
    static bool statusNotifierHostNow();

Q_SIGNALS:
    void changed();

private Q_SLOTS:
    void askStatusNotifier();

private:
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;
    void setStatusNotifier(bool present);
    void readXembedOwner();

    QDBusServiceWatcher* m_watcherService = nullptr;
    bool m_statusNotifier = false;
    quint64 m_statusNotifierAsked = 0;
    bool m_xembed = false;
    // The X connection's selection, its owner and the MANAGER atom; zero where there is no X11.
    std::uint32_t m_selection = 0;
    std::uint32_t m_owner = 0;
    std::uint32_t m_managerAtom = 0;
};

} // namespace qv
