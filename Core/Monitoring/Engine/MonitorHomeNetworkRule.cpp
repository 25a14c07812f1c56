#include "Core/Monitoring/Engine/MonitorHomeNetworkRule.h"

#include <QStringList>

namespace qv::MonitorHomeNetworkRule {

namespace {

// Addresses a router's neighbour entry shows when the real one is unknown.
bool isPlaceholder(const QString& address) {
    return address == u"02:00:00:00:00:00" || address == u"00:00:00:00:00:00" ||
           address == u"ff:ff:ff:ff:ff:ff";
}

int hexDigit(QChar character) {
    const char16_t code = character.unicode();
    if (code >= u'0' && code <= u'9') {
        return code - u'0';
    }
    if (code >= u'a' && code <= u'f') {
        return code - u'a' + 10;
    }
    return -1;
}

// A stored address in its written form; text that has none is compared as it stands.
QString writtenForm(const QString& address) {
    return normalizedHardwareAddress(address).value_or(address);
}

// Rules after the hardware addresses had their say: a different gateway or subnet is away,
// `otherwise` when that cannot be told or both match.
Verdict byGatewayAndSubnet(const RouterIdentity& remembered, const RouterIdentity& current,
                           Verdict otherwise) {
    if (remembered.gateway != current.gateway) {
        return Verdict::away;
    }
    if (!remembered.subnet || !current.subnet) {
        return otherwise;
    }
    return *remembered.subnet == *current.subnet ? otherwise : Verdict::away;
}

} // namespace

Verdict verdict(const RouterIdentity& remembered, const std::optional<RouterIdentity>& current) {
    if (!current) {
        return Verdict::unsure;
    }
    if (remembered.hardwareAddress && current->hardwareAddress) {
        return writtenForm(*remembered.hardwareAddress) == writtenForm(*current->hardwareAddress)
                   ? Verdict::home
                   : Verdict::away;
    }
    if (remembered.hardwareAddress) {
        return byGatewayAndSubnet(remembered, *current, Verdict::unsure);
    }
    return byGatewayAndSubnet(remembered, *current, Verdict::home);
}

std::optional<QString> normalizedHardwareAddress(QStringView text) {
    const QString lower = text.toString().toLower();
    const QStringList parts = lower.split(u':', Qt::SkipEmptyParts);
    if (parts.size() != 6) {
        return std::nullopt;
    }
    QStringList written;
    for (const QString& part : parts) {
        if (part.size() > 2) {
            return std::nullopt;
        }
        int value = 0;
        for (const QChar character : part) {
            const int digit = hexDigit(character);
            if (digit < 0) {
                return std::nullopt;
            }
            value = value * 16 + digit;
        }
        written.push_back(QStringLiteral("%1").arg(value, 2, 16, QLatin1Char('0')));
    }
    QString address = written.join(u':');
    if (isPlaceholder(address)) {
        return std::nullopt;
    }
    return address;
}

} // namespace qv::MonitorHomeNetworkRule
