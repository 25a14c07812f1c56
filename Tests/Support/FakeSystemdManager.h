#pragma once

#include "Tests/Support/FakeBusServer.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>

namespace qv::test {

// Stands in for the user's systemd manager on a private bus: owns
// "org.freedesktop.systemd1", serves its Manager interface at
// "/org/freedesktop/systemd1", keeps unit file states and writes every call
// (method and arguments) into a journal. A method can be made to fail with a
// D-Bus error.
class FakeSystemdManager {
public:
    explicit FakeSystemdManager(FakeBusServer& server);

    bool isServing() const { return m_serving; }

    // "Method arg arg ...", lists joined by ",".
    QStringList calls() const;
    void setUnitFileState(const QString& unit, const QString& state);
    // Every later call of `method` fails with `errorName` and `message`.
    void fail(const QString& method, const QString& errorName, const QString& message);

private:
    struct State {
        mutable std::mutex mutex;
        QStringList calls;
        QHash<QString, QString> unitFileStates;
        QHash<QString, std::pair<QString, QString>> failures;
    };

    std::shared_ptr<State> m_state = std::make_shared<State>();
    bool m_serving = false;
};

} // namespace qv::test
