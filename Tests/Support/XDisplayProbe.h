#pragma once

#include <QList>
#include <QString>

#include <cstdint>
#include <expected>
#include <memory>

struct xcb_connection_t;

namespace qv::test {

// A look at an X display from outside, as a person would see it: who owns the system tray, which
// windows a process shows and where they sit. A connection of its own, made and ended with this
// object; every question waits for the server's answer.
class XDisplayProbe {
public:
    // Connects to `display` (":N"); says why not.
    static std::expected<std::unique_ptr<XDisplayProbe>, QString> connect(const QString& display);
    ~XDisplayProbe();
    XDisplayProbe(const XDisplayProbe&) = delete;
    XDisplayProbe& operator=(const XDisplayProbe&) = delete;

    // The window that owns the screen's system tray selection (an XEmbed tray manager); 0 for none.
    std::uint32_t trayOwner();

    struct Window {
        std::uint32_t id = 0;
        QString title;         // _NET_WM_NAME, else WM_NAME
        bool viewable = false; // mapped, and so are all its ancestors
        // Reparented into a window of another process: docked in a tray, for an icon.
        bool embedded = false;
    };
    // Every window of process `pid` (by its _NET_WM_PID), anywhere in the tree.
    QList<Window> windowsOf(qint64 pid);

private:
    XDisplayProbe() = default;
    std::uint32_t atom(const char* name);
    std::uint32_t cardinal(std::uint32_t window, std::uint32_t property);
    QString text(std::uint32_t window, std::uint32_t property, std::uint32_t type);

    xcb_connection_t* m_connection = nullptr;
    std::uint32_t m_root = 0;
    int m_screen = 0;
};

} // namespace qv::test
