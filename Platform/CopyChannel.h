#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace qv {

// How the application's copies on this desktop reach each other: notifications that any copy posts
// and every copy observes, the news that a copy started, and requests addressed to one copy by its
// process identifier. Main thread only; handlers run on the main thread.
class CopyChannel {
public:
    // A copy that announced its start.
    struct Launch {
        // Absent when the copy's bundle has no identifier.
        std::optional<QString> bundleID;
        qint64 pid = 0;
        // Absent when the copy's bundle could not be told.
        std::optional<QString> bundlePath;

        bool operator==(const Launch&) const = default;
    };

    virtual ~CopyChannel() = default;

    // Posts the notification `name` ("<interface>.<member>") to every copy. It is on its way when
    // this returns, so the caller may end the process at once.
    virtual void post(const QString& name) = 0;
    // Calls `handler` for every notification `name`. Notifications that arrived before a handler was
    // set, since the channel was made, are handed to it first.
    virtual void observe(const QString& name, std::function<void()> handler) = 0;

    // Tells every copy that this one started.
    virtual void announceLaunch(const Launch& launch) = 0;
    // Calls `handler` for every start another copy announces.
    virtual void observeLaunches(std::function<void(const Launch&)> handler) = 0;

    // Asks copy `pid` to bring its windows forward. False when it could not be reached.
    virtual bool activate(qint64 pid) = 0;
    // Asks copy `pid` to act as if the person opened it again. False when it could not be reached.
    virtual bool reopen(qint64 pid) = 0;
    // What this copy does when asked to come forward or to act as opened again.
    virtual void onActivate(std::function<void()> handler) = 0;
    virtual void onReopen(std::function<void()> handler) = 0;
};

} // namespace qv
