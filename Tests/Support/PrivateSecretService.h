#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

namespace qv::test {

// A Secret Service of the test's own: a private session bus (no service activation) and a GNOME
// Keyring daemon on it whose throw-away login keyring it creates and unlocks, both keeping their
// files in a fresh temporary folder. Started once per test process and stopped when the process
// ends; the process's DBUS_SESSION_BUS_ADDRESS then names the private bus, so the Secret Service store
// reaches only this keyring.
class PrivateSecretService {
public:
    // The running service, or nullptr with the reason in `whyNot` when this machine cannot run one.
    static PrivateSecretService* shared(QString* whyNot);

    ~PrivateSecretService();
    PrivateSecretService(const PrivateSecretService&) = delete;
    PrivateSecretService& operator=(const PrivateSecretService&) = delete;

    QByteArray busAddress() const { return m_busAddress; }
    // The throw-away login keyring's password, which unlocks it again after a test locked it.
    static QByteArray keyringPassword() { return QByteArrayLiteral("quorvale-test-keyring"); }

    // Holds the keyring daemon still (SIGSTOP): every call to the Secret Service waits unanswered, as
    // with a keyring that hangs. `answerAgain` lets it go on.
    void stopAnswering();
    void answerAgain();
    // Ends the keyring and the bus now, for a process that leaves without running destructors.
    void end();

private:
    PrivateSecretService() = default;
    QString start();

    QString m_folder;
    QByteArray m_busAddress;
    pid_t m_bus = -1;
    pid_t m_keyring = -1;
};

} // namespace qv::test
