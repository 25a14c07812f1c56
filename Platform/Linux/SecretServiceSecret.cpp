/*
 * Makes the secret struct and its two maps known to QtDBus once, and converts the struct to and
 * from a D-Bus structure field by field.
 */
#include "Platform/Linux/SecretServiceSecret.h"

#include <QDBusMetaType>

namespace qv {

void SecretServiceSecret::registerTypes() {
    // C++ runs a function-local static's initializer exactly once, even when several threads call
    // at the same time.
    static const bool registered = [] {
        qDBusRegisterMetaType<SecretServiceSecret>();
        qDBusRegisterMetaType<SecretServiceSecrets>();
        qDBusRegisterMetaType<SecretServiceAttributes>();
        return true;
    }();
    Q_UNUSED(registered);
}

QDBusArgument& operator<<(QDBusArgument& argument, const SecretServiceSecret& secret) {
    argument.beginStructure();
    // The order must match (oayays) and the reading operator: session, parameters, value, content
    // type.
    argument << secret.session << secret.parameters << secret.value << secret.contentType;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, SecretServiceSecret& secret) {
    argument.beginStructure();
    argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    argument.endStructure();
    return argument;
}

} // namespace qv
