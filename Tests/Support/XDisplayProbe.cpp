/*
 * Asks an X server, over an xcb connection the probe owns, who holds a screen's system tray
 * selection and which windows carry a given process's _NET_WM_PID. connect opens the connection
 * and finds the root window of the screen that the display name picked; every later question goes
 * through that connection and root. Each question sends a request and blocks for its reply, which
 * is freed with std::free once read. windowsOf walks the whole window tree from the root, reading
 * each child's properties through atom, cardinal and text.
 */
#include "Tests/Support/XDisplayProbe.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <functional>

namespace qv::test {

namespace {

// xcb hands replies back as malloc'd memory that the caller must free, so every reply here is held
// by a pointer that frees it.
struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename Reply>
using ReplyPtr = std::unique_ptr<Reply, FreeReply>;

} // namespace

std::expected<std::unique_ptr<XDisplayProbe>, QString> XDisplayProbe::connect(const QString& display) {
    std::unique_ptr<XDisplayProbe> probe(new XDisplayProbe);
    probe->m_connection = xcb_connect(display.toLocal8Bit().constData(), &probe->m_screen);
    // The probe already owns the connection here, even a failed one, so returning the error
    // destroys the probe and its destructor disconnects it.
    if (xcb_connection_has_error(probe->m_connection) != 0) {
        return std::unexpected(QStringLiteral("cannot connect to the X display ") + display);
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(probe->m_connection));
    // Steps the roots iterator forward to the screen number xcb_connect reported, once for screen
    // 1 and so on; running out of screens first leaves rem at 0.
    for (int index = 0; index < probe->m_screen && screens.rem > 0; ++index) {
        xcb_screen_next(&screens);
    }
    if (screens.rem == 0) {
        return std::unexpected(QStringLiteral("the X display has no such screen"));
    }
    probe->m_root = screens.data->root;
    return probe;
}

XDisplayProbe::~XDisplayProbe() {
    if (m_connection != nullptr) {
        xcb_disconnect(m_connection);
    }
}

// With only_if_exists set to 0 the server makes the atom when it is new; without a reply the
// answer is XCB_ATOM_NONE.
std::uint32_t XDisplayProbe::atom(const char* name) {
    const ReplyPtr<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        m_connection, xcb_intern_atom(m_connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
        nullptr));
    return reply ? reply->atom : std::uint32_t{XCB_ATOM_NONE};
}

std::uint32_t XDisplayProbe::trayOwner() {
    // The selection name is per screen: screen 0 asks for _NET_SYSTEM_TRAY_S0.
    const QByteArray name = QByteArrayLiteral("_NET_SYSTEM_TRAY_S") + QByteArray::number(m_screen);
    const ReplyPtr<xcb_get_selection_owner_reply_t> reply(xcb_get_selection_owner_reply(
        m_connection, xcb_get_selection_owner(m_connection, atom(name.constData())), nullptr));
    return reply ? reply->owner : std::uint32_t{XCB_WINDOW_NONE};
}

std::uint32_t XDisplayProbe::cardinal(std::uint32_t window, std::uint32_t property) {
    // Reads one 32-bit item; a missing property, another format or a value shorter than 4 bytes
    // all give 0, which callers treat as no value.
    const ReplyPtr<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, window, property, XCB_ATOM_CARDINAL, 0, 1), nullptr));
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4) {
        return 0;
    }
    return *static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
}

QString XDisplayProbe::text(std::uint32_t window, std::uint32_t property, std::uint32_t type) {
    // The length is counted in 32-bit units, so at most 4096 bytes are read and a longer title is
    // cut; only 8-bit data counts as text.
    const ReplyPtr<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, window, property, type, 0, 1024), nullptr));
    if (!reply || reply->format != 8) {
        return {};
    }
    return QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(reply.get())),
                             xcb_get_property_value_length(reply.get()));
}

QList<XDisplayProbe::Window> XDisplayProbe::windowsOf(qint64 pid) {
    const std::uint32_t pidAtom = atom("_NET_WM_PID");
    const std::uint32_t nameAtom = atom("_NET_WM_NAME");
    const std::uint32_t utf8 = atom("UTF8_STRING");
    QList<Window> found;
    // Depth first; `ancestry` says whether the window and every ancestor is viewable and whether an
    // ancestor below the root belongs to another process.
    const std::function<void(std::uint32_t, bool, bool)> walk = [&](std::uint32_t parent, bool viewable,
                                                                    bool insideOther) {
        const ReplyPtr<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, parent), nullptr));
        if (!tree) {
            return;
        }
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        for (int index = 0; index < xcb_query_tree_children_length(tree.get()); ++index) {
            const std::uint32_t child = children[index];
            const ReplyPtr<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
                m_connection, xcb_get_window_attributes(m_connection, child), nullptr));
            const bool childViewable =
                viewable && attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            const std::uint32_t owner = cardinal(child, pidAtom);
            if (owner != 0 && owner == pid) {
                Window window;
                window.id = child;
                window.title = text(child, nameAtom, utf8);
                if (window.title.isEmpty()) {
                    window.title = text(child, XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
                }
                window.viewable = childViewable;
                window.embedded = insideOther;
                found.append(window);
            }
            // Once a window of another process has been passed, every window below it counts as
            // embedded: asked for pid 700, a tray window of pid 500 holding an icon window of pid
            // 700 marks that icon embedded.
            walk(child, childViewable, insideOther || (owner != 0 && owner != pid));
        }
    };
    walk(m_root, true, false);
    return found;
}

} // namespace qv::test
