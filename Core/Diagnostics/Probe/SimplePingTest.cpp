/*
 * Runs one ping series over IPv4. start creates a fresh pinger and acts as its delegate; the first
 * request goes out when the socket opens, and a single-shot timer paces the rest. Sends record
 * their steady-clock time by sequence number, and matching replies turn those into round-trip
 * times. After the last send, a finish timer waits for late replies, drops the pinger and passes a
 * summary to the completion; a fatal pinger error passes nothing instead.
 */
#include "Core/Diagnostics/Probe/SimplePingTest.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace qv {

namespace {

// Converts seconds to timer milliseconds, rounded and capped at the int maximum: 0.25 gives 250
// ms, while zero, negatives and NaN (which fails the comparison) give 0.
std::chrono::milliseconds toTimerInterval(double seconds) {
    if (!(seconds > 0)) {
        return std::chrono::milliseconds(0);
    }
    const double milliseconds = std::min(seconds * 1000.0, double(std::numeric_limits<int>::max()));
    return std::chrono::milliseconds(std::llround(milliseconds));
}

} // namespace

// Clears the delegate so the dying pinger reports nothing more to this series, and defers the
// delete in case this runs inside one of its callbacks.
void SimplePingTest::PingerDeleter::operator()(SimplePing* pinger) const {
    // The pinger may be the one calling us right now: stop it here, free it from the loop.
    pinger->stop();
    pinger->setDelegate(nullptr);
    pinger->deleteLater();
}

SimplePingTest::SimplePingTest(QString host, QObject* parent)
    : QObject(parent)
    , m_host(std::move(host)) {
    // Both timers are single-shot; scheduleNextPing re-arms the send timer after each request, and
    // PreciseTimer keeps the spacing close to the interval.
    for (QTimer* timer : {&m_sendTimer, &m_finishTimer}) {
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
    }
    connect(&m_sendTimer, &QTimer::timeout, this, &SimplePingTest::sendOnePing);
    connect(&m_finishTimer, &QTimer::timeout, this, &SimplePingTest::reportResult);
}

SimplePingTest::~SimplePingTest() {
    stop();
}

// Clears all state from any earlier series, and the reset frees a previous pinger through
// PingerDeleter.
void SimplePingTest::start() {
    m_sendTimes.clear();
    m_rttsMs.clear();
    m_sentSoFar = 0;
    m_sendTimer.stop();
    m_finishTimer.stop();
    m_pinger.reset(new SimplePing(m_host));
    m_pinger->setAddressStyle(SimplePing::AddressStyle::IPv4);
    m_pinger->setBoundInterfaceIndex(m_boundInterfaceIndex);
    m_pinger->setDelegate(this);
    m_pinger->start();
}

void SimplePingTest::stop() {
    m_sendTimer.stop();
    m_finishTimer.stop();
    dropPinger();
}

void SimplePingTest::dropPinger() {
    m_pinger.reset();
}

void SimplePingTest::didStartWithAddress(SimplePing&, const QByteArray&) {
    // Sends the first request as soon as the socket opens, instead of waiting one interval.
    sendOnePing();
}

void SimplePingTest::sendOnePing() {
    // Ignores calls after the series is dropped or once m_pingCount requests are out, e.g. a stray
    // timer tick.
    if (!m_pinger || m_sentSoFar >= m_pingCount) {
        return;
    }
    m_pinger->sendPing();
    ++m_sentSoFar;
    scheduleNextPing();
}

// For example, with a count of 3 the first and second sends arm the send timer and the third arms
// the finish timer.
void SimplePingTest::scheduleNextPing() {
    if (m_sentSoFar < m_pingCount) {
        m_sendTimer.start(toTimerInterval(m_interval));
    } else {
        m_finishTimer.start(toTimerInterval(m_finishDelay));
    }
}

void SimplePingTest::didSendPacket(SimplePing&, const QByteArray&, quint16 sequenceNumber,
                                   Clock::time_point sentAt) {
    // Failed sends record nothing, so they count as sent but can never be matched, which makes
    // them count as lost.
    m_sendTimes[sequenceNumber] = sentAt;
}

void SimplePingTest::didReceivePingResponsePacket(SimplePing&, const QByteArray&, quint16 sequenceNumber,
                                                  Clock::time_point receivedAt) {
    // Each entry is removed on its first match, so a second reply with the same sequence number is
    // ignored.
    const auto entry = m_sendTimes.find(sequenceNumber);
    if (entry == m_sendTimes.end()) {
        return; // a duplicate, or a reply to a request of an earlier series
    }
    const std::chrono::duration<double, std::milli> roundTrip = receivedAt - entry->second;
    m_sendTimes.erase(entry);
    // Negative round trips, possible when the kernel stamp precedes the send stamp, are clamped to
    // 0.
    m_rttsMs.append(std::max(0.0, roundTrip.count()));
}

void SimplePingTest::didFailWithError(SimplePing&, const SimplePingError&) {
    stop();
    // A failed series reports nothing, which is distinct from a series that sent requests and lost
    // them all.
    if (m_completion) {
        const Completion completion = m_completion; // it may destroy this series
        completion(std::nullopt);
    }
}

void SimplePingTest::reportResult() {
    m_sendTimer.stop();
    m_finishTimer.stop();
    dropPinger();
    // Counts requests attempted, not those that went out, so send failures show up as loss.
    const SimplePingTestResult result = summarize(m_sentSoFar, m_rttsMs);
    if (m_completion) {
        const Completion completion = m_completion; // it may destroy this series
        completion(result);
    }
}

// Sent 4 with round trips [10, 12, 11] gives received 3, loss 25%, min 10, max 12, average 11, and
// jitter from differences [2, 1]; with none timed, only counts and loss are filled, and loss is 0
// when nothing was sent.
SimplePingTestResult SimplePingTest::summarize(qint64 sentCount, const QList<double>& rttsMs) {
    SimplePingTestResult result;
    const auto timed = qint64(rttsMs.size());
    result.sentCount = sentCount;
    // Capped at sentCount, so loss never goes negative.
    result.receivedCount = std::min(sentCount, timed);
    result.lossPercent =
        sentCount > 0 ? std::max(0.0, double(sentCount - result.receivedCount) / double(sentCount) * 100.0)
                      : 0.0;
    result.rttsMs = rttsMs;
    if (timed == 0) {
        return result;
    }
    const auto [smallest, largest] = std::minmax_element(rttsMs.cbegin(), rttsMs.cend());
    result.minLatencyMs = *smallest;
    result.maxLatencyMs = *largest;
    double sum = 0;
    for (const double rtt : rttsMs) {
        sum += rtt;
    }
    result.avgLatencyMs = sum / double(timed);
    // Jitter is the median absolute difference between consecutive round trips in arrival order;
    // an even count averages the middle two, so [1, 2] gives 1.5, and it is left unset with a
    // single sample.
    if (timed > 1) {
        std::vector<double> differences;
        differences.reserve(std::size_t(timed - 1));
        for (qsizetype index = 1; index < rttsMs.size(); ++index) {
            differences.push_back(std::abs(rttsMs[index] - rttsMs[index - 1]));
        }
        std::sort(differences.begin(), differences.end());
        const std::size_t middle = differences.size() / 2;
        result.jitterMs = differences.size() % 2 == 1 ? differences[middle]
                                                      : (differences[middle - 1] + differences[middle]) / 2.0;
    }
    return result;
}

} // namespace qv
