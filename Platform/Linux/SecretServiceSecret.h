#pragma once

#include <QByteArray>
#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QMap>
#include <QMetaType>
#include <QString>

namespace qv {

// A secret as the Secret Service carries it, the D-Bus struct (oayays): the session it is
// encrypted for, the session's parameters for it (the IV), the encrypted value, and its content
// type.
struct SecretServiceSecret {
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;

    // Makes this type, the map of secrets by item (a{o(oayays)}) and the attribute map (a{ss})
    // known to QtDBus; safe to call from any thread, any number of times.
    static void registerTypes();
};

using SecretServiceSecrets = QMap<QDBusObjectPath, SecretServiceSecret>;
using SecretServiceAttributes = QMap<QString, QString>;

QDBusArgument& operator<<(QDBusArgument& argument, const SecretServiceSecret& secret);
const QDBusArgument& operator>>(const QDBusArgument& argument, SecretServiceSecret& secret);

} // namespace qv

Q_DECLARE_METATYPE(qv::SecretServiceSecret)
