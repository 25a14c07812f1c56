/*
 * Gives each delegate operation an empty default body. A subclass therefore overrides only the
 * reports it cares about, and the pinger can call every operation without checking which ones were
 * implemented.
 */
#include "Core/Diagnostics/Probe/SimplePingDelegate.h"

namespace qv {

void SimplePingDelegate::didStartWithAddress(SimplePing&, const QByteArray&) {
}
void SimplePingDelegate::didSendPacket(SimplePing&, const QByteArray&, quint16, Clock::time_point) {
}
void SimplePingDelegate::didFailToSendPacket(SimplePing&, const QByteArray&, quint16,
                                             const SimplePingError&) {
}
void SimplePingDelegate::didReceivePingResponsePacket(SimplePing&, const QByteArray&, quint16,
                                                      Clock::time_point) {
}
void SimplePingDelegate::didReceiveUnexpectedPacket(SimplePing&, const QByteArray&) {
}
void SimplePingDelegate::didFailWithError(SimplePing&, const SimplePingError&) {
}

} // namespace qv
